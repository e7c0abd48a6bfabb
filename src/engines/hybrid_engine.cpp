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

// The tile byte of a pixel, made for a whole row before the row starts (no chain of error runs through
// it): the tile level in the high four bits (15 standing for 15 and above), whether the mode tests of
// an input step or a vertical input edge apply, and whether the pixel is a plain one to diffuse.
constexpr uint8_t kInputStep = 1;    // the input differs from the one processed before by more than 50
constexpr uint8_t kVerticalEdge = 2; // from row 2 on: it differs by more than 90 from the input above
                                     // the next column in the row's frame
// Neither test applies and the input is not 0 and at or above the switch-over: in diffusion mode, with
// no column flag at the pixel or the next column, the pixel is diffused and changes nothing else.
constexpr uint8_t kPlainDiffused = 4;
constexpr uint8_t kTileShift = 4;
constexpr uint8_t kTileEscape = 15;

// What one row reads and writes. Row pointers point at column 0.
struct HybridRow {
    const HybridTuning *tuning;
    const PlanePart *plane;
    const uint8_t *input;
    const uint8_t *inputAbove;
    // The levels of this row as far as written, its tile bytes beyond, and the levels of the two rows
    // above.
    uint8_t *levels;
    const uint8_t *levelsAbove;
    const uint8_t *levelsTwoAbove;
    // By column: the byte offset of the pixel's weight set in PixelConstants::spread, from the weight
    // selector at the pixel's processing step.
    const uint16_t *weights;
    double *cells; // the error cells of column 0
    uint64_t y;
    uint16_t selector; // the weight selector position of the row's first processing step
    int32_t width;
    int32_t tileBase; // plane byte index of the row's tile row
    int32_t tileWidth;
};

// What the pixel loop reads and never changes, the same for every row of a band. Tables by input
// value or by choice, so that a pixel looks its values up rather than testing for them.
struct PixelConstants {
    double toneCurve[256];
    // Demand below it takes the light weight sets: toneCurve[8], or -infinity for input 0, which never
    // takes them.
    double lightBelow[256];
    // By tile level and threshold T_k reached: {the drop size a diffused pixel's error is measured
    // against, its level} if T_k is the highest one reached, the level as the bits of a 64-bit integer.
    ErrorPair choices[16][4];
    uint8_t atOrAboveSwitch[256]; // 1 where the input may be diffused
    uint8_t nonZero[256];
    ErrorPair thresholds[4]; // T_k in both lanes; NaN where above min(maxDrops, 4)
    double gap0;                 // NaN when the engine never diffuses
    double lightDemand;          // toneCurve[8]: demand below it takes the light weight sets
    uint8_t *columnFlags;                       // HybridPage::columnFlags, shared by the rows under way
    SpreadWeights spread[kDiffusionWeightSets]; // kSpreadWeights, addressed by the weight offsets
};

using PairMask = int64_t __attribute__((vector_size(16)));

// A choice as the pixel loop selects it: {drop size, level}, the level lane holding the bits of the
// level as a 64-bit integer, to be read without a conversion.
inline ErrorPair choicePair(double drop, uint8_t level) {
    const PairMask bits = {0, level};
    ErrorPair pair = reinterpret_cast<ErrorPair>(bits);
    pair[0] = drop;
    return pair;
}

// The choice of a diffused pixel: the level and drop size of the highest threshold the demand
// reaches, none (0, 0) if it reaches none. Chosen by masks, four comparisons side by side and a chain of
// four selections, which is the shortest way from the demand to the drop size that the next pixel's
// demand waits for (a look-up by the thresholds reached takes longer, through a mask move and a load).
// A choice is a pair of lanes {drop size, level}; the thresholds come in pairs of equal lanes.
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
    uint8_t diffusing; // 0 or 1
    // The mode the row started in is not known yet (the row above is still under way) and has not
    // mattered so far: `diffusing` stands for it only once this is false.
    bool modeOpen;
    // A row whose spread runs a pixel behind its demands (stepPixel, Deferred): the current row's
    // cells of columns x and x + 1, and the error and weight set offset of pixel x - 1, not spread yet.
    double own0, next0;
    double pastError;
    uint32_t pastWeights;
};

