// HYBRA engine: each pixel takes its tile level unless the ink deficit grows past the tuned limits,
// where error diffusion over a four-row neighbourhood takes over for inputs at or above the switch-over.
#include "engines/hybrid_engine.h"

#include <algorithm>
#include <cstring>

#include "engines/crt_random.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// Error cells before step 0 of each error row; steps n - 2 and n + 2 stay inside the row.
constexpr size_t kErrorLead = 16;
// Spare bytes before column 0 of the column flags.
constexpr size_t kFlagLead = 16;

// The largest of the four inputs that decide whether a pixel is light: (x, y) and (x .. x + 2, y - 1).
inline uint8_t lightnessInput(const uint8_t *row, const uint8_t *above, int32_t x) {
    return std::max(std::max(row[x], above[x]), std::max(above[x + 1], above[x + 2]));
}

// The tile level after the two suppressions of light drops near drops already written.
[[gnu::always_inline]] inline uint8_t suppressLightDrop(const HybridState &s, uint8_t f, int32_t x, int32_t y) {
    // Output levels as already written; positions of this row not processed yet still hold inputs.
    const uint8_t *in = s.inputRow;
    const uint8_t *out = s.outputRow;
    if (x > 1 && x < s.width - 1 && y > 1 && lightnessInput(in, in - s.stride, x) < s.pairsLevel) {
        const uint8_t *out1 = out - s.stride;
        if ((out1[x] | out[x - 1] | out1[x + 1] | out1[x - 1]) != 0) return 0;
    }
    if (x > 2 && x < s.stride - 1 && y > 2 && lightnessInput(in, in - s.stride, x) < s.twoAwayLevel) {
        const uint8_t *out1 = out - s.stride;
        const uint8_t *out2 = out1 - s.stride;
        if ((out[x - 2] | out1[x - 2] | out1[x + 2] | out2[x - 2] | out2[x - 1] | out2[x] | out2[x + 1] |
             out2[x + 2]) != 0) {
            return 0;
        }
    }
    return f;
}

// One weight set in the order the spreading uses it, the first and second rows below interleaved so
// that both take one multiplication and one addition per step.
struct SpreadWeights {
    double current[2];  // steps n + 1, n + 2 of the current row
    ErrorPair pairs[5]; // steps n - 2 .. n + 2 of the first (lane 0) and second (lane 1) rows below
    double third[5];    // steps n - 2 .. n + 2 of the third row below
};

constexpr auto kSpreadWeights = [] {
    std::array<SpreadWeights, kDiffusionWeightSets> sets{};
    for (int set = 0; set < kDiffusionWeightSets; ++set) {
        const auto &w = diffusionWeights[set];
        sets[set].current[0] = w[0];
        sets[set].current[1] = w[1];
        for (int i = 0; i < 5; ++i) {
            sets[set].pairs[i] = ErrorPair{w[2 + i], w[7 + i]};
            sets[set].third[i] = w[12 + i];
        }
    }
    return sets;
}();

// |a - b| > limit for two input values.
inline bool inputsDiffer(uint8_t a, uint8_t b, int32_t limit) {
    return static_cast<uint32_t>(static_cast<int32_t>(a) - b + limit) > static_cast<uint32_t>(2 * limit);
}

