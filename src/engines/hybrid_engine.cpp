// HYBRA engine: each pixel takes its tile level unless the ink deficit grows past the tuned limits,
// where error diffusion over a four-row neighbourhood takes over for inputs at or above the switch-over.
#include "engines/hybrid_engine.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

// The four error cells of one column, lane 0 for the current row and lanes 1 to 3 for the three rows
// below, lie together in the error buffer. A pixel's error goes to five columns at once, one vector
// multiplication and addition each. Two layouts of the same lanes in registers: two 16-byte halves for
// the baseline instruction set, one 32-byte vector where AVX2 is there. (Vectors pass by reference: as
// values they would change the calling convention with the instruction set.)
using ErrorPair = double __attribute__((vector_size(16)));

// The error buffer holds no more than 8-byte alignment: cells move in and out by copies, which compile to
// unaligned vector loads and stores.
struct HalfCells {
    struct Cells {
        ErrorPair low, high;
    };
    static void load(Cells &c, const double *at) {
        std::memcpy(&c.low, at, sizeof c.low);
        std::memcpy(&c.high, at + 2, sizeof c.high);
    }
    // A column complete for this row is stored with its lanes moved down by one, ready for the next
    // row: its cell of the current row, used up (0) and now the cell of the third row below, goes to
    // lane 3.
    static void storeForNextRow(double *at, const Cells &c) {
        const ErrorPair low = __builtin_shufflevector(c.low, c.high, 1, 2);
        const ErrorPair high = __builtin_shufflevector(c.high, c.low, 1, 2);
        std::memcpy(at, &low, sizeof low);
        std::memcpy(at + 2, &high, sizeof high);
    }
    static double current(const Cells &c) { return c.low[0]; }
    static void useUpCurrent(Cells &c) { c.low[0] = 0.0; }
    // to = from + error x weights, lane by lane.
    static void spread(Cells &to, const Cells &from, double error, const double *weights) {
        const ErrorPair e = {error, error};
        to.low = from.low + e * *reinterpret_cast<const ErrorPair *>(weights);
        to.high = from.high + e * *reinterpret_cast<const ErrorPair *>(weights + 2);
    }
};

struct WideCells {
    using Cells = double __attribute__((vector_size(32)));
    using Mask = int64_t __attribute__((vector_size(32)));
    static void load(Cells &c, const double *at) { std::memcpy(&c, at, sizeof c); }
    static void storeForNextRow(double *at, const Cells &c) {
        const Cells moved = __builtin_shufflevector(c, c, 1, 2, 3, 0);
        std::memcpy(at, &moved, sizeof moved);
    }
    static double current(const Cells &c) { return c[0]; }
    static void useUpCurrent(Cells &c) { c = reinterpret_cast<Cells>(reinterpret_cast<Mask>(c) & Mask{0, -1, -1, -1}); }
    static void spread(Cells &to, const Cells &from, double error, const double *weights) {
        const Cells e = {error, error, error, error};
        to = from + e * *reinterpret_cast<const Cells *>(weights);
    }
};

// One weight set as the spreading uses it: for the columns two steps back to two steps on, the weight of
// each of the four rows. The current row takes nothing at the pixel's own column and behind it: its
// lane there holds 0, and the cells there, used up already, receive error x 0, which leaves any
// non-zero value unchanged, so every cell still gets exactly the additions the plain rule makes, in
// processing order.
struct alignas(32) SpreadWeights {
    double column[5][4];
};

constexpr auto kSpreadWeights = [] {
    std::array<SpreadWeights, kDiffusionWeightSets> sets{};
    for (int set = 0; set < kDiffusionWeightSets; ++set) {
        const auto &w = diffusionWeights[set];
        for (int j = 0; j < 5; ++j) {
            sets[set].column[j][0] = j == 3 ? w[0] : j == 4 ? w[1] : 0.0;
            sets[set].column[j][1] = w[2 + j];
            sets[set].column[j][2] = w[7 + j];
            sets[set].column[j][3] = w[12 + j];
        }
    }
    return sets;
}();

