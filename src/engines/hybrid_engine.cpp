// HYBRA engine: each pixel takes its tile level unless the ink deficit grows past the tuned limits,
// where error diffusion over a four-row neighbourhood takes over for inputs at or above the switch-over.
#include "engines/hybrid_engine.h"

#include <algorithm>
#include <cstring>

#include "engines/crt_random.h"
#include "engines/screening_job.h"
#include "frame/result.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// Spare cells, flags and bytes on both sides of every row the engine keeps: reads and writes that fall
// beyond the row's ends land there. The spare bytes of the row copies stay 0, so that a position outside
// the row reads 0.
constexpr size_t kRowLead = 16;

// One error cell of the first (lane 0) and of the second (lane 1) row below, spread together.
using ErrorPair = double __attribute__((vector_size(16)));

// Working record of the engine while it screens rows. Every row pointer points at column 0.
struct HybridState {
    double *errorRows[4]; // the current error cell of the current row and of the three rows below
    // Error cells that have received part of this row's error and are held back until complete, so
    // that the spreading adds to values in registers instead of to memory just written. Each cell
    // still receives its additions one by one in processing order, as if they went straight to it.
    double heldCurrent;     // the cell of the current pixel
    double heldNext;        // the cell one step on
    ErrorPair heldPairs[4]; // two steps back .. one step on, of the first and second rows below
    double heldThird[4];    // the same cells of the third row below
    uint8_t *columnFlags;
    bool diffusing;
    uint8_t previousInput;  // in processing order, across rows
    uint16_t selectorIndex; // wraps at 65,536
    int32_t tileIndex;      // plane byte index of the current pixel
    const uint8_t *inputRow;
    const uint8_t *inputAbove;
    // The levels of the current row as far as written (its other positions hold the row's inputs), and
    // of the two rows above.
    uint8_t *levelRow;
    const uint8_t *levelsAbove;
    const uint8_t *levelsTwoAbove;
    int32_t width;
    // Channel data read by every step.
    const PlanePart *plane;
    const uint16_t *selector; // weightSelector()
    HybridTuning tuning;
};

// The largest of the four inputs that decide whether a pixel is light: the pixel itself, the one above
// it and the two after that one.
template <int R> inline uint8_t lightnessInput(const uint8_t *row, const uint8_t *above, int32_t x) {
    return std::max(std::max(row[x], above[x]), std::max(above[x + R], above[x + 2 * R]));
}

// How a row is processed. A left-to-right row reads its neighbours at x + k; a mirrored right-to-left
// row is its mirror image, reading at x - k where the left-to-right row reads x + k, with the error
// cells and column flags still addressed by column; a right-to-left row by step (serpentineByStep)
// keeps the reads at x + k and addresses the error cells by processing step.
//   R: the sign of every neighbour offset and of the error cursor's movement;
//   Descending: columns from width - 1 down to 0.

// The tile level after the two suppressions of light drops near drops already written. `p` is the
// pixel's position in the row's own frame (x, or width - 1 - x on a mirrored row).
template <int R>
[[gnu::always_inline]] inline uint8_t suppressLightDrop(const HybridState &s, uint8_t f, int32_t x, int32_t p,
                                                        uint64_t y) {
    const uint8_t *out = s.levelRow;
    const uint8_t *out1 = s.levelsAbove;
    const uint8_t light = lightnessInput<R>(s.inputRow, s.inputAbove, x);
    if (p > 1 && p < s.width - 1 && y > 1 && light < s.tuning.pairsLevel) {
        if ((out1[x] | out[x - R] | out1[x + R] | out1[x - R]) != 0) return 0;
    }
    if (p > 2 && p < s.width - 1 && y > 2 && light < s.tuning.twoAwayLevel) {
        const uint8_t *out2 = s.levelsTwoAbove;
        if ((out[x - 2 * R] | out1[x - 2 * R] | out1[x + 2 * R] | out2[x - 2] | out2[x - 1] | out2[x] | out2[x + 1] |
             out2[x + 2]) != 0) {
            return 0;
        }
    }
    return f;
}

