// Refinement of a threshold tile's rank order by pair swaps that lower what the eye sees of every
// binary pattern the tile makes, under the viewing model that `tessera analyze` measures with.
#pragma once

#include <cstdint>
#include <vector>

namespace tessera::tilegen {

struct RefineSettings {
    uint32_t window = 64;         // thresholds whose correlation fields are held at once
    uint32_t searchRadius = 32;   // swap partners lie at most this far apart (pixels, wrap-around)
    uint32_t kernelRadius = 32;   // reach of the incremental field updates between exact recomputations
    uint32_t passes = 1;          // sweeps of the window over all thresholds
    uint32_t sweepsPerWindow = 3; // visits of every movable pixel per window, fewer once one changes nothing
    // Placement rules kept by every swap.
    uint16_t sparseValueLimit = 102;      // values up to here never become 8-neighbours
    int64_t minZeroDistanceSquared = 441; // zeros stay at least 21 pixels apart
};

struct RefineStats {
    uint64_t swaps = 0;
    uint64_t guardRejections = 0;
    double textureBefore = 0; // mean over thresholds 1..1023 of the filtered RMS of the pattern, ink fraction
    double textureAfter = 0;
    double seconds = 0;
};

// Mean over the thresholds 1..1023 of the visible texture of the binary pattern "value < t" repeated edge
// to edge.
double meanTexture(const std::vector<uint16_t> &values, uint32_t width, uint32_t height);

// Swaps values between pixels (the histogram stays as it is) while the summed visible energy of the
// patterns "value < t", t = 1..1023, falls; deterministic for a given seed.
void refineTile(std::vector<uint16_t> &values, uint32_t width, uint32_t height, uint64_t seed,
                const RefineSettings &settings, RefineStats &stats);

} // namespace tessera::tilegen