// |a - b| > limit for two input values.
inline bool inputsDiffer(uint8_t a, uint8_t b, int32_t limit) {
    return static_cast<uint32_t>(static_cast<int32_t>(a) - b + limit) > static_cast<uint32_t>(2 * limit);
}

// The choice of a diffused pixel: the level and drop size of the highest threshold the demand
// reaches, none (0, 0) if it reaches none. Chosen by masks, as the next pixel's demand waits for the
// drop size: masks take fewer steps than a table look-up on the thresholds reached. A choice is a pair
// of lanes {drop size, level}; the thresholds come in pairs of equal lanes.
using PairMask = int64_t __attribute__((vector_size(16)));
inline void takeIfReached(PairMask &chosen, const ErrorPair &demand, const ErrorPair &threshold,
                          const ErrorPair &choice) {
    const PairMask reached = demand >= threshold;
    chosen = (reinterpret_cast<PairMask>(choice) & reached) | (chosen & ~reached);
}
inline ErrorPair choiceReached(double e, const ErrorPair *thresholds, const ErrorPair *choices) {
    const ErrorPair demand = {e, e};
    PairMask chosen = {0, 0};
    takeIfReached(chosen, demand, thresholds[0], choices[0]);
    takeIfReached(chosen, demand, thresholds[1], choices[1]);
    takeIfReached(chosen, demand, thresholds[2], choices[2]);
    takeIfReached(chosen, demand, thresholds[3], choices[3]);
    return reinterpret_cast<ErrorPair>(chosen);
}

// What one row reads and writes. Row pointers point at column 0.
struct HybridRow {
    const PlanePart *plane;
    const HybridTuning *tuning;
    const uint8_t *input;
    const uint8_t *inputAbove;
    // The levels of this row as far as written (its other positions hold the row's inputs), and of the
    // two rows above.
    uint8_t *levels;
    const uint8_t *levelsAbove;
    const uint8_t *levelsTwoAbove;
    uint8_t *columnFlags;
    double *cells;                 // the error cells of the row's first step
    const ErrorPair (*choices)[4]; // {dropByHighest, levelByHighest} of HybridTuning, as pairs
    uint64_t y;
    int32_t width;
    int32_t tileBase; // plane byte index of the row's tile row
    int32_t tileWidth;
};

// What runs on from pixel to pixel across rows and bands.
struct HybridMode {
    bool diffusing;
    uint8_t previousInput;
    uint16_t selectorIndex; // wraps at 65,536
};

// How a row runs. A left-to-right row reads its neighbours at x + k; a mirrored right-to-left row is
// its mirror image, reading at x - k where the left-to-right row reads x + k, with the error cells and
// column flags still addressed by column; a right-to-left row by step (serpentineByStep) keeps the
// reads at x + k and addresses the error cells by processing step.
//   R: the sign of every neighbour offset and of the error cursor's movement;
//   Descending: columns from width - 1 down to 0;
//   VerticalRule: y > 1, when the column flag rule reads the row above.

// The largest of the four inputs that decide whether a pixel is light: the pixel itself, the one above
// it and the two after that one.
template <int R> inline uint8_t lightnessInput(const HybridRow &row, int32_t x) {
    const uint8_t *above = row.inputAbove;
    return std::max(std::max(row.input[x], above[x]), std::max(above[x + R], above[x + 2 * R]));
}

// The tile level f after the two suppressions of light drops near drops already written; `p` is the
// pixel's position in the row's own frame (x, or width - 1 - x on a mirrored row).
template <int R> [[gnu::noinline]] uint8_t suppressLightDrop(const HybridRow &row, uint8_t f, int32_t x, int32_t p) {
    const HybridTuning &tuning = *row.tuning;
    const uint8_t *out = row.levels;
    const uint8_t *out1 = row.levelsAbove;
    const uint8_t light = lightnessInput<R>(row, x);
    if (p > 1 && p < row.width - 1 && row.y > 1 && light < tuning.pairsLevel) {
        if ((out1[x] | out[x - R] | out1[x + R] | out1[x - R]) != 0) return 0;
    }
    if (p > 2 && p < row.width - 1 && row.y > 2 && light < tuning.twoAwayLevel) {
        const uint8_t *out2 = row.levelsTwoAbove;
        if ((out[x - 2 * R] | out1[x - 2 * R] | out1[x + 2 * R] | out2[x - 2] | out2[x - 1] | out2[x] | out2[x + 1] |
             out2[x + 2]) != 0) {
            return 0;
        }
    }
    return f;
}