// One weight set in the order the spreading uses it, the first and second rows below interleaved so
// that both take one multiplication and one addition per step.
struct SpreadWeights {
    double current[2];  // one and two steps on, current row
    ErrorPair pairs[5]; // two steps back .. two steps on, first (lane 0) and second (lane 1) rows below
    double third[5];    // the same cells of the third row below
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
template <int R, bool VerticalRule>
[[gnu::always_inline]] inline void stepPixel(HybridState &s, int32_t x, uint64_t y) {
    const PlanePart &plane = *s.plane;
    const uint8_t d = s.inputRow[x];
    const uint8_t f = plane.levelPlanes[d][s.tileIndex];
    const int32_t p = R > 0 ? x : s.width - 1 - x;

    // Demand: the ink of the input plus the error carried to this step; the cell is used up.
    const double e = plane.toneCurve[d] + s.heldCurrent;
    s.errorRows[0][0] = 0.0;

    const uint8_t switchOver = s.tuning.switchOver;
    if (switchOver != 0) {
        s.diffusing = s.diffusing | (e >= s.tuning.gapLimits[0]);
        if (inputsDiffer(s.previousInput, d, 50)) {
            if (e >= s.tuning.gapLimits[1]) {
                s.diffusing = true;
                s.columnFlags[x] = 0;
            } else {
                s.diffusing = false;
            }
        }
        if (s.columnFlags[x] != 0) {
            if (e >= s.tuning.gapLimits[2]) {
                s.diffusing = true;
                s.columnFlags[x] = 0;
            } else {
                s.diffusing = false;
            }
        }
        if (VerticalRule && inputsDiffer(s.inputAbove[x + R], d, 90)) s.columnFlags[x] = 1;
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
        level = s.tuning.levelByReach[tileClass][reached];
        error = e - s.tuning.dropByReach[tileClass][reached];
        // A chosen level clears the flag of the next column in the row's frame. Past the row's end that
        // is a spare byte which is never read, so the position need not be tested.
        s.columnFlags[x + R] = static_cast<uint8_t>(s.columnFlags[x + R] * (level == 0));
    } else {
        level = f != 0 ? suppressLightDrop<R>(s, f, x, p, y) : 0;
        error = level != 0 ? -e : e;
    }

    // Input 0 stops diffusing and takes set s; light demand takes set s + 3.
    const uint32_t selector = s.selector[s.selectorIndex] & 3u;
    const bool light = (d != 0) & (e < plane.toneCurve[8]);
    const uint32_t set = selector + (light ? 3u : 0u);
    s.diffusing = s.diffusing & (d != 0);

    // Spread the error over the next two cells of the current row and the five cells around the
    // pixel's own in each row below. After this step the next cell of the current row and the cells
    // two steps back below are complete.
    const SpreadWeights &w = kSpreadWeights[set];
    s.heldCurrent = s.heldNext + error * w.current[0];
    s.heldNext = s.errorRows[0][2 * R] + error * w.current[1];

    const ErrorPair spread = {error, error};
    const ErrorPair done = s.heldPairs[0] + spread * w.pairs[0];
    s.errorRows[1][-2 * R] = done[0];
    s.errorRows[2][-2 * R] = done[1];
    s.heldPairs[0] = s.heldPairs[1] + spread * w.pairs[1];
    s.heldPairs[1] = s.heldPairs[2] + spread * w.pairs[2];
    s.heldPairs[2] = s.heldPairs[3] + spread * w.pairs[3];
    const ErrorPair incoming = {s.errorRows[1][2 * R], s.errorRows[2][2 * R]};
    s.heldPairs[3] = incoming + spread * w.pairs[4];

    s.errorRows[3][-2 * R] = s.heldThird[0] + error * w.third[0];
    s.heldThird[0] = s.heldThird[1] + error * w.third[1];
    s.heldThird[1] = s.heldThird[2] + error * w.third[2];
    s.heldThird[2] = s.heldThird[3] + error * w.third[3];
    s.heldThird[3] = s.errorRows[3][2 * R] + error * w.third[4];

    s.errorRows[0] += R;
    s.errorRows[1] += R;
    s.errorRows[2] += R;
    s.errorRows[3] += R;
    ++s.selectorIndex;
    s.previousInput = d;
    s.levelRow[x] = level;
}

// Points the four cursors at cell `first` of the error rows of raster row y and takes up the cells held
// during the row.
template <int R>
[[gnu::always_inline]] inline void startRow(HybridState &s, double *errors, size_t errorPitch, uint64_t y,
                                            int32_t first) {
    for (size_t k = 0; k < 4; ++k)
        s.errorRows[k] = errors + ((y + k) % 4) * errorPitch + kRowLead + first;
    const double *next = s.errorRows[1];
    const double *second = s.errorRows[2];
    const double *third = s.errorRows[3];
    s.heldCurrent = s.errorRows[0][0];
    s.heldNext = s.errorRows[0][R];
    for (int i = 0; i < 4; ++i) {
        s.heldPairs[i] = ErrorPair{next[(i - 2) * R], second[(i - 2) * R]};
        s.heldThird[i] = third[(i - 2) * R];
    }
}

// Writes the held cells back after the row's last step.
template <int R> [[gnu::always_inline]] inline void finishRow(HybridState &s) {
    double *next = s.errorRows[1];
    double *second = s.errorRows[2];
    double *third = s.errorRows[3];
    s.errorRows[0][0] = s.heldCurrent;
    s.errorRows[0][R] = s.heldNext;
    for (int i = 0; i < 4; ++i) {
        next[(i - 2) * R] = s.heldPairs[i][0];
        second[(i - 2) * R] = s.heldPairs[i][1];
        third[(i - 2) * R] = s.heldThird[i];
    }
}

// The pixels of one row in processing order; the tile column follows x without a division per pixel.
template <bool Descending, int R, bool VerticalRule>
[[gnu::always_inline]] inline void rowPixels(HybridState &s, uint64_t y, int32_t tileBase, int32_t tileWidth) {
    const int32_t width = s.width;
    if (Descending) {
        int32_t column = (width - 1) % tileWidth;
        for (int32_t x = width - 1; x >= 0; --x) {
            s.tileIndex = tileBase + column;
            stepPixel<R, VerticalRule>(s, x, y);
            column = column == 0 ? tileWidth - 1 : column - 1;
        }
    } else {
        int32_t column = 0;
        for (int32_t x = 0; x < width; ++x) {
            s.tileIndex = tileBase + column;
            stepPixel<R, VerticalRule>(s, x, y);
            column = column + 1 == tileWidth ? 0 : column + 1;
        }
    }
}

// One raster row: the error cursor starts at the first pixel's column, or at step 0 on a row by step.
template <bool Descending, int R>
void screenRow(HybridState &s, double *errors, size_t errorPitch, uint64_t y, int32_t tileBase, int32_t tileWidth) {
    startRow<R>(s, errors, errorPitch, y, Descending && R < 0 ? s.width - 1 : 0);
    if (y > 1) {
        rowPixels<Descending, R, true>(s, y, tileBase, tileWidth);
    } else {
        rowPixels<Descending, R, false>(s, y, tileBase, tileWidth);
    }
    finishRow<R>(s);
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

namespace {

// The smallest input value whose tone-curve value exceeds `allowed`, or `none`.
uint8_t firstInputAbove(const PlanePart &plane, double allowed, uint8_t none) {
    for (int32_t c = 0; c < 256; ++c) {
        if (plane.toneCurve[c] > allowed) return static_cast<uint8_t>(c);
    }
    return none;
}

HybridTuning channelTuning(const ChannelEntry &channel) {
    const PlanePart &plane = channel.plane;
    HybridTuning t{};
    t.switchOver = static_cast<uint8_t>(plane.switchOverTile & 0xff);
    t.pairsLevel = firstInputAbove(plane, plane.pairsAllowed, 97);
    t.twoAwayLevel = firstInputAbove(plane, plane.twoAwayAllowed, 66);
    for (int i = 0; i < 3; ++i)
        t.gapLimits[i] = plane.dropThreshold[0] * plane.gapTune[i];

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
            t.levelByReach[tile][reached] = static_cast<uint8_t>(level);
            t.dropByReach[tile][reached] = level == 0 ? 0.0 : plane.dropletSize[level - 1];
        }
    }
    return t;
}

// Row copies and error rows: the width with spare room on both sides.
size_t rowPitch(uint64_t width) { return static_cast<size_t>(width) + 2 * kRowLead; }

} // namespace