// How a row runs. A left-to-right row reads its neighbours at x + k; a mirrored right-to-left row is
// its mirror image, reading at x - k where the left-to-right row reads x + k, with the error cells and
// column flags still addressed by column; a right-to-left row by step (serpentineByStep) keeps the
// reads at x + k and addresses the error cells by processing step.
//   R: the sign of every neighbour offset and of the error cursor's movement;
//   Descending: columns from width - 1 down to 0.

// All ones in the bytes of the eight at `at` that equal v.
inline uint64_t equalBytes(const uint8_t *at, uint8_t v) {
    using Bytes8 = uint8_t __attribute__((vector_size(8)));
    Bytes8 bytes;
    std::memcpy(&bytes, at, sizeof bytes);
    const auto equal = bytes == v;
    uint64_t mask;
    std::memcpy(&mask, &equal, sizeof mask);
    return mask;
}

// The tile bytes of a row, written to its level row; `previous` is the input processed before the
// row's first pixel.
template <bool Descending, int R> void describeRow(const HybridRow &row, uint8_t previous, bool modeTests) {
    uint8_t *const tiles = row.levels;
    const int32_t width = row.width;
    const uint8_t *const input = row.input;
    const uint8_t *const *const planes = row.plane->levelPlanes;
    for (int32_t start = 0; start < width; start += row.tileWidth) {
        const uint8_t *in = input + start;
        uint8_t *out = tiles + start;
        const int32_t n = std::min(row.tileWidth, width - start);
        const int32_t base = row.tileBase;
        int32_t c = 0;
        for (; c + 8 <= n; c += 8) {
            // Contone is locally smooth: eight inputs of one or two values, the first and the last,
            // take eight bytes of each value's plane at once.
            const uint8_t a = in[c], b = in[c + 7];
            const uint64_t isA = equalBytes(in + c, a);
            if ((isA | equalBytes(in + c, b)) == ~uint64_t{0}) {
                uint64_t fromA, fromB;
                std::memcpy(&fromA, planes[a] + base + c, sizeof fromA);
                std::memcpy(&fromB, planes[b] + base + c, sizeof fromB);
                const uint64_t levels = (fromA & isA) | (fromB & ~isA);
                std::memcpy(out + c, &levels, sizeof levels);
                continue;
            }
            for (int32_t j = c; j < c + 8; ++j)
                out[j] = planes[in[j]][base + j];
        }
        for (; c < n; ++c)
            out[c] = planes[in[c]][base + c];
    }

    // Sixteen pixels at a time; the row copies and the tile bytes have room for the reads and writes
    // past the row's end.
    using Bytes = uint8_t __attribute__((vector_size(16)));
    auto loadBytes = [](const uint8_t *at) {
        Bytes v;
        std::memcpy(&v, at, sizeof v);
        return v;
    };
    // Masks of bytes: all ones where |a - b| > limit.
    auto differ = [](Bytes a, Bytes b, uint8_t limit) {
        const Bytes above = reinterpret_cast<Bytes>(a > b);
        const Bytes distance = ((a - b) & above) | ((b - a) & ~above);
        return reinterpret_cast<Bytes>(distance > limit);
    };
    const bool vertical = modeTests && row.y > 1;
    const uint8_t switchOver = row.tuning->switchOver;
    constexpr int32_t before = Descending ? 1 : -1; // where the pixel processed before lies
    for (int32_t x = 0; x < width; x += 16) {
        const Bytes d = loadBytes(input + x);
        Bytes t = loadBytes(tiles + x);
        t = (t | reinterpret_cast<Bytes>(t > kTileEscape)) << kTileShift; // levels above 15 read 15
        if (modeTests) {
            Bytes tests = differ(d, loadBytes(input + x + before), 50) & kInputStep;
            if (vertical) tests |= differ(d, loadBytes(row.inputAbove + x + R), 90) & kVerticalEdge;
            const Bytes diffusable = reinterpret_cast<Bytes>(d >= switchOver) & reinterpret_cast<Bytes>(d != 0);
            t |= tests | (reinterpret_cast<Bytes>(tests == 0) & diffusable & kPlainDiffused);
        }
        std::memcpy(tiles + x, &t, sizeof t);
    }
    if (modeTests) {
        const int32_t first = Descending ? width - 1 : 0;
        uint8_t t = tiles[first] & ~kInputStep;
        if (inputsDiffer(previous, input[first], 50)) t = (t | kInputStep) & ~kPlainDiffused;
        tiles[first] = t;
    }
    std::memset(tiles + width, 0, kRowLead); // what the last vectors wrote past the row's end
}