// The mode tests after an input step of more than 50, at a flagged column or under a vertical input
// edge: seldom met, so kept off the way of the common pixel.
template <int R, bool VerticalRule>
[[gnu::noinline]] bool changeMode(const HybridRow &row, bool diffusing, double e, uint8_t d, bool edge, int32_t x) {
    const double *gap = row.tuning->gapLimits;
    uint8_t &flag = row.columnFlags[x];
    if (edge) {
        if (e >= gap[1]) {
            diffusing = true;
            flag = 0;
        } else {
            diffusing = false;
        }
    }
    if (flag != 0) {
        if (e >= gap[2]) {
            diffusing = true;
            flag = 0;
        } else {
            diffusing = false;
        }
    }
    if (VerticalRule && inputsDiffer(row.inputAbove[x + R], d, 90)) flag = 1;
    return diffusing;
}

// The pixels of one row in processing order. Everything the loop changes lives in locals, so that it
// stays in registers across the byte stores; the error cells of the five columns around the pixel are
// held in registers too, each loaded once as it comes into reach and stored once when complete.
template <class Lanes, bool Descending, int R, bool VerticalRule>
[[gnu::always_inline]] inline void screenRowPixels(const HybridRow &row, HybridMode &mode) {
    const PlanePart &plane = *row.plane;
    const HybridTuning &tuning = *row.tuning;
    const uint16_t *const selector = weightSelector().data();
    const uint8_t *const input = row.input;
    const uint8_t *const inputAbove = row.inputAbove;
    uint8_t *const levels = row.levels;
    uint8_t *const flags = row.columnFlags;
    const int32_t width = row.width;
    const int32_t tileWidth = row.tileWidth;
    const uint8_t switchOver = tuning.switchOver;
    const double gap0 = tuning.gapLimits[0];
    const double lightDemand = plane.toneCurve[8];
    ErrorPair thresholdPairs[4];
    for (int k = 0; k < 4; ++k)
        thresholdPairs[k] = ErrorPair{tuning.reachThresholds[k], tuning.reachThresholds[k]};
    const ErrorPair(*const choices)[4] = row.choices;

    bool diffusing = mode.diffusing;
    uint8_t previous = mode.previousInput;
    uint16_t selectorIndex = mode.selectorIndex;

    // Columns two steps back, one step back, the pixel's own and one step on.
    double *cursor = row.cells;
    typename Lanes::Cells back2, back1, own, next, incoming;
    Lanes::load(back2, cursor - 8 * R);
    Lanes::load(back1, cursor - 4 * R);
    Lanes::load(own, cursor);
    Lanes::load(next, cursor + 4 * R);

    int32_t column = Descending ? (width - 1) % tileWidth : 0;
    for (int32_t x = Descending ? width - 1 : 0; Descending ? x >= 0 : x < width; x += Descending ? -1 : 1) {
        const uint8_t d = input[x];
        const uint8_t f = plane.levelPlanes[d][row.tileBase + column];

        // Demand: the ink of the input plus the error carried to this pixel; the cell is used up.
        const double e = plane.toneCurve[d] + Lanes::current(own);
        Lanes::useUpCurrent(own);

        if (switchOver != 0) {
            diffusing = diffusing | (e >= gap0);
            const bool edge = inputsDiffer(previous, d, 50);
            const bool vertical = VerticalRule && inputsDiffer(inputAbove[x + R], d, 90);
            if (edge | (flags[x] != 0) | vertical) [[unlikely]]
                diffusing = changeMode<R, VerticalRule>(row, diffusing, e, d, edge, x);
        }

        uint8_t level;
        double error;
        if (diffusing && d >= switchOver) {
            // The largest drop k (of at most min(maxDrops, 4)) whose threshold the demand reaches, which
            // is the first one met testing from the top; a tile drop one size above it is kept. No branch:
            // which level a mid-tone demand reaches is as good as random.
            const ErrorPair choice = choiceReached(e, thresholdPairs, choices[f < 5 ? f : 5]);
            level = static_cast<uint8_t>(choice[1]);
            error = e - choice[0];
            // A chosen level clears the flag of the next column in the row's frame. Past the row's end
            // that is a spare byte which is never read, so the position need not be tested.
            if (flags[x + R] != 0 && level != 0) [[unlikely]]
                flags[x + R] = 0;
        } else {
            level = f != 0 ? suppressLightDrop<R>(row, f, x, R > 0 ? x : width - 1 - x) : 0;
            error = level != 0 ? -e : e;
        }

        // Input 0 stops diffusing and takes set s; light demand takes set s + 3.
        const bool light = (d != 0) & (e < lightDemand);
        const uint32_t set = (selector[selectorIndex] & 3u) + (light ? 3u : 0u);
        diffusing = diffusing & (d != 0);

        // Spread the error over the five columns around the pixel. The column two steps back is then
        // complete for this row; the one two steps on comes into reach.
        const auto &w = kSpreadWeights[set].column;
        Lanes::spread(back2, back2, error, w[0]);
        Lanes::storeForNextRow(cursor - 8 * R, back2);
        Lanes::spread(back2, back1, error, w[1]);
        Lanes::spread(back1, own, error, w[2]);
        Lanes::spread(own, next, error, w[3]);
        Lanes::load(incoming, cursor + 8 * R);
        Lanes::spread(next, incoming, error, w[4]);
        cursor += 4 * R;

        ++selectorIndex;
        previous = d;
        levels[x] = level;
        if (Descending) {
            column = column == 0 ? tileWidth - 1 : column - 1;
        } else {
            column = column + 1 == tileWidth ? 0 : column + 1;
        }
    }

    Lanes::storeForNextRow(cursor - 8 * R, back2);
    Lanes::storeForNextRow(cursor - 4 * R, back1);
    Lanes::storeForNextRow(cursor, own);
    Lanes::storeForNextRow(cursor + 4 * R, next);
    mode = HybridMode{diffusing, previous, selectorIndex};
}