// The step itself, inlined into the row loops so that the state lives in registers. VerticalRule is
// y > 1, fixed for a row: the column flag rule reads the row above.
template <bool VerticalRule> [[gnu::always_inline]] inline void stepPixel(HybridState &s, int32_t x, int32_t y) {
    const PlanePart &plane = *s.plane;
    const uint8_t d = s.inputRow[x];
    const uint8_t f = plane.levelPlanes[d][s.tileIndex];

    // Demand: the ink of the input plus the error carried to this step; the cell is used up.
    const double e = plane.toneCurve[d] + s.heldCurrent;
    s.errorRows[0][0] = 0.0;

    const uint8_t switchOver = s.switchOver;
    if (switchOver != 0) {
        s.diffusing = s.diffusing | (e >= s.gapLimits[0]);
        if (inputsDiffer(s.previousInput, d, 50)) {
            if (e >= s.gapLimits[1]) {
                s.diffusing = true;
                s.columnFlags[x] = 0;
            } else {
                s.diffusing = false;
            }
        }
        if (s.columnFlags[x] != 0) {
            if (e >= s.gapLimits[2]) {
                s.diffusing = true;
                s.columnFlags[x] = 0;
            } else {
                s.diffusing = false;
            }
        }
        if (VerticalRule && inputsDiffer(s.inputRow[x + 1 - s.stride], d, 90)) s.columnFlags[x] = 1;
    }

    uint8_t level;
    double error;
    if (s.diffusing && d >= switchOver) {
        // The largest drop k (of at most min(maxDrops, 4)) whose threshold the demand reaches, which is
        // the first one met testing from the top; a tile drop one size above it is kept. Both come
        // from one table look-up on the thresholds reached: no branch (which level a mid-tone demand
        // reaches is as good as random) and a short way from this demand to the next.
        const double *t = plane.dropThreshold;
        const uint32_t reached = (e >= t[0]) | (e >= t[1]) << 1 | (e >= t[2]) << 2 | (e >= t[3]) << 3;
        const uint32_t tileClass = f < 5 ? f : 5;
        level = s.levelByReach[tileClass][reached];
        error = e - s.dropByReach[tileClass][reached];
        // A chosen level clears the flag of column x + 1. At the last column that is a spare byte which
        // is never read, so the test of x can be left out.
        s.columnFlags[x + 1] = static_cast<uint8_t>(s.columnFlags[x + 1] * (level == 0));
    } else {
        level = f != 0 ? suppressLightDrop(s, f, x, y) : 0;
        error = level != 0 ? -e : e;
    }

    // Input 0 stops diffusing and takes set s; light demand takes set s + 3.
    const uint32_t selector = s.selector[s.selectorIndex] & 3u;
    const bool light = (d != 0) & (e < plane.toneCurve[8]);
    const uint32_t set = selector + (light ? 3u : 0u);
    s.diffusing = s.diffusing & (d != 0);

    // Spread the error over steps n + 1, n + 2 of the current row and n - 2 .. n + 2 of each row
    // below. After this step cell n + 1 of the current row and cells n - 2 below are complete.
    const SpreadWeights &w = kSpreadWeights[set];
    s.heldCurrent = s.heldNext + error * w.current[0];
    s.heldNext = s.errorRows[0][2] + error * w.current[1];

    const ErrorPair spread = {error, error};
    const ErrorPair done = s.heldPairs[0] + spread * w.pairs[0];
    s.errorRows[1][-2] = done[0];
    s.errorRows[2][-2] = done[1];
    s.heldPairs[0] = s.heldPairs[1] + spread * w.pairs[1];
    s.heldPairs[1] = s.heldPairs[2] + spread * w.pairs[2];
    s.heldPairs[2] = s.heldPairs[3] + spread * w.pairs[3];
    const ErrorPair incoming = {s.errorRows[1][2], s.errorRows[2][2]};
    s.heldPairs[3] = incoming + spread * w.pairs[4];

    s.errorRows[3][-2] = s.heldThird[0] + error * w.third[0];
    s.heldThird[0] = s.heldThird[1] + error * w.third[1];
    s.heldThird[1] = s.heldThird[2] + error * w.third[2];
    s.heldThird[2] = s.heldThird[3] + error * w.third[3];
    s.heldThird[3] = s.errorRows[3][2] + error * w.third[4];

    ++s.errorRows[0];
    ++s.errorRows[1];
    ++s.errorRows[2];
    ++s.errorRows[3];
    ++s.selectorIndex;
    s.previousInput = d;
    s.outputRow[x] = level;
}