// The largest of the four inputs that decide whether a pixel is light: the pixel itself, the one above
// it and the two after that one.
template <int R> inline uint8_t lightnessInput(const HybridRow &row, int32_t x) {
    const uint8_t *above = row.inputAbove;
    return std::max(std::max(row.input[x], above[x]), std::max(above[x + R], above[x + 2 * R]));
}

// The tile level f after the two suppressions of light drops near drops already written; `p` is the
// pixel's position in the row's own frame (x, or width - 1 - x on a mirrored row). A row by step reads
// its own row where it is not processed yet, at x - 1 and x - 2, where it still reads the inputs.
template <int R, bool ByStep>
[[gnu::noinline]] uint8_t suppressLightDrop(const HybridRow &row, uint8_t f, int32_t x, int32_t p) {
    const HybridTuning &tuning = *row.tuning;
    const uint8_t *out = ByStep ? row.input : row.levels;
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

// The tile level of a pixel whose tile byte holds the escape.
[[gnu::noinline]] uint8_t fullTileLevel(const HybridRow &row, int32_t x) {
    return row.plane->levelPlanes[row.input[x]][row.tileBase + x % row.tileWidth];
}

// The mode tests after an input step of more than 50, at a flagged column or under a vertical input
// edge: seldom met, so kept off the way of the common pixel.
[[gnu::noinline]] bool changeMode(const HybridTuning &tuning, uint8_t &flag, bool diffusing, double e, uint8_t tile) {
    const double *gap = tuning.gapLimits;
    if ((tile & kInputStep) != 0) {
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
    if ((tile & kVerticalEdge) != 0) flag = 1;
    return diffusing;
}

// Starts a run at column x of `row` (the first one in processing order), its cursor at `cells`.
template <class Lanes, int R>
[[gnu::always_inline]] inline void startRun(RowRun<Lanes> &run, double *cells, int32_t x, bool diffusing,
                                            bool modeOpen) {
    run.cursor = cells;
    Lanes::load(run.back2, cells - 8 * R);
    Lanes::load(run.back1, cells - 4 * R);
    Lanes::load(run.own, cells);
    Lanes::load(run.next, cells + 4 * R);
    run.x = x;
    run.diffusing = diffusing;
    run.modeOpen = modeOpen;
}

// Starts a left-to-right run whose spread runs a pixel behind its demands: the spread starts a column
// before the row, in the margin, with an error of 0, which adds +0 to every cell and so changes none.
template <class Lanes>
[[gnu::always_inline]] inline void startDeferredRun(RowRun<Lanes> &run, double *cells, bool diffusing, bool modeOpen) {
    startRun<Lanes, 1>(run, cells - 4, 0, diffusing, modeOpen);
    run.own0 = cells[0];
    run.next0 = cells[4];
    run.pastError = 0.0;
    run.pastWeights = 0;
}

// After the row's last pixel: the columns still held are complete.
template <class Lanes, int R> [[gnu::always_inline]] inline void finishRun(const RowRun<Lanes> &run) {
    Lanes::storeForNextRow(run.cursor - 8 * R, run.back2);
    Lanes::storeForNextRow(run.cursor - 4 * R, run.back1);
    Lanes::storeForNextRow(run.cursor, run.own);
    Lanes::storeForNextRow(run.cursor + 4 * R, run.next);
}

// The level and error of a diffused pixel: the largest drop k (of at most min(maxDrops, 4)) whose
// threshold the demand reaches, which is the first one met testing from the top; a tile drop one size
// above it is kept.
[[gnu::always_inline]] inline void diffuse(const PixelConstants &k, double e, uint8_t tile, uint8_t &level,
                                           double &error) {
    // The choices of the tile level in the high four bits, addressed from the tile byte as it stands.
    static_assert(sizeof k.choices[0] == 4 << kTileShift);
    const auto *choices = reinterpret_cast<const ErrorPair *>(reinterpret_cast<const char *>(k.choices) +
                                                              ((tile & 0xf0u) << 2));
    const ErrorPair choice = choiceReached(e, k.thresholds, choices);
    level = static_cast<uint8_t>(reinterpret_cast<PairMask>(choice)[1]);
    error = e - choice[0];
}

// The weight set at a byte offset into PixelConstants::spread.
[[gnu::always_inline]] inline const double (&weightSet(const PixelConstants &k, uint32_t offset))[5][4] {
    return reinterpret_cast<const SpreadWeights *>(reinterpret_cast<const char *>(k.spread) + offset)->column;
}

// Spreads a pixel's error over the five columns around it, the pixel at the run's cursor. The column
// two steps back is then complete for this row; the one two steps on comes into reach.
template <class Lanes, int R>
[[gnu::always_inline]] inline void spreadError(const PixelConstants &k, RowRun<Lanes> &run, double error,
                                               uint32_t weights) {
    const auto &w = weightSet(k, weights);
    double *const cursor = run.cursor;
    typename Lanes::Cells incoming;
    Lanes::useUpCurrent(run.own);
    Lanes::spread(run.back2, run.back2, error, w[0]);
    Lanes::storeForNextRow(cursor - 8 * R, run.back2);
    Lanes::spread(run.back2, run.back1, error, w[1]);
    Lanes::spread(run.back1, run.own, error, w[2]);
    Lanes::spread(run.own, run.next, error, w[3]);
    Lanes::load(incoming, cursor + 8 * R);
    Lanes::spread(run.next, incoming, error, w[4]);
    run.cursor = cursor + 4 * R;
}

// One pixel of a row, the next in its processing order. With OpenMode, a run whose starting mode is
// open stops before a pixel whose outcome would depend on it (and returns false, nothing changed):
// one that may be diffused whose own demand, input step and column flag leave the mode as it came in.
// Deferred (left-to-right rows only): the demand comes from the current row's cells of the next two
// columns, kept beside the spread (own0, next0: the additions and their order of the spread's lane for
// the current row, which the spread still makes), and the spread over the four rows' cells runs a
// pixel behind, when the error it multiplies is known: the processor then holds fewer operations
// waiting for the chain from demand to error, and overlaps more of the rows beside each other.
template <class Lanes, bool Descending, int R, bool OpenMode = false, bool Deferred = false>
[[gnu::always_inline]] inline bool stepPixel(const PixelConstants &k, const HybridRow &row, RowRun<Lanes> &run) {
    static_assert(!Deferred || (!Descending && R == 1));
    const int32_t x = run.x;
    const uint8_t d = row.input[x];
    const uint8_t tile = row.levels[x];

    // Demand: the ink of the input plus the error carried to this pixel.
    const double e = k.toneCurve[d] + (Deferred ? run.own0 : Lanes::current(run.own));

    uint8_t level;
    double error;
    bool light;
    uint16_t flagsHere; // the column flags of the pixel and the next column in the row's frame
    std::memcpy(&flagsHere, k.columnFlags + (R > 0 ? x : x - 1), sizeof flagsHere);
    // One test for the three: the plain bit of the tile byte kept only in diffusion mode, and no flag.
    const uint32_t plainHere = tile & static_cast<uint32_t>(run.diffusing) << 2;
    static_assert(kPlainDiffused == 1 << 2);
    if (((plainHere ^ kPlainDiffused) | flagsHere) == 0) [[likely]] {
        // The common pixel in diffusion mode: the mode stays, no flag to clear, the input is not 0.
        diffuse(k, e, tile, level, error);
        light = e < k.lightDemand;
    } else {
        uint8_t diffusing = run.diffusing;
        const bool flagged = k.columnFlags[x] != 0;
        if (OpenMode && run.modeOpen) {
            // Each of these sets the mode whatever it was; input 0 stops it after the pixel.
            const bool settled = (e >= k.gap0) | ((tile & kInputStep) != 0) | flagged;
            if (!settled && k.atOrAboveSwitch[d] != 0) return false;
            run.modeOpen = !settled && d != 0;
        }
        diffusing = diffusing | (e >= k.gap0);
        if (((tile & (kInputStep | kVerticalEdge)) != 0) | flagged) [[unlikely]]
            diffusing = changeMode(*row.tuning, k.columnFlags[x], diffusing != 0, e, tile);

        if ((diffusing & k.atOrAboveSwitch[d]) != 0) {
            diffuse(k, e, tile, level, error);
            // A chosen level clears the flag of the next column in the row's frame. Past the row's end
            // that is a spare byte which is never read, so the position need not be tested. The flag is
            // seldom set: a store only where it is keeps the next pixel's two-flag load from waiting for
            // a one-byte store.
            if (level != 0 && k.columnFlags[x + R] != 0) k.columnFlags[x + R] = 0;
        } else {
            uint8_t f = tile >> kTileShift;
            if (f == kTileEscape) [[unlikely]]
                f = fullTileLevel(row, x);
            constexpr bool byStep = Descending && R > 0;
            level = f != 0 ? suppressLightDrop<R, byStep>(row, f, x, R > 0 ? x : row.width - 1 - x) : 0;
            error = level != 0 ? -e : e;
        }
        // Input 0 stops diffusing and takes set s; light demand takes set s + 3.
        light = e < k.lightBelow[d];
        run.diffusing = diffusing & k.nonZero[d];
    }
    // The light weight sets lie three sets after the plain ones.
    constexpr uint32_t kLightSets = 3 * sizeof(SpreadWeights);
    const uint32_t plainWeights = row.weights[x];
    const uint32_t weights = plainWeights + (light ? kLightSets : 0);

    if constexpr (Deferred) {
        // The current row's cells of the next two columns; column x + 2 holds what the rows above
        // left, the spread not having reached it. Both candidate sets' weights are read before the
        // light test decides, which then only picks.
        const auto &plain = weightSet(k, plainWeights);
        const auto &lightSet = weightSet(k, plainWeights + kLightSets);
        const double w3 = light ? lightSet[3][0] : plain[3][0];
        const double w4 = light ? lightSet[4][0] : plain[4][0];
        run.own0 = run.next0 + error * w3;
        run.next0 = row.cells[4 * (x + 2)] + error * w4;
        spreadError<Lanes, R>(k, run, run.pastError, run.pastWeights);
        run.pastError = error;
        run.pastWeights = weights;
    } else {
        spreadError<Lanes, R>(k, run, error, weights);
    }

    row.levels[x] = level;
    run.x = Descending ? x - 1 : x + 1;
    return true;
}

// The spread of a deferred row's last pixel, once its demands are all met.
template <class Lanes> [[gnu::always_inline]] inline void flushDeferred(const PixelConstants &k, RowRun<Lanes> &run) {
    spreadError<Lanes, 1>(k, run, run.pastError, run.pastWeights);
}

// A whole row on its own, in its processing order.
template <class Lanes, bool Descending, int R>
[[gnu::always_inline]] inline void screenRow(const PixelConstants &k, const HybridRow &row, HybridMode &mode) {
    double *cells = row.cells;
    if (Descending && R < 0) cells += 4 * (row.width - 1);
    RowRun<Lanes> run;
    startRun<Lanes, R>(run, cells, Descending ? row.width - 1 : 0, mode.diffusing, false);
    const int32_t end = Descending ? -1 : row.width;
    while (run.x != end)
        stepPixel<Lanes, Descending, R>(k, row, run);
    finishRun<Lanes, R>(run);
    mode = HybridMode{run.diffusing != 0, row.input[Descending ? 0 : row.width - 1],
                      static_cast<uint16_t>(row.selector + row.width)};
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

// The byte offset of weight set s in a table of the sets for every selector entry (s is its lowest two
// bits).
const std::array<uint16_t, kWeightSelectorSize> &weightSetOffsets() {
    static const std::array<uint16_t, kWeightSelectorSize> table = [] {
        std::array<uint16_t, kWeightSelectorSize> offsets{};
        for (uint32_t i = 0; i < kWeightSelectorSize; ++i)
            offsets[i] = static_cast<uint16_t>((weightSelector()[i] & 3u) * sizeof(SpreadWeights));
        return offsets;
    }();
    return table;
}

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

// Where the error cells start: a column's four cells (32 bytes) never straddle two cache lines.
constexpr size_t kCellAlignment = 64;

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
    // four); the weight set offsets of the two rows under way.
    const size_t pitch = rowPitch(job.width);
    TracedPtr<double> errors = makeTracedZeroed<double>(4 * pitch * sizeof(double) + kCellAlignment);
    if (!errors) return TesseraErrNoMemory;
    TracedPtr<uint8_t> bytes = makeTracedZeroed<uint8_t>(8 * pitch);
    if (!bytes) return TesseraErrNoMemory;
    TracedPtr<uint16_t> weights = makeTraced<uint16_t>(2 * static_cast<size_t>(job.width) * sizeof(uint16_t));
    if (!weights) return TesseraErrNoMemory;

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
    for (size_t k = 0; k < 2; ++k)
        page.weightRows[k] = weights.get() + k * static_cast<size_t>(job.width);
    // The cells of every column in one cache line: the cells of a column that straddled two lines would
    // be loaded and stored in two parts, every other column.
    const auto address = reinterpret_cast<uintptr_t>(errors.get());
    page.cells = errors.get() + (kCellAlignment - address % kCellAlignment) % kCellAlignment / sizeof(double);
    page.errors = std::move(errors);
    page.bytes = std::move(bytes);
    page.weights = std::move(weights);
    return TesseraOk;
}

namespace {

// Asks for the cache lines of the tile levels that row y will read, given its input, while the rows
// before it are screened: a row's tile levels lie in one stretch of the level plane block that the
// row above did not read, and the lines come one value's tile row at a time.
void prefetchTileLevels(const PlanePart &plane, const uint8_t *input, size_t width, uint64_t y) {
    const size_t base = static_cast<size_t>(y % static_cast<uint64_t>(plane.tileHeight)) *
                        static_cast<size_t>(plane.tileStride);
    const size_t tileWidth = static_cast<size_t>(plane.tileWidth);
    size_t column = 0;
    for (size_t x = 0; x < width; x += 8) {
        __builtin_prefetch(plane.levelPlanes[input[x]] + base + column);
        column += 8;
        while (column >= tileWidth)
            column -= tileWidth;
    }
}

// The weight set offsets of a row's columns from the selector position of its first step on; a
// right-to-left row takes its first step at its last column.
void fillRowWeights(uint16_t *weights, size_t width, uint16_t selector, bool descending) {
    const uint16_t *const offsets = weightSetOffsets().data();
    if (descending) {
        for (size_t step = 0; step < width; ++step)
            weights[width - 1 - step] = offsets[static_cast<uint16_t>(selector + step)];
        return;
    }
    size_t at = selector;
    for (size_t x = 0; x < width;) {
        const size_t n = std::min(width - x, kWeightSelectorSize - at);
        std::memcpy(weights + x, offsets + at, n * sizeof *weights);
        x += n;
        at = 0;
    }
}

// Row y of the page, row i of the band: its input copied into the page and described, the rows above
// it and its tile row. The page's row copies are taken by row number, inputs of three rows, levels of
// four: with two rows under way, the lower one and the two above each of them.
// `previous` is the input processed before the row's first pixel.
// `selector` is the weight selector position of its first processing step.
template <bool Descending, int R>
HybridRow beginRow(HybridPage &page, const ScreeningJob &job, uint64_t i, uint8_t previous, uint16_t selector) {
    const PlanePart &plane = *page.plane;
    const size_t width = static_cast<size_t>(page.width);
    const uint64_t y = page.row + i;
    std::memcpy(page.inputRows[y % 3], job.input + i * job.stride, width);
    HybridRow row{};
    row.tuning = &page.tuning;
    row.plane = &plane;
    row.input = page.inputRows[y % 3];
    row.inputAbove = page.inputRows[(y + 2) % 3];
    row.levels = page.levelRows[y % 4];
    row.levelsAbove = page.levelRows[(y + 3) % 4];
    row.levelsTwoAbove = page.levelRows[(y + 2) % 4];
    uint16_t *const weights = page.weightRows[y % 2];
    fillRowWeights(weights, width, selector, Descending);
    row.weights = weights;
    row.selector = selector;
    row.cells = page.cells + 4 * kRowLead;
    row.y = y;
    row.width = static_cast<int32_t>(width);
    row.tileBase = static_cast<int32_t>(y % static_cast<uint64_t>(plane.tileHeight)) * plane.tileStride;
    row.tileWidth = plane.tileWidth;
    describeRow<Descending, R>(row, previous, page.tuning.switchOver != 0);
    if (i + 1 < job.height) prefetchTileLevels(plane, job.input + (i + 1) * job.stride, width, y + 1);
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
        const bool rightToLeft = page.serpentine && ((page.row + i) & 1) != 0;
        if (!rightToLeft) {
            const HybridRow row = beginRow<false, 1>(page, job, i, mode.previousInput, mode.selectorIndex);
            screenRow<Lanes, false, 1>(k, row, mode);
            endRow(page, job, i, row);
        } else if (!page.serpentineByStep) {
            const HybridRow row = beginRow<true, -1>(page, job, i, mode.previousInput, mode.selectorIndex);
            screenRow<Lanes, true, -1>(k, row, mode);
            endRow(page, job, i, row);
        } else {
            const HybridRow row = beginRow<true, 1>(page, job, i, mode.previousInput, mode.selectorIndex);
            screenRow<Lanes, true, 1>(k, row, mode);
            endRow(page, job, i, row);
        }
    }
}

// How far a row runs behind the row above it when both are under way. The lower row's pixel at column
// x reads what the upper row writes at columns up to x + 5 and nothing beyond:
//   error cells: its demand takes column x + 2's cell as the rows above left it, which the upper row
//     stores once it has spread its pixel x + 4 (a pixel spreads to two columns either side), at its
//     pixel x + 5 (the spread runs a pixel behind); the lower row's own spread, a pixel behind, loads
//     column x + 1;
//   column flags: it reads and writes the flags of x and x + 1, which the upper row touches at its
//     pixels up to x + 1;
//   levels of the row above: the suppressions read them up to x + 2; the vertical flag rule and the
//     suppressions read inputs of the row above, copied before either row starts.
// The rows two and more above are complete, the tile row and the selector position are the row's own,
// and the input step test at its first pixel compares with the upper row's last input. So once the
// upper row's pixel x + 5 is done, every value the lower row's pixel x computes is the one it computes
// in row order - except for the mode the lower row starts in, which the upper row's last pixel
// decides. Until that is known the lower row runs on only while its pixels do not depend on it
// (RowRun::modeOpen), and otherwise waits for the upper row's end.
constexpr int32_t kLag = 5;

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
        HybridRow upperRow = beginRow<false, 1>(page, job, i, mode.previousInput, mode.selectorIndex);
        uint64_t upperIndex = i++;
        RowRun<Lanes> upper;
        startDeferredRun(upper, upperRow.cells, mode.diffusing, false);
        for (;;) {
            // The upper row alone until the next row may start behind it.
            const int32_t alone = i < job.height ? std::min(kLag, width) : width;
            while (upper.x < alone)
                stepPixel<Lanes, false, 1, false, true>(k, upperRow, upper);
            if (upper.x == width) {
                flushDeferred(k, upper);
                finishRun<Lanes, 1>(upper);
                endRow(page, job, upperIndex, upperRow);
                mode = HybridMode{upper.diffusing != 0, upperRow.input[width - 1],
                                  static_cast<uint16_t>(upperRow.selector + width)};
                break;
            }

            const HybridRow lowerRow = beginRow<false, 1>(page, job, i, upperRow.input[width - 1],
                                                          static_cast<uint16_t>(upperRow.selector + width));
            const uint64_t lowerIndex = i++;
            RowRun<Lanes> lower;
            startDeferredRun(lower, lowerRow.cells, false, page.tuning.switchOver != 0);
            ++page.rowsOverlapped;
            bool waiting = false;
            while (lower.modeOpen && upper.x < width) {
                stepPixel<Lanes, false, 1, false, true>(k, upperRow, upper);
                if (!stepPixel<Lanes, false, 1, true, true>(k, lowerRow, lower)) {
                    waiting = true;
                    break;
                }
            }
            if (waiting) {
                ++page.rowsWaited;
                while (upper.x < width)
                    stepPixel<Lanes, false, 1, false, true>(k, upperRow, upper);
            } else if (upper.x - lower.x == kLag) {
                // The common case, the lower row just kLag columns behind: its column and cell cursor
                // follow from the upper row's (the rows share the error cells), so that one count
                // serves both.
                while (upper.x < width) {
                    lower.x = upper.x - kLag;
                    lower.cursor = upper.cursor - 4 * kLag;
                    stepPixel<Lanes, false, 1, false, true>(k, upperRow, upper);
                    stepPixel<Lanes, false, 1, false, true>(k, lowerRow, lower);
                }
            } else {
                while (upper.x < width) {
                    stepPixel<Lanes, false, 1, false, true>(k, upperRow, upper);
                    stepPixel<Lanes, false, 1, false, true>(k, lowerRow, lower);
                }
            }
            flushDeferred(k, upper);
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

// The pixel loop's tables for the page's channel.
void fillPixelConstants(PixelConstants &k, const HybridPage &page) {
    const PlanePart &plane = *page.plane;
    const HybridTuning &tuning = page.tuning;
    const double minusInfinity = -std::numeric_limits<double>::infinity();
    for (int v = 0; v < 256; ++v) {
        k.toneCurve[v] = plane.toneCurve[v];
        k.lightBelow[v] = v == 0 ? minusInfinity : plane.toneCurve[8];
        k.atOrAboveSwitch[v] = v >= tuning.switchOver;
        k.nonZero[v] = v != 0;
    }
    for (uint32_t tile = 0; tile < 16; ++tile) {
        const uint32_t byTile = std::min<uint32_t>(tile, 5);
        for (int level = 0; level < 4; ++level)
            k.choices[tile][level] = choicePair(tuning.dropByHighest[byTile][level], tuning.levelByHighest[byTile][level]);
    }
    for (int level = 0; level < 4; ++level)
        k.thresholds[level] = ErrorPair{tuning.reachThresholds[level], tuning.reachThresholds[level]};
    k.gap0 = tuning.switchOver != 0 ? tuning.gapLimits[0] : std::numeric_limits<double>::quiet_NaN();
    k.lightDemand = plane.toneCurve[8];
    k.columnFlags = page.columnFlags;
    std::copy(kSpreadWeights.begin(), kSpreadWeights.end(), k.spread);
}

template <class Lanes> [[gnu::always_inline]] inline void screenBandRows(HybridPage &page, const ScreeningJob &job) {
    PixelConstants k;
    fillPixelConstants(k, page);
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
