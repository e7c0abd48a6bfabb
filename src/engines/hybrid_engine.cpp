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
    const HybridTuning *tuning;
    const uint8_t *input;
    const uint8_t *inputAbove;
    // The levels of this row as far as written, and of the two rows above.
    uint8_t *levels;
    const uint8_t *levelsAbove;
    const uint8_t *levelsTwoAbove;
    uint8_t *columnFlags;
    double *cells; // the error cells of column 0
    uint64_t y;
    int32_t width;
    int32_t tileBase; // plane byte index of the row's tile row
    int32_t tileWidth;
};

// What the pixel loop reads and never changes, the same for every row of a band.
struct PixelConstants {
    const PlanePart *plane;
    const uint16_t *selector;
    ErrorPair thresholds[4];  // T_k of the levels a diffused pixel may take, in both lanes
    ErrorPair choices[6][4];  // {dropByHighest, levelByHighest} of HybridTuning, as pairs
    double gap0;
    double lightDemand;       // toneCurve[8]
    uint8_t switchOver;
};

// What runs on from pixel to pixel across rows and bands.
struct HybridMode {
    bool diffusing;
    uint8_t previousInput;
    uint16_t selectorIndex; // wraps at 65,536
};

// A row under way: the next column and everything the pixel loop changes, with the error cells of the
// columns two steps back to one step on, each loaded once as it comes into reach and stored once when
// complete. Held in locals of the band loop, so that it stays in registers.
template <class Lanes> struct RowRun {
    typename Lanes::Cells back2, back1, own, next;
    double *cursor; // the cells of column x
    int32_t x;
    int32_t column; // the tile column of x
    bool diffusing;
    // The mode the row started in is not known yet (the row above is still under way) and has not
    // mattered so far: `diffusing` stands for it only once this is false.
    bool modeOpen;
    uint8_t previous;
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

// Starts a run at column x of `row` (the first one in processing order), its cursor at `cells`.
template <class Lanes, int R>
[[gnu::always_inline]] inline void startRun(RowRun<Lanes> &run, const HybridRow &row, double *cells, int32_t x,
                                            bool diffusing, bool modeOpen, uint8_t previous, uint16_t selectorIndex) {
    run.cursor = cells;
    Lanes::load(run.back2, cells - 8 * R);
    Lanes::load(run.back1, cells - 4 * R);
    Lanes::load(run.own, cells);
    Lanes::load(run.next, cells + 4 * R);
    run.x = x;
    run.column = x % row.tileWidth;
    run.diffusing = diffusing;
    run.modeOpen = modeOpen;
    run.previous = previous;
    run.selectorIndex = selectorIndex;
}

// After the row's last pixel: the columns still held are complete.
template <class Lanes, int R> [[gnu::always_inline]] inline void finishRun(const RowRun<Lanes> &run) {
    Lanes::storeForNextRow(run.cursor - 8 * R, run.back2);
    Lanes::storeForNextRow(run.cursor - 4 * R, run.back1);
    Lanes::storeForNextRow(run.cursor, run.own);
    Lanes::storeForNextRow(run.cursor + 4 * R, run.next);
}

// One pixel of a row, the next in its processing order. With OpenMode, a run whose starting mode is
// open stops before a pixel whose outcome would depend on it (and returns false, nothing changed):
// one at or above the switch-over whose own demand, input step and column flag leave the mode as it
// came in.
template <class Lanes, bool Descending, int R, bool VerticalRule, bool OpenMode = false>
[[gnu::always_inline]] inline bool stepPixel(const PixelConstants &k, const HybridRow &row, RowRun<Lanes> &run) {
    const PlanePart &plane = *k.plane;
    const int32_t x = run.x;
    const uint8_t d = row.input[x];
    const uint8_t f = plane.levelPlanes[d][row.tileBase + run.column];

    // Demand: the ink of the input plus the error carried to this pixel.
    const double e = plane.toneCurve[d] + Lanes::current(run.own);

    bool diffusing = run.diffusing;
    if (k.switchOver != 0) {
        const bool edge = inputsDiffer(run.previous, d, 50);
        const bool flagged = row.columnFlags[x] != 0;
        if (OpenMode && run.modeOpen) {
            // Each of these sets the mode whatever it was; input 0 stops it after the pixel.
            const bool settled = (e >= k.gap0) | edge | flagged;
            if (!settled && d >= k.switchOver) return false;
            run.modeOpen = !settled && d != 0;
        }
        diffusing = diffusing | (e >= k.gap0);
        const bool vertical = VerticalRule && inputsDiffer(row.inputAbove[x + R], d, 90);
        if (edge | flagged | vertical) [[unlikely]]
            diffusing = changeMode<R, VerticalRule>(row, diffusing, e, d, edge, x);
    }
    Lanes::useUpCurrent(run.own);

    uint8_t level;
    double error;
    if (diffusing && d >= k.switchOver) {
        // The largest drop k (of at most min(maxDrops, 4)) whose threshold the demand reaches, which
        // is the first one met testing from the top; a tile drop one size above it is kept. No branch:
        // which level a mid-tone demand reaches is as good as random.
        const ErrorPair choice = choiceReached(e, k.thresholds, k.choices[f < 5 ? f : 5]);
        level = static_cast<uint8_t>(choice[1]);
        error = e - choice[0];
        // A chosen level clears the flag of the next column in the row's frame. Past the row's end
        // that is a spare byte which is never read, so the position need not be tested.
        if (row.columnFlags[x + R] != 0 && level != 0) [[unlikely]]
            row.columnFlags[x + R] = 0;
    } else {
        level = f != 0 ? suppressLightDrop<R>(row, f, x, R > 0 ? x : row.width - 1 - x) : 0;
        error = level != 0 ? -e : e;
    }

    // Input 0 stops diffusing and takes set s; light demand takes set s + 3.
    const bool light = (d != 0) & (e < k.lightDemand);
    const uint32_t set = (k.selector[run.selectorIndex] & 3u) + (light ? 3u : 0u);
    run.diffusing = diffusing & (d != 0);

    // Spread the error over the five columns around the pixel. The column two steps back is then
    // complete for this row; the one two steps on comes into reach.
    const auto &w = kSpreadWeights[set].column;
    double *const cursor = run.cursor;
    typename Lanes::Cells incoming;
    Lanes::spread(run.back2, run.back2, error, w[0]);
    Lanes::storeForNextRow(cursor - 8 * R, run.back2);
    Lanes::spread(run.back2, run.back1, error, w[1]);
    Lanes::spread(run.back1, run.own, error, w[2]);
    Lanes::spread(run.own, run.next, error, w[3]);
    Lanes::load(incoming, cursor + 8 * R);
    Lanes::spread(run.next, incoming, error, w[4]);
    run.cursor = cursor + 4 * R;

    ++run.selectorIndex;
    run.previous = d;
    row.levels[x] = level;
    if (Descending) {
        run.x = x - 1;
        run.column = run.column == 0 ? row.tileWidth - 1 : run.column - 1;
    } else {
        run.x = x + 1;
        run.column = run.column + 1 == row.tileWidth ? 0 : run.column + 1;
    }
    return true;
}

// A whole row on its own, in its processing order.
template <class Lanes, bool Descending, int R, bool VerticalRule>
[[gnu::always_inline]] inline void screenRowPixels(const PixelConstants &k, const HybridRow &row, HybridMode &mode) {
    double *cells = row.cells;
    if (Descending && R < 0) cells += 4 * (row.width - 1);
    RowRun<Lanes> run;
    startRun<Lanes, R>(run, row, cells, Descending ? row.width - 1 : 0, mode.diffusing, false, mode.previousInput,
                       mode.selectorIndex);
    const int32_t end = Descending ? -1 : row.width;
    while (run.x != end)
        stepPixel<Lanes, Descending, R, VerticalRule>(k, row, run);
    finishRun<Lanes, R>(run);
    mode = HybridMode{run.diffusing, run.previous, run.selectorIndex};
}

// One row on its own.
template <class Lanes, bool Descending, int R>
[[gnu::always_inline]] inline void screenRow(const PixelConstants &k, const HybridRow &row, HybridMode &mode) {
    if (row.y > 1) {
        screenRowPixels<Lanes, Descending, R, true>(k, row, mode);
    } else {
        screenRowPixels<Lanes, Descending, R, false>(k, row, mode);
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

    // Four error cells a column; the column flags and seven row copies (inputs of three rows, levels of
    // four).
    const size_t pitch = rowPitch(job.width);
    TracedPtr<double> errors = makeTracedZeroed<double>(4 * pitch * sizeof(double));
    if (!errors) return TesseraErrNoMemory;
    TracedPtr<uint8_t> bytes = makeTracedZeroed<uint8_t>(8 * pitch);
    if (!bytes) return TesseraErrNoMemory;

    page.plane = &plane;
    page.width = job.width;
    page.serpentine = job.screenset->serpentine;
    page.serpentineByStep = job.screenset->serpentineByStep;
    page.tuning = channelTuning(channel);
    page.kernel = hybridKernelAvailable(HybridKernel::Avx2) ? HybridKernel::Avx2 : HybridKernel::Baseline;
    page.columnFlags = bytes.get() + kRowLead;
    for (size_t k = 0; k < 3; ++k)
        page.inputRows[k] = bytes.get() + (1 + k) * pitch + kRowLead;
    for (size_t k = 0; k < 4; ++k)
        page.levelRows[k] = bytes.get() + (4 + k) * pitch + kRowLead;
    page.errors = std::move(errors);
    page.bytes = std::move(bytes);
    return TesseraOk;
}

namespace {

// Row y of the page, row i of the band: its input copied into the page, the rows above it and its
// tile row. The page's row copies are taken by row number, inputs of three rows and levels of four:
// with two rows under way, the lower one and the two above each of them.
HybridRow beginRow(HybridPage &page, const ScreeningJob &job, uint64_t i) {
    const PlanePart &plane = *page.plane;
    const size_t width = static_cast<size_t>(page.width);
    const uint64_t y = page.row + i;
    std::memcpy(page.inputRows[y % 3], job.input + i * job.stride, width);
    HybridRow row{};
    row.tuning = &page.tuning;
    row.input = page.inputRows[y % 3];
    row.inputAbove = page.inputRows[(y + 2) % 3];
    row.levels = page.levelRows[y % 4];
    row.levelsAbove = page.levelRows[(y + 3) % 4];
    row.levelsTwoAbove = page.levelRows[(y + 2) % 4];
    row.columnFlags = page.columnFlags;
    row.cells = page.errors.get() + 4 * kRowLead;
    row.y = y;
    row.width = static_cast<int32_t>(width);
    row.tileBase = static_cast<int32_t>(y % static_cast<uint64_t>(plane.tileHeight)) * plane.tileStride;
    row.tileWidth = plane.tileWidth;
    return row;
}

void endRow(const HybridPage &page, const ScreeningJob &job, uint64_t i, const HybridRow &row) {
    std::memcpy(job.output + i * job.stride, row.levels, static_cast<size_t>(page.width));
}

// Leading blank rows are skipped (their output is 0); only the selector moves on. The row copies and
// the error cells are still all 0, as the skipped rows are.
bool skipLeadingBlank(HybridPage &page, const ScreeningJob &job, uint64_t i, HybridMode &mode) {
    if (page.metContent) return false;
    const size_t width = static_cast<size_t>(page.width);
    const uint8_t *source = job.input + i * job.stride;
    if (std::find_if(source, source + width, [](uint8_t v) { return v != 0; }) != source + width) {
        page.metContent = true;
        return false;
    }
    mode.selectorIndex = static_cast<uint16_t>(mode.selectorIndex + width);
    std::memset(job.output + i * job.stride, 0, width);
    return true;
}

// Rows one after the other, each in its own direction.
template <class Lanes>
[[gnu::always_inline]] inline void screenRowsInTurn(HybridPage &page, const ScreeningJob &job, const PixelConstants &k,
                                                    HybridMode &mode) {
    for (uint64_t i = 0; i < job.height; ++i) {
        if (skipLeadingBlank(page, job, i, mode)) continue;
        const HybridRow row = beginRow(page, job, i);
        const bool rightToLeft = page.serpentine && (row.y & 1) != 0;
        if (!rightToLeft) {
            screenRow<Lanes, false, 1>(k, row, mode);
        } else if (!page.serpentineByStep) {
            screenRow<Lanes, true, -1>(k, row, mode);
        } else {
            // Positions not processed yet read as the row's inputs.
            std::memcpy(row.levels, row.input, static_cast<size_t>(page.width));
            screenRow<Lanes, true, 1>(k, row, mode);
        }
        endRow(page, job, i, row);
    }
}

// How far a row runs behind the row above it when both are under way. The lower row's pixel at column
// x reads what the upper row writes at columns up to x + 4 and nothing beyond:
//   error cells: it loads column x + 2, which the upper row stores once its pixel x + 4 is done (a
//     pixel spreads to two columns either side);
//   column flags: it reads and writes the flags of x and x + 1, which the upper row touches at its
//     pixels up to x + 1;
//   levels of the row above: the suppressions read them up to x + 2; the vertical flag rule and the
//     suppressions read inputs of the row above, copied before either row starts.
// The rows two and more above are complete, the tile row and the selector position are the row's own,
// and the input step test at its first pixel compares with the upper row's last input. So once the
// upper row's pixel x + 4 is done, every value the lower row's pixel x computes is the one it computes
// in row order - except for the mode the lower row starts in, which the upper row's last pixel
// decides. Until that is known the lower row runs on only while its pixels do not depend on it
// (RowRun::modeOpen), and otherwise waits for the upper row's end.
constexpr int32_t kLag = 4;

// Rows left to right, two at once: a row starts kLag columns behind the row above it and runs on
// beside it, so that the two rows' chains of error and demand, independent of each other, overlap in
// the processor. When the upper row ends, the lower one runs on as the upper row of the next pair.
template <class Lanes>
[[gnu::always_inline]] inline void screenRowsOverlapped(HybridPage &page, const ScreeningJob &job,
                                                        const PixelConstants &k, HybridMode &mode) {
    const int32_t width = static_cast<int32_t>(page.width);
    uint64_t i = 0;
    while (i < job.height) {
        if (skipLeadingBlank(page, job, i, mode)) {
            ++i;
            continue;
        }
        HybridRow upperRow = beginRow(page, job, i);
        uint64_t upperIndex = i++;
        if (upperRow.y <= 1) {
            // The row below it would run without the column flag rule: not worth a second loop.
            screenRow<Lanes, false, 1>(k, upperRow, mode);
            endRow(page, job, upperIndex, upperRow);
            continue;
        }
        RowRun<Lanes> upper;
        startRun<Lanes, 1>(upper, upperRow, upperRow.cells, 0, mode.diffusing, false, mode.previousInput,
                           mode.selectorIndex);
        for (;;) {
            // The upper row alone until the next row may start behind it.
            const int32_t alone = i < job.height ? std::min(kLag, width) : width;
            while (upper.x < alone)
                stepPixel<Lanes, false, 1, true>(k, upperRow, upper);
            if (upper.x == width) {
                finishRun<Lanes, 1>(upper);
                endRow(page, job, upperIndex, upperRow);
                mode = HybridMode{upper.diffusing, upper.previous, upper.selectorIndex};
                break;
            }

            const HybridRow lowerRow = beginRow(page, job, i);
            const uint64_t lowerIndex = i++;
            RowRun<Lanes> lower;
            startRun<Lanes, 1>(lower, lowerRow, lowerRow.cells, 0, false, k.switchOver != 0, upperRow.input[width - 1],
                               static_cast<uint16_t>(upper.selectorIndex + (width - upper.x)));
            ++page.rowsOverlapped;
            bool waiting = false;
            while (lower.modeOpen && upper.x < width) {
                stepPixel<Lanes, false, 1, true>(k, upperRow, upper);
                if (!stepPixel<Lanes, false, 1, true, true>(k, lowerRow, lower)) {
                    waiting = true;
                    break;
                }
            }
            if (waiting) {
                ++page.rowsWaited;
                while (upper.x < width)
                    stepPixel<Lanes, false, 1, true>(k, upperRow, upper);
            } else {
                while (upper.x < width) {
                    stepPixel<Lanes, false, 1, true>(k, upperRow, upper);
                    stepPixel<Lanes, false, 1, true>(k, lowerRow, lower);
                }
            }
            finishRun<Lanes, 1>(upper);
            endRow(page, job, upperIndex, upperRow);
            if (lower.modeOpen) {
                lower.diffusing = upper.diffusing;
                lower.modeOpen = false;
            }
            upper = lower;
            upperRow = lowerRow;
            upperIndex = lowerIndex;
        }
    }
}

template <class Lanes> [[gnu::always_inline]] inline void screenBandRows(HybridPage &page, const ScreeningJob &job) {
    const PlanePart &plane = *page.plane;
    const HybridTuning &tuning = page.tuning;
    PixelConstants k{};
    k.plane = &plane;
    k.selector = weightSelector().data();
    for (int level = 0; level < 4; ++level)
        k.thresholds[level] = ErrorPair{tuning.reachThresholds[level], tuning.reachThresholds[level]};
    for (int tile = 0; tile < 6; ++tile) {
        for (int level = 0; level < 4; ++level)
            k.choices[tile][level] =
                ErrorPair{tuning.dropByHighest[tile][level], double(tuning.levelByHighest[tile][level])};
    }
    k.gap0 = tuning.gapLimits[0];
    k.lightDemand = plane.toneCurve[8];
    k.switchOver = tuning.switchOver;

    HybridMode mode{page.diffusing, page.previousInput, page.selectorIndex};
    if (page.serpentine) {
        screenRowsInTurn<Lanes>(page, job, k, mode);
    } else {
        screenRowsOverlapped<Lanes>(page, job, k, mode);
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