[[gnu::always_inline]] inline void startRow(HybridState &s, double *errors, size_t errorPitch, uint64_t y) {
    for (size_t k = 0; k < 4; ++k)
        s.errorRows[k] = errors + ((y + k) % 4) * errorPitch + kErrorLead;
    const double *first = s.errorRows[1];
    const double *second = s.errorRows[2];
    const double *third = s.errorRows[3];
    s.heldCurrent = s.errorRows[0][0];
    s.heldNext = s.errorRows[0][1];
    s.heldPairs[0] = ErrorPair{first[-2], second[-2]};
    s.heldPairs[1] = ErrorPair{first[-1], second[-1]};
    s.heldPairs[2] = ErrorPair{first[0], second[0]};
    s.heldPairs[3] = ErrorPair{first[1], second[1]};
    s.heldThird[0] = third[-2];
    s.heldThird[1] = third[-1];
    s.heldThird[2] = third[0];
    s.heldThird[3] = third[1];
}

[[gnu::always_inline]] inline void finishRow(HybridState &s) {
    double *first = s.errorRows[1];
    double *second = s.errorRows[2];
    double *third = s.errorRows[3];
    s.errorRows[0][0] = s.heldCurrent;
    s.errorRows[0][1] = s.heldNext;
    for (int i = 0; i < 4; ++i) {
        first[i - 2] = s.heldPairs[i][0];
        second[i - 2] = s.heldPairs[i][1];
        third[i - 2] = s.heldThird[i];
    }
}

// One raster row in processing order; the tile column follows x without a division per pixel.
template <bool RightToLeft, bool VerticalRule>
[[gnu::always_inline]] inline void screenRow(HybridState &s, int32_t y, int32_t tileBase, int32_t tileWidth) {
    const int32_t width = s.width;
    if (RightToLeft) {
        int32_t column = (width - 1) % tileWidth;
        for (int32_t x = width - 1; x >= 0; --x) {
            s.tileIndex = tileBase + column;
            stepPixel<VerticalRule>(s, x, y);
            column = column == 0 ? tileWidth - 1 : column - 1;
        }
    } else {
        int32_t column = 0;
        for (int32_t x = 0; x < width; ++x) {
            s.tileIndex = tileBase + column;
            stepPixel<VerticalRule>(s, x, y);
            column = column + 1 == tileWidth ? 0 : column + 1;
        }
    }
}

} // namespace

const std::array<uint16_t, kWeightSelectorSize> &weightSelector() {
    static const std::array<uint16_t, kWeightSelectorSize> table = [] {
        std::array<uint16_t, kWeightSelectorSize> entries{};
        CrtRandom random(1);
        random.next(); // entry i is the (i + 1)-th draw: the first one is not used
        entries[0] = 42;
        for (uint32_t i = 1; i < kWeightSelectorSize; ++i)
            entries[i] = static_cast<uint16_t>(random.next() % 1000);
        return entries;
    }();
    return table;
}

void startHybridRow(HybridState &s, double *errors, size_t errorPitch, uint64_t y) {
    startRow(s, errors, errorPitch, y);
}
void finishHybridRow(HybridState &s) { finishRow(s); }
void hybridStep(HybridState &s, int32_t x, int32_t y) {
    if (y > 1) {
        stepPixel<true>(s, x, y);
    } else {
        stepPixel<false>(s, x, y);
    }
}