int32_t beginHybridPage(HybridPage &page, const ScreeningJob &job) {
    page = HybridPage{};
    if (job.bitsPerPixel != 8) return TesseraErrUnsupported;
    // A HYBRA channel that was never given a plane bin file has no tile to read (the loader refuses
    // every bin file with an empty tile, so nothing else arrives here without one).
    const ChannelEntry &channel = *job.channelEntry;
    const PlanePart &plane = channel.plane;
    if (plane.tileWidth <= 0 || plane.tileHeight <= 0) return TesseraErrNoDataFile;
    // Columns are counted in 32 bits; rows that wide could not be held anyway.
    if (job.width > INT32_MAX / 2) return TesseraErrNoMemory;

    // Four error rows; the column flags and five row copies (inputs of the current row and the row
    // above, levels of the current row and the two above).
    const size_t pitch = rowPitch(job.width);
    TracedPtr<double> errors = makeTracedZeroed<double>(4 * pitch * sizeof(double));
    if (!errors) return TesseraErrNoMemory;
    TracedPtr<uint8_t> bytes = makeTracedZeroed<uint8_t>(6 * pitch);
    if (!bytes) return TesseraErrNoMemory;

    page.plane = &plane;
    page.width = job.width;
    page.serpentine = job.screenset->serpentine;
    page.serpentineByStep = job.screenset->serpentineByStep;
    page.tuning = channelTuning(channel);
    page.columnFlags = bytes.get() + kRowLead;
    for (size_t k = 0; k < 2; ++k)
        page.inputRows[k] = bytes.get() + (1 + k) * pitch + kRowLead;
    for (size_t k = 0; k < 3; ++k)
        page.levelRows[k] = bytes.get() + (3 + k) * pitch + kRowLead;
    page.errors = std::move(errors);
    page.bytes = std::move(bytes);
    return TesseraOk;
}

