// HYBRA: a tile screen that switches to error diffusion where the tile cannot follow the demanded ink.
// The constant weight data, and the page through which the engine screens a raster band by band.
#pragma once

#include <array>
#include <cstdint>

#include "frame/trace.h"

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

struct ScreeningJob;
struct PlanePart;

// The channel's tuning as the engine uses it, fixed for a page.
struct HybridTuning {
    uint8_t switchOver;   // low 8 bits of switchOverTile; 0: the engine never diffuses
    uint8_t pairsLevel;   // inputs below it are light for the suppression next to drops
    uint8_t twoAwayLevel; // inputs below it are light for the suppression two positions from drops
    double gapLimits[3];  // T1 x gapTune
    // T_k for the levels k a diffused pixel may take (1 to min(maxDrops, 4)); above them NaN, which no
    // demand reaches.
    double reachThresholds[4];
    // By tile level (5 standing for 5 and above) and the highest threshold T_k the demand reaches: the
    // level a diffused pixel gets (k, or the tile level k + 1 where it is one above) and the drop size
    // its error is measured against.
    uint8_t levelByHighest[6][4];
    double dropByHighest[6][4];
};

// The instruction sets the engine has a kernel for; every kernel gives the same levels.
enum class HybridKernel : uint8_t { Baseline, Avx2 };
bool hybridKernelAvailable(HybridKernel kernel);

// What HYBRA carries from one band of a page to the next: the four error rows, the column flags, the
// weight selector position, the leading-blank state, the rows already screened and copies of the input
// and level rows that later rows read. Memory proportional to the width, never the height.
struct HybridPage {
    // Fixed for the page.
    const PlanePart *plane = nullptr;
    uint64_t width = 0;
    bool serpentine = false;
    bool serpentineByStep = false;
    HybridTuning tuning{};
    HybridKernel kernel = HybridKernel::Baseline; // the fastest this host runs, chosen by beginHybridPage
    // Carried from row to row. The row copies have zero margins on both sides, so that positions
    // outside the row read 0.
    TracedPtr<double> errors; // four cells a column (the next row and the three below), addressed by column
    double *cells = nullptr;  // the error cells in `errors`, from its first 64-byte boundary on
    TracedPtr<uint8_t> bytes; // the column flags and the row copies below
    uint8_t *columnFlags = nullptr;
    uint8_t *inputRows[3] = {}; // inputs of row y at y mod 3
    uint8_t *levelRows[4] = {}; // levels of row y at y mod 4 (tile bytes where not screened yet)
    TracedPtr<uint16_t> weights;  // the two rows below
    uint16_t *weightRows[2] = {}; // the weight set offsets of row y's columns at y mod 2
    uint64_t row = 0;           // rows screened so far: the next row's number
    bool metContent = false;    // a row with a non-zero input has been met
    bool diffusing = false;     // the diffusion mode, in processing order across rows
    uint8_t previousInput = 0;  // the last input processed
    uint16_t selectorIndex = 0; // position in weightSelector(), wrapping
    // Left-to-right rows run two at once, the lower one a few columns behind: how many rows ran so,
    // and how many of them had to wait for the end of the row above to learn the mode they start in.
    uint64_t rowsOverlapped = 0;
    uint64_t rowsWaited = 0;
};

// Sets up a page from a job whose channelEntry, screenset, width and bitsPerPixel are filled (the
// height, stride and rasters are not read). Returns TesseraOk, TesseraErrNoMemory,
// TesseraErrUnsupported (not 8-bit) or TesseraErrNoDataFile (the channel has no plane file); a failed
// call leaves the page empty.
int32_t beginHybridPage(HybridPage &page, const ScreeningJob &job);

// Screens the next job.height rows of the page: reads job.input (rows job.stride apart, never written)
// and writes the levels to job.output (the same stride), every row final on return. job.output may be
// job.input: each row is copied before its levels are written. TesseraErrInvalidArgument for a page
// not set up or a band of another width or depth.
int32_t screenHybridBand(HybridPage &page, ScreeningJob &job);

} // namespace tessera