namespace {

// The smallest input value whose tone-curve value exceeds `allowed`, or `none`.
uint8_t firstInputAbove(const PlanePart &plane, double allowed, uint8_t none) {
    for (int32_t c = 0; c < 256; ++c) {
        if (plane.toneCurve[c] > allowed) return static_cast<uint8_t>(c);
    }
    return none;
}

// Everything of the state that stays fixed for the call.
void prepareState(HybridState &s, const ScreeningJob &job, uint8_t *flags) {
    const ChannelEntry &channel = *job.channelEntry;
    const PlanePart &plane = channel.plane;
    s.columnFlags = flags + kFlagLead;
    s.width = static_cast<int32_t>(job.width);
    s.stride = static_cast<int32_t>(job.stride);
    s.plane = &plane;
    s.selector = weightSelector().data();
    s.switchOver = static_cast<uint8_t>(plane.switchOverTile & 0xff);
    s.pairsLevel = firstInputAbove(plane, plane.pairsAllowed, 97);
    s.twoAwayLevel = firstInputAbove(plane, plane.twoAwayAllowed, 66);
    for (int i = 0; i < 3; ++i)
        s.gapLimits[i] = plane.dropThreshold[0] * plane.gapTune[i];

    // The diffusion choice for every tile level and set of thresholds reached: levels tested from
    // min(maxDrops, 4) down to 1, the first one reached taken.
    const int32_t topLevel = std::clamp(channel.maxDrops, 0, 4);
    for (uint32_t tile = 0; tile < 6; ++tile) {
        for (uint32_t reached = 0; reached < 16; ++reached) {
            int32_t k = topLevel;
            while (k >= 1 && (reached >> (k - 1) & 1u) == 0)
                --k;
            const bool keepTile = k >= 1 && k < 4 && tile == static_cast<uint32_t>(k) + 1;
            const int32_t level = keepTile ? k + 1 : k;
            s.levelByReach[tile][reached] = static_cast<uint8_t>(level);
            s.dropByReach[tile][reached] = level == 0 ? 0.0 : plane.dropletSize[level - 1];
        }
    }
}

} // namespace

int32_t screenHybrid(ScreeningJob &job) {
    if (job.bitsPerPixel != 8) return TesseraErrUnsupported;
    // A HYBRA channel that was never given a plane bin file has no tile to read (the loader refuses
    // every bin file with an empty tile, so nothing else arrives here without one).
    const PlanePart &plane = job.channelEntry->plane;
    if (plane.tileWidth <= 0 || plane.tileHeight <= 0) return TesseraErrNoDataFile;

    // Four error rows with step 0 at cell 16, and the column flags with column 0 at byte 16.
    const size_t stride = static_cast<size_t>(job.stride);
    const size_t errorPitch = stride + 32;
    TracedPtr<double> errors = makeTracedZeroed<double>((stride + 64) * 32);
    if (!errors) return TesseraErrNoMemory;
    TracedPtr<uint8_t> flags = makeTracedZeroed<uint8_t>(stride + 64);
    if (!flags) return TesseraErrNoMemory;

    HybridState s{};
    prepareState(s, job, flags.get());
    const int32_t width = s.width;
    const bool serpentine = job.screenset->serpentine;
    bool metContent = false;
    for (uint64_t y = 0; y < job.height; ++y) {
        const int32_t tileBase = static_cast<int32_t>(y % static_cast<uint64_t>(plane.tileHeight)) * plane.tileStride;
        s.inputRow = job.input + y * stride;
        s.outputRow = job.output + y * stride;
        // Reads just past the last column see 0.
        std::memset(s.inputRow + width, 0, stride - job.width);

        // Leading blank rows are skipped (their output stays 0); only the selector moves on.
        if (!metContent) {
            const uint8_t *begin = s.inputRow;
            const uint8_t *end = begin + width;
            if (std::find_if(begin, end, [](uint8_t v) { return v != 0; }) == end) {
                s.selectorIndex = static_cast<uint16_t>(s.selectorIndex + width);
                continue;
            }
            metContent = true;
        }

        startRow(s, errors.get(), errorPitch, y);
        const int32_t row = static_cast<int32_t>(y);
        if (serpentine && (y & 1) != 0) {
            if (y > 1) {
                screenRow<true, true>(s, row, tileBase, plane.tileWidth);
            } else {
                screenRow<true, false>(s, row, tileBase, plane.tileWidth);
            }
        } else {
            if (y > 1) {
                screenRow<false, true>(s, row, tileBase, plane.tileWidth);
            } else {
                screenRow<false, false>(s, row, tileBase, plane.tileWidth);
            }
        }
        finishRow(s);
    }

    errors.reset();
    flags.reset();
    return TesseraOk;
}

} // namespace tessera