int32_t screenHybridBand(HybridPage &page, ScreeningJob &job) {
    if (!page.errors || job.width != page.width || job.bitsPerPixel != 8) return TesseraErrInvalidArgument;
    const PlanePart &plane = *page.plane;
    const size_t width = static_cast<size_t>(page.width);
    const size_t errorPitch = rowPitch(page.width);

    HybridState s{};
    s.width = static_cast<int32_t>(width);
    s.plane = &plane;
    s.selector = weightSelector().data();
    s.tuning = page.tuning;
    s.columnFlags = page.columnFlags;
    s.diffusing = page.diffusing;
    s.previousInput = page.previousInput;
    s.selectorIndex = page.selectorIndex;

    for (uint64_t i = 0; i < job.height; ++i) {
        const uint64_t y = page.row + i;
        const int32_t tileBase = static_cast<int32_t>(y % static_cast<uint64_t>(plane.tileHeight)) * plane.tileStride;
        const uint8_t *source = job.input + i * job.stride;
        uint8_t *target = job.output + i * job.stride;

        // Leading blank rows are skipped (their output is 0); only the selector moves on. The row
        // copies are still all 0, as the skipped rows are.
        if (!page.metContent) {
            if (std::find_if(source, source + width, [](uint8_t v) { return v != 0; }) == source + width) {
                s.selectorIndex = static_cast<uint16_t>(s.selectorIndex + width);
                std::memset(target, 0, width);
                continue;
            }
            page.metContent = true;
        }

        uint8_t *const current = page.levelRows[0];
        std::memcpy(page.inputRows[0], source, width);
        s.inputRow = page.inputRows[0];
        s.inputAbove = page.inputRows[1];
        s.levelRow = current;
        s.levelsAbove = page.levelRows[1];
        s.levelsTwoAbove = page.levelRows[2];
        const bool rightToLeft = page.serpentine && (y & 1) != 0;
        if (!rightToLeft) {
            screenRow<false, 1>(s, page.errors.get(), errorPitch, y, tileBase, plane.tileWidth);
        } else if (!page.serpentineByStep) {
            screenRow<true, -1>(s, page.errors.get(), errorPitch, y, tileBase, plane.tileWidth);
        } else {
            // Positions not processed yet read as the row's inputs.
            std::memcpy(current, page.inputRows[0], width);
            screenRow<true, 1>(s, page.errors.get(), errorPitch, y, tileBase, plane.tileWidth);
        }
        std::memcpy(target, current, width);
        std::swap(page.inputRows[0], page.inputRows[1]);
        std::rotate(page.levelRows, page.levelRows + 2, page.levelRows + 3);
    }

    page.row += job.height;
    page.diffusing = s.diffusing;
    page.previousInput = s.previousInput;
    page.selectorIndex = s.selectorIndex;
    return TesseraOk;
}

int32_t screenHybrid(ScreeningJob &job) {
    HybridPage page;
    TESSERA_TRY(beginHybridPage(page, job));
    return screenHybridBand(page, job);
}

} // namespace tessera
