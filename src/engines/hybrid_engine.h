// HYBRA: a tile screen that switches to error diffusion where the tile cannot follow the demanded ink.
// The working record of one call, the constant weight data, and the per-pixel step.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "engines/screening_job.h"

namespace tessera {

struct PlanePart;

constexpr int kDiffusionWeightSets = 7;
// Two weights for the current row (steps n + 1, n + 2), then five for each of the three rows below
// (steps n - 2 .. n + 2).
constexpr int kDiffusionWeightsPerSet = 17;

namespace detail {
// Numerators of every weight, a set a line: current row (2), next row (5), second row (5), third row
// (5). Each set sums to 61.
inline constexpr uint8_t kDiffusionNumerators[kDiffusionWeightSets][kDiffusionWeightsPerSet] = {
    {7, 5, 3, 5, 7, 5, 3, 2, 3, 6, 4, 1, 1, 2, 4, 2, 1}, // 0
    {5, 5, 3, 7, 7, 5, 3, 2, 1, 4, 6, 1, 3, 2, 4, 2, 1}, // 1
    {7, 5, 3, 5, 6, 3, 5, 2, 3, 7, 4, 1, 1, 2, 4, 2, 1}, // 2
    {7, 5, 3, 3, 7, 5, 3, 2, 5, 6, 4, 1, 1, 2, 2, 4, 1}, // 3
    {7, 5, 3, 5, 7, 5, 3, 2, 3, 2, 4, 1, 1, 6, 4, 2, 1}, // 4
    {7, 3, 3, 5, 7, 5, 3, 2, 3, 6, 4, 1, 1, 2, 4, 2, 3}, // 5
    {7, 5, 3, 5, 7, 5, 3, 2, 3, 6, 4, 1, 1, 2, 4, 2, 1}, // 6
};
} // namespace detail

// The seven weight sets, each weight k / 61 in double precision. Sets 0..3 serve demand of at least
// toneCurve[8] (and input 0), sets 3..6 lighter demand.
inline constexpr auto diffusionWeights = [] {
    std::array<std::array<double, kDiffusionWeightsPerSet>, kDiffusionWeightSets> sets{};
    for (int s = 0; s < kDiffusionWeightSets; ++s) {
        for (int i = 0; i < kDiffusionWeightsPerSet; ++i)
            sets[s][i] = detail::kDiffusionNumerators[s][i] / 61.0;
    }
    return sets;
}();

constexpr uint32_t kWeightSelectorSize = 65536;

// The constant selector table (values 0..999; the engine uses the lowest two bits): entry 0 is 42,
// entry i the (i + 1)-th draw of the C runtime generator seeded with 1, modulo 1000. Built once.
const std::array<uint16_t, kWeightSelectorSize> &weightSelector();

// One error cell of the first (lane 0) and of the second (lane 1) row below, spread together.
using ErrorPair = double __attribute__((vector_size(16)));

// Working record of one screenHybrid call; all zero at the start.
struct HybridState {
    double *errorRows[4]; // step n of the current error row and of the three rows below
    // Error cells that have received part of this row's error and are held back until complete, so
    // that the spreading adds to values in registers instead of to memory just written. Each cell
    // still receives its additions one by one in processing order, as if they went straight to it.
    double heldCurrent;     // step n of the current row
    double heldNext;        // step n + 1 of the current row
    ErrorPair heldPairs[4]; // steps n - 2 .. n + 1 of the first and second rows below
    double heldThird[4];    // steps n - 2 .. n + 1 of the third row below
    uint8_t *columnFlags;   // column x at columnFlags[x]; spare bytes on both sides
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
    const uint16_t *selector; // weightSelector()
    uint8_t switchOver;       // low 8 bits of switchOverTile
    // By tile level (5 standing for 5 and above) and the set of thresholds the demand reaches (bit k - 1
    // for T_k): the level a diffused pixel gets and the drop size its error is measured against.
    uint8_t levelByReach[6][16];
    double dropByReach[6][16];
};

// Points the four cursors at step 0 of the error rows of raster row y and takes up the cells held
// during the row; finishHybridRow writes them back after the row's last step.
void startHybridRow(HybridState &state, double *errors, size_t errorPitch, uint64_t y);
void finishHybridRow(HybridState &state);

// Processes the pixel at column x of the current row y, at tileIndex (between startHybridRow and
// finishHybridRow): the level written to outputRow[x], the error spread, the cursors advanced.
void hybridStep(HybridState &state, int32_t x, int32_t y);

} // namespace tessera
