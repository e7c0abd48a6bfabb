// HYBRA: a tile screen that switches to error diffusion where the tile cannot follow the demanded ink.
// The constant weight data shared by the engine and its tests.
#pragma once

#include <array>
#include <cstdint>

namespace tessera {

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

} // namespace tessera
