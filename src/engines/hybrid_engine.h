// HYBRA: a tile screen that switches to error diffusion where the tile cannot follow the demanded ink.
// The working record of one call, the constant weight data, and the per-pixel step.
#pragma once

#include <array>
#include <cstdint>

#include "engines/screening_job.h"

namespace tessera {

struct PlanePart;

constexpr int kDiffusionWeightSets = 7;
// Two weights for the current row (steps n + 1, n + 2), then five for each of the three rows below
// (steps n - 2 .. n + 2).
constexpr int kDiffusionWeightsPerSet = 17;

namespace detail {
// Numerators of every weight; each set sums to 61.
inline constexpr uint8_t kDiffusionNumerators[kDiffusionWeightSets][kDiffusionWeightsPerSet] = {
    {7, 5, 3, 5, 7, 5, 3, 2, 3, 6, 4, 1, 1, 2, 4, 2, 1}, {5, 5, 3, 7, 7, 5, 3, 2, 1, 4, 6, 1, 3, 2, 4, 2, 1},
    {7, 5, 3, 5, 6, 3, 5, 2, 3, 7, 4, 1, 1, 2, 4, 2, 1}, {7, 5, 3, 3, 7, 5, 3, 2, 5, 6, 4, 1, 1, 2, 2, 4, 1},
    {7, 5, 3, 5, 7, 5, 3, 2, 3, 2, 4, 1, 1, 6, 4, 2, 1}, {7, 3, 3, 5, 7, 5, 3, 2, 3, 6, 4, 1, 1, 2, 4, 2, 3},
    {7, 5, 3, 5, 7, 5, 3, 2, 3, 6, 4, 1, 1, 2, 4, 2, 1},
};
} // namespace detail

// The seven weight sets, each weight k / 61 in double precision. Sets 0..3 serve demand of at least
// toneCurve[8] (and input 0), sets 3..6 lighter demand.
inline constexpr auto diffusionWeights = [] {
    std::array<std::array<double, kDiffusionWeightsPerSet>, kDiffusionWeightSets> sets{};
    for (int s = 0; s < kDiffusionWeightSets; ++s) {
        for (int i = 0; i < kDiffusionWeightsPerSet; ++i) sets[s][i] = detail::kDiffusionNumerators[s][i] / 61.0;
    }
    return sets;
}();

constexpr uint32_t kWeightSelectorSize = 65536;

// The constant selector table (values 0..999; the engine uses the lowest two bits): entry 0 is 42,
// entry i the (i + 1)-th draw of the C runtime generator seeded with 1, modulo 1000. Built once.
const std::array<uint16_t, kWeightSelectorSize> &weightSelector();

// Working record of one screenHybrid call; all zero at the start.
struct HybridState {
    double *errorRows[4];  // step n of the current error row and of the three rows below
    uint8_t *columnFlags;  // column x at columnFlags[x]; spare bytes on both sides
    bool diffusing;
    uint8_t previousInput; // in processing order, across rows
    uint8_t pairsLevel;
    uint8_t twoAwayLevel;
    uint16_t selectorIndex; // wraps at 65,536
    int32_t tileIndex;      // plane byte index of the current pixel
    uint8_t *inputRow;
    uint8_t *outputRow;
    double gapLimits[3];
    int32_t width;
    int32_t stride;
    // Channel data read by every step.
    const PlanePart *plane;
    int32_t maxDrops;
    uint8_t switchOver; // low 8 bits of switchOverTile
};

// Processes the pixel at column x of the current row y: the level written to outputRow[x], the error
// spread from the current step, the cursors advanced by one cell.
void hybridStep(HybridState &state, int32_t x, int32_t y);

} // namespace tessera