// One row: the error cursor starts at the first pixel's column, or at step 0 on a row by step.
template <class Lanes, bool Descending, int R>
[[gnu::always_inline]] inline void screenRow(HybridRow row, HybridMode &mode) {
    if (Descending && R < 0) row.cells += 4 * (row.width - 1);
    if (row.y > 1) {
        screenRowPixels<Lanes, Descending, R, true>(row, mode);
    } else {
        screenRowPixels<Lanes, Descending, R, false>(row, mode);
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
    // min(maxDrops, 4) down to 1, the first one reached taken, which is the highest one reached.
    const int32_t topLevel = std::clamp(channel.maxDrops, 0, 4);
    for (int32_t k = 1; k <= 4; ++k)
        t.reachThresholds[k - 1] =
            k <= topLevel ? plane.dropThreshold[k - 1] : std::numeric_limits<double>::quiet_NaN();
    auto chosenLevel = [](uint32_t tile, int32_t k) {
        const bool keepTile = k >= 1 && k < 4 && tile == static_cast<uint32_t>(k) + 1;
        return keepTile ? k + 1 : k;
    };
    for (uint32_t tile = 0; tile < 6; ++tile) {
        for (int32_t k = 1; k <= 4; ++k) {
            const int32_t level = chosenLevel(tile, k);
            t.levelByHighest[tile][k - 1] = static_cast<uint8_t>(level);
            t.dropByHighest[tile][k - 1] = plane.dropletSize[level - 1];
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

    // Four error cells a column; the column flags and five row copies (inputs of the current row and the
    // row above, levels of the current row and the two above).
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
    page.kernel = hybridKernelAvailable(HybridKernel::Avx2) ? HybridKernel::Avx2 : HybridKernel::Baseline;
    page.columnFlags = bytes.get() + kRowLead;
    for (size_t k = 0; k < 2; ++k)
        page.inputRows[k] = bytes.get() + (1 + k) * pitch + kRowLead;
    for (size_t k = 0; k < 3; ++k)
        page.levelRows[k] = bytes.get() + (3 + k) * pitch + kRowLead;
    page.errors = std::move(errors);
    page.bytes = std::move(bytes);
    return TesseraOk;
}

namespace {

template <class Lanes> [[gnu::always_inline]] inline void screenBandRows(HybridPage &page, const ScreeningJob &job) {
    const PlanePart &plane = *page.plane;
    const size_t width = static_cast<size_t>(page.width);

    ErrorPair choices[6][4];
    for (int tile = 0; tile < 6; ++tile) {
        for (int k = 0; k < 4; ++k)
            choices[tile][k] =
                ErrorPair{page.tuning.dropByHighest[tile][k], double(page.tuning.levelByHighest[tile][k])};
    }
    HybridRow row{};
    row.choices = choices;
    row.plane = &plane;
    row.tuning = &page.tuning;
    row.columnFlags = page.columnFlags;
    row.cells = page.errors.get() + 4 * kRowLead;
    row.width = static_cast<int32_t>(width);
    row.tileWidth = plane.tileWidth;
    HybridMode mode{page.diffusing, page.previousInput, page.selectorIndex};

    for (uint64_t i = 0; i < job.height; ++i) {
        const uint64_t y = page.row + i;
        const uint8_t *source = job.input + i * job.stride;
        uint8_t *target = job.output + i * job.stride;

        // Leading blank rows are skipped (their output is 0); only the selector moves on. The row
        // copies and the error cells are still all 0, as the skipped rows are.
        if (!page.metContent) {
            if (std::find_if(source, source + width, [](uint8_t v) { return v != 0; }) == source + width) {
                mode.selectorIndex = static_cast<uint16_t>(mode.selectorIndex + width);
                std::memset(target, 0, width);
                continue;
            }
            page.metContent = true;
        }

        uint8_t *const current = page.levelRows[0];
        std::memcpy(page.inputRows[0], source, width);
        row.y = y;
        row.tileBase = static_cast<int32_t>(y % static_cast<uint64_t>(plane.tileHeight)) * plane.tileStride;
        row.input = page.inputRows[0];
        row.inputAbove = page.inputRows[1];
        row.levels = current;
        row.levelsAbove = page.levelRows[1];
        row.levelsTwoAbove = page.levelRows[2];
        const bool rightToLeft = page.serpentine && (y & 1) != 0;
        if (!rightToLeft) {
            screenRow<Lanes, false, 1>(row, mode);
        } else if (!page.serpentineByStep) {
            screenRow<Lanes, true, -1>(row, mode);
        } else {
            // Positions not processed yet read as the row's inputs.
            std::memcpy(current, page.inputRows[0], width);
            screenRow<Lanes, true, 1>(row, mode);
        }
        std::memcpy(target, current, width);
        std::swap(page.inputRows[0], page.inputRows[1]);
        std::rotate(page.levelRows, page.levelRows + 2, page.levelRows + 3);
    }

    page.row += job.height;
    page.diffusing = mode.diffusing;
    page.previousInput = mode.previousInput;
    page.selectorIndex = mode.selectorIndex;
}

void screenBandHalves(HybridPage &page, const ScreeningJob &job) { screenBandRows<HalfCells>(page, job); }

[[gnu::target("avx2")]] void screenBandWide(HybridPage &page, const ScreeningJob &job) {
    screenBandRows<WideCells>(page, job);
}

} // namespace

bool hybridKernelAvailable(HybridKernel kernel) {
    return kernel == HybridKernel::Baseline || __builtin_cpu_supports("avx2");
}

int32_t screenHybridBand(HybridPage &page, ScreeningJob &job) {
    if (!page.errors || job.width != page.width || job.bitsPerPixel != 8) return TesseraErrInvalidArgument;
    if (page.kernel == HybridKernel::Avx2) {
        screenBandWide(page, job);
    } else {
        screenBandHalves(page, job);
    }
    return TesseraOk;
}

int32_t screenHybrid(ScreeningJob &job) {
    HybridPage page;
    TESSERA_TRY(beginHybridPage(page, job));
    return screenHybridBand(page, job);
}

} // namespace tessera
