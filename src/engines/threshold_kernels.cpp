// The four threshold kernels, with the calibrated input and the web-table row they share. A kernel
// screens one run of a row; runs never cross the prepared tile's right edge, so tile values are walked
// with a plain pointer from tile column 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <utility>

#include "engines/engine_cache.h"
#include "engines/level_decision.h"
#include "engines/screening_job.h"
#include "engines/threshold_engine.h"
#include "engines/vector_lanes.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

template <typename Element> const Element *tileRow(const ScreeningJob &job, uint64_t y) {
    const PreparedTile &tile = *job.tileEntry;
    return static_cast<const Element *>(tile.values) + (y % tile.height) * tile.width;
}

int64_t floorHalf(int64_t value) { return value >= 0 ? value / 2 : -((-value + 1) / 2); }

// Writes level(k) for the pixels k of a run in blocks of 16 through a local buffer. The output may be
// the very input being read; with the block local, the compiler is free to vectorise the block.
template <typename Level> inline void writeLevels(uint8_t *out, uint32_t n, Level level) {
    constexpr size_t kBlock = 16;
    size_t k = 0;
    for (; k + kBlock <= n; k += kBlock) {
        uint8_t block[kBlock];
        for (size_t i = 0; i < kBlock; ++i)
            block[i] = level(k + i);
        std::memcpy(out + k, block, kBlock);
    }
    for (; k < n; ++k)
        out[k] = level(k);
}

// Binary channels without calibration: one byte compare per pixel.
void compareKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const uint8_t *tile = tileRow<uint8_t>(job, y);
    writeLevels(out, n, [&](size_t k) -> uint8_t { return in[k] > tile[k] ? 1 : 0; });
}

// 8-bit input, uncalibrated or through a calibration table: one level-table lookup per pixel.
void tableKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const uint16_t *tile = tileRow<uint16_t>(job, y);
    const uint8_t *levels = job.levelTable->levels;
    // A lookup is a handful of instructions; unrolled, the loop's own counting no longer adds a fifth
    // to them (the same holds for the web table kernel's loops).
#pragma GCC unroll 8
    for (uint32_t k = 0; k < n; ++k)
        out[k] = levels[size_t{in[k]} * 1024 + tile[k]];
}

// The web rows of a run of n pixels from (x, y), in pieces: stepping(first, m, column) for a piece
// of m pixels from pixel `first` that steps one web row per pixel, `column` pointing at the piece's
// first web row in the web table by value (its j-th pixel, on row i + j, finds the entry for input v at
// column[v * webRows + j], next to those of its neighbours when their inputs are equal);
// constant(first, m, web) for a piece on the one web row `web` (256 entries). Where the screenset's
// nozzles do not run along X the whole run is one constant piece.
template <typename Stepping, typename Constant>
[[gnu::always_inline]] inline void forEachWebPiece(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n,
                                                   Stepping stepping, Constant constant) {
    const uint16_t *webTable = job.channelEntry->threshold.webTable;
    int32_t run = static_cast<int32_t>(n);
    uint32_t row = webRowIndexFor(job, x, y, &run);
    if (!job.screenset->nozzlesInXDim) {
        constant(0u, n, webTable + size_t{row} * 256);
        return;
    }
    const uint16_t *byValue = job.levelTable->webByValue;
    uint32_t done = 0;
    for (;;) {
        if (run > 0) {
            const auto m = static_cast<uint32_t>(run);
            stepping(done, m, byValue + row);
            done += m;
        } else {
            const uint32_t m = run == 0 ? n - done : static_cast<uint32_t>(-run);
            constant(done, m, webTable + size_t{row} * 256);
            done += m;
        }
        if (done >= n) return;
        run = static_cast<int32_t>(n - done);
        row = webRowIndexFor(job, x + done, y, &run);
    }
}

// 8-bit input through per-nozzle web tables: the level-table row is the pixel's web value.
void webTableKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const uint16_t *tile = tileRow<uint16_t>(job, y);
    const uint8_t *levels = job.levelTable->levels;
    // Pixels first .. first + m - 1 of the run; webValue(j, v) is the web value of the piece's pixel j
    // for input v.
    auto screenPiece = [&](uint32_t first, uint32_t m, auto webValue) {
        const uint8_t *pieceIn = in + first;
        const uint16_t *pieceTile = tile + first;
        uint8_t *pieceOut = out + first;
#pragma GCC unroll 8
        for (uint32_t j = 0; j < m; ++j)
            pieceOut[j] = levels[uint32_t{webValue(j, pieceIn[j])} * 1024u + pieceTile[j]];
    };
    const size_t webRows = job.levelTable->webRows;
    forEachWebPiece(
        job, x, y, n,
        [&](uint32_t first, uint32_t m, const uint16_t *column) {
            screenPiece(first, m, [&](uint32_t j, uint8_t v) { return column[size_t{v} * webRows + j]; });
        },
        [&](uint32_t first, uint32_t m, const uint16_t *web) {
            screenPiece(first, m, [&](uint32_t, uint8_t v) { return web[v]; });
        });
}

// Levels in breakpoint form: level = the number of k in 1..K with v > B_k, for the row values v of n
// pixels and the plane run of each k (planeStride elements apart), N pixels at a time. The last,
// partial group reads whole vectors from the values' local copy and from the plane's padding. K is
// a constant of each variant, so that the compares follow each other without a loop between them.
template <int N, uint32_t K, typename Element>
[[gnu::always_inline]] inline void countBreakpoints(const Element *values, const Element *plane, size_t planeStride,
                                                    uint32_t n, uint8_t *out) {
    typedef Element Values __attribute__((vector_size(N * sizeof(Element))));
    typedef uint8_t Levels __attribute__((vector_size(N)));
    // Vectors pass by reference (see vector_lanes.h).
    auto levelsOf = [&](const Values &v, uint32_t at, Levels &result) {
        Values level = {};
        for (uint32_t k = 0; k < K; ++k) {
            Values breakpoints;
            std::memcpy(&breakpoints, plane + k * planeStride + at, sizeof breakpoints);
            level -= static_cast<Values>(v > breakpoints);
        }
        result = __builtin_convertvector(level, Levels);
    };
    uint32_t k = 0;
    for (; k + N <= n; k += N) {
        Values v;
        std::memcpy(&v, values + k, sizeof v);
        Levels level;
        levelsOf(v, k, level);
        std::memcpy(out + k, &level, N);
    }
    if (k == n) return;
    Values v = {};
    std::memcpy(&v, values + k, (n - k) * sizeof(Element));
    Levels level;
    levelsOf(v, k, level);
    std::memcpy(out + k, &level, n - k);
}

// The variants by level count 1..kMaxBreakpointLevels: 16-byte vectors in the baseline, 32-byte ones
// with AVX2.
template <typename Element> using CountLevels = void (*)(const Element *, const Element *, size_t, uint32_t, uint8_t *);
template <typename Element, uint32_t K>
void countBaseline(const Element *values, const Element *plane, size_t planeStride, uint32_t n, uint8_t *out) {
    countBreakpoints<16 / sizeof(Element), K>(values, plane, planeStride, n, out);
}
template <typename Element, uint32_t K>
TESSERA_AVX2 void countAvx2(const Element *values, const Element *plane, size_t planeStride, uint32_t n, uint8_t *out) {
    countBreakpoints<32 / sizeof(Element), K>(values, plane, planeStride, n, out);
}
template <typename Element, size_t... K>
constexpr std::array<CountLevels<Element>, sizeof...(K)> countVariants(bool avx2, std::index_sequence<K...>) {
    return avx2 ? std::array<CountLevels<Element>, sizeof...(K)>{countAvx2<Element, K + 1>...}
                : std::array<CountLevels<Element>, sizeof...(K)>{countBaseline<Element, K + 1>...};
}
template <typename Element>
constexpr std::array<CountLevels<Element>, kMaxBreakpointLevels>
    countBaselines = countVariants<Element>(false, std::make_index_sequence<kMaxBreakpointLevels>());
template <typename Element>
constexpr std::array<CountLevels<Element>, kMaxBreakpointLevels>
    countAvx2s = countVariants<Element>(true, std::make_index_sequence<kMaxBreakpointLevels>());

// The count for the plane's level count in this thread's variant.
template <typename Element> CountLevels<Element> countFor(const BreakpointPlane &plane) {
    return (avx2Lanes() ? countAvx2s<Element> : countBaselines<Element>)[plane.levels - 1];
}

// The plane runs of tile row y.
template <typename Element> const Element *breakpointRow(const ScreeningJob &job, uint64_t y) {
    const BreakpointPlane &plane = *job.breakpoints;
    const size_t tileRow = y % job.tileEntry->height;
    return static_cast<const Element *>(plane.values) + tileRow * plane.levels * plane.rowStride;
}

// The table kernel in breakpoint form: the input bytes are the row values.
void breakpointTableKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const BreakpointPlane &plane = *job.breakpoints;
    countFor<uint8_t>(plane)(in, breakpointRow<uint8_t>(job, y), plane.rowStride, n, out);
}

// Contone is locally flat: eight equal inputs (a word equal to itself turned by one byte) take one
// web value, or in the web table by value eight neighbouring ones, at once. On a page ramp this saves
// a fifth to a quarter of the kernel's time; on grain without such runs the test costs next to
// nothing, and only flat runs of unforeseeable length (a few pixels each) lose by the test's
// mispredictions.
constexpr uint64_t kFourShorts = 0x0001000100010001u;
bool eightEqual(uint64_t inputs) { return inputs == std::rotr(inputs, 8); }

// The web values of m pixels that all take one web row. The inputs are read eight to a word: one load
// per pixel beside the table's bounds this loop (a tenth slower).
void webValuesOfRow(const uint8_t *in, const uint16_t *web, uint32_t m, int16_t *w) {
    const uint8_t *const end = in + m;
    for (; in + 8 <= end; in += 8, w += 8) {
        uint64_t inputs;
        std::memcpy(&inputs, in, 8);
        if (eightEqual(inputs)) {
            const uint64_t four = web[inputs & 0xff] * kFourShorts;
            std::memcpy(w, &four, 8);
            std::memcpy(w + 4, &four, 8);
            continue;
        }
#pragma GCC unroll 8
        for (uint32_t i = 0; i < 8; ++i)
            w[i] = static_cast<int16_t>(web[(inputs >> (8 * i)) & 0xff]);
    }
    for (; in < end; ++in, ++w)
        *w = static_cast<int16_t>(web[*in]);
}

// The web values of m pixels that step one web row per pixel, from the column of the first pixel's
// row in the web table by value: eight equal inputs read eight consecutive entries. Otherwise the
// inputs are read one by one: beside the multiplication, the shifts that take them from the word cost
// a tenth more than the loads (and a table of the products in place of the multiplication a third).
void webValuesByValue(const uint8_t *in, const uint16_t *column, size_t webRows, uint32_t m, int16_t *w) {
    const uint8_t *const end = in + m;
    for (; in + 8 <= end; in += 8, column += 8, w += 8) {
        uint64_t inputs;
        std::memcpy(&inputs, in, 8);
        if (eightEqual(inputs)) {
            std::memcpy(w, column + (inputs & 0xff) * webRows, 16);
            continue;
        }
#pragma GCC unroll 8
        for (uint32_t i = 0; i < 8; ++i)
            w[i] = static_cast<int16_t>(column[size_t{in[i]} * webRows + i]);
    }
    for (; in < end; ++in, ++column, ++w)
        *w = static_cast<int16_t>(column[size_t{*in} * webRows]);
}

// The web table kernel in breakpoint form: the web values of each block of pixels, read as the
// table kernel reads them, are the row values.
void breakpointWebKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const uint8_t *in = job.input + y * job.stride + x;
    uint8_t *out = job.output + y * job.stride + x;
    const BreakpointPlane &plane = *job.breakpoints;
    const int16_t *breakpoints = breakpointRow<int16_t>(job, y);
    const CountLevels<int16_t> count = countFor<int16_t>(plane);

    // A block's web values are counted once the next block's are read: vector loads of values just
    // stored one by one would wait for those stores to reach the cache (a third of the time).
    constexpr uint32_t kBlock = 128;
    int16_t w[2][kBlock];
    uint32_t nextBuffer = 0;
    uint32_t pendingFirst = 0;
    uint32_t pendingPixels = 0;
    auto countPending = [&] {
        if (pendingPixels == 0) return;
        count(w[nextBuffer ^ 1], breakpoints + pendingFirst, plane.rowStride, pendingPixels, out + pendingFirst);
    };
    // Pixels first .. first + m - 1 of the run; webValues(j, count, w) gives the web values of the
    // piece's pixels j .. j + count - 1.
    auto screenPiece = [&](uint32_t first, uint32_t m, auto webValues) {
        for (uint32_t j = 0; j < m; j += kBlock) {
            const uint32_t blockPixels = std::min(kBlock, m - j);
            webValues(j, blockPixels, w[nextBuffer]);
            countPending();
            nextBuffer ^= 1;
            pendingFirst = first + j;
            pendingPixels = blockPixels;
        }
    };

    const size_t webRows = job.levelTable->webRows;
    forEachWebPiece(
        job, x, y, n,
        [&](uint32_t first, uint32_t m, const uint16_t *column) {
            screenPiece(first, m, [&](uint32_t j, uint32_t count, int16_t *values) {
                webValuesByValue(in + first + j, column + j, webRows, count, values);
            });
        },
        [&](uint32_t first, uint32_t m, const uint16_t *web) {
            screenPiece(first, m, [&](uint32_t j, uint32_t count, int16_t *values) {
                webValuesOfRow(in + first + j, web, count, values);
            });
        });
    countPending();
}

// The pixel values of m 16-bit samples and their calibrated inputs v / 65535 (no calibration applies
// to 16-bit rasters), N samples at a time.
template <int N> [[gnu::always_inline]] inline void readWide(const uint8_t *in, uint32_t m, int32_t *v, float *f) {
    using Ints = typename Lanes<N>::Ints;
    using Floats = typename Lanes<N>::Floats;
    uint32_t k = 0;
    for (; k + N <= m; k += N) {
        typename Lanes<N>::Shorts samples;
        std::memcpy(&samples, in + 2 * k, sizeof samples);
        const Ints values = __builtin_convertvector(samples, Ints);
        const Floats fractions = __builtin_convertvector(values, Floats) / 65535.0f;
        std::memcpy(v + k, &values, sizeof values);
        std::memcpy(f + k, &fractions, sizeof fractions);
    }
    for (; k < m; ++k) {
        uint16_t sample;
        std::memcpy(&sample, in + 2 * k, 2);
        v[k] = sample;
        f[k] = static_cast<float>(sample) / 65535.0f;
    }
}

// Writes the 16-bit levels of m pixels: 0 for input 0, fullLevel for input fullInput (when that is not
// 0), else the decided level.
template <int N>
[[gnu::always_inline]] inline void writeWide(const int32_t *v, const uint8_t *level, uint32_t m, int32_t fullInput,
                                             int32_t fullLevel, uint8_t *out) {
    using Ints = typename Lanes<N>::Ints;
    typedef uint8_t Bytes __attribute__((vector_size(N)));
    uint32_t k = 0;
    for (; k + N <= m; k += N) {
        Ints values;
        Bytes decidedBytes;
        std::memcpy(&values, v + k, sizeof values);
        std::memcpy(&decidedBytes, level + k, sizeof decidedBytes);
        const Ints decided = __builtin_convertvector(decidedBytes, Ints);
        const Ints full = values == fullInput;
        const Ints levels = ~(values == 0) & ((full & fullLevel) | (~full & decided));
        const typename Lanes<N>::Shorts samples = __builtin_convertvector(levels, typename Lanes<N>::Shorts);
        std::memcpy(out + 2 * k, &samples, sizeof samples);
    }
    for (; k < m; ++k) {
        const auto sample = static_cast<uint16_t>(v[k] == 0 ? 0 : v[k] == fullInput ? fullLevel : level[k]);
        std::memcpy(out + 2 * k, &sample, 2);
    }
}

void readWideBaseline(const uint8_t *in, uint32_t m, int32_t *v, float *f) { readWide<4>(in, m, v, f); }
TESSERA_AVX2 void readWideAvx2(const uint8_t *in, uint32_t m, int32_t *v, float *f) { readWide<8>(in, m, v, f); }
void writeWideBaseline(const int32_t *v, const uint8_t *level, uint32_t m, int32_t fullInput, int32_t fullLevel,
                       uint8_t *out) {
    writeWide<4>(v, level, m, fullInput, fullLevel, out);
}
TESSERA_AVX2 void writeWideAvx2(const int32_t *v, const uint8_t *level, uint32_t m, int32_t fullInput,
                                int32_t fullLevel, uint8_t *out) {
    writeWide<8>(v, level, m, fullInput, fullLevel, out);
}

// 16-bit rasters and channels with a failed nozzle: the full decision per pixel. The run is taken in
// blocks: the block's pixel values, calibrated inputs and threshold fractions are gathered first, so
// that the level decision runs over the whole block in vector lanes.
void generalKernel(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n) {
    const ChannelEntry &channel = *job.channelEntry;
    const ThresholdPart &part = channel.threshold;
    const bool wide = job.bitsPerPixel != 8;
    // 16-bit rows lie stride / 2 samples apart.
    const uint64_t rowBytes = wide ? (job.stride & ~uint64_t{1}) : job.stride;
    const uint64_t pixelBytes = wide ? 2 : 1;
    const uint16_t *tile = tileRow<uint16_t>(job, y);
    const float *fractions = thresholdFractions();
    const bool avx2 = avx2Lanes();
    // Input 0 prints nothing, and with black100 a full input prints the top level.
    const bool black100 = job.screenset->black100;
    const int32_t fullInput = !black100 ? 0 : wide ? 65535 : 255;
    const int32_t fullLevel = black100 ? channel.maxDrops : 0;

    // Only the first failed nozzle is compensated: its row prints nothing, and the two rows on either
    // side take over a quarter of its ink each. 64-bit arithmetic keeps F - 2 .. F + 2 exact.
    bool failedRow = false;
    bool neighbourRow = false;
    uint64_t failedY = 0;
    if (part.failedNozzleCount > 0) {
        const int64_t failed = part.failedNozzles[0];
        const int64_t distance = static_cast<int64_t>(y) - failed;
        failedRow = distance == 0;
        neighbourRow = distance != 0 && distance >= -2 && distance <= 2 && failed >= 0 &&
                       static_cast<uint64_t>(failed) < job.height;
        failedY = static_cast<uint64_t>(failed);
    }

    constexpr uint32_t kBlock = 64;
    int32_t v[kBlock];
    float f[kBlock];
    float g[kBlock];
    uint8_t level[kBlock];
    for (uint32_t first = 0; first < n; first += kBlock) {
        const uint32_t m = std::min(kBlock, n - first);
        const uint64_t column = x + first;
        const uint8_t *in = job.input + y * rowBytes + column * pixelBytes;
        if (!wide) {
            for (uint32_t k = 0; k < m; ++k) {
                v[k] = in[k];
                f[k] = calibratedInput(job, in[k], column + k, y);
            }
        } else if (avx2) {
            readWideAvx2(in, m, v, f);
        } else {
            readWideBaseline(in, m, v, f);
        }
        if (failedRow) {
            std::fill(f, f + m, 0.0f);
        } else if (neighbourRow) {
            const uint8_t *failedIn = job.input + failedY * rowBytes + column * pixelBytes;
            for (uint32_t k = 0; k < m; ++k) {
                uint16_t w = failedIn[k];
                if (wide) std::memcpy(&w, failedIn + 2 * k, 2);
                f[k] = std::min(f[k] + calibratedInput(job, w, column + k, y) / 4.0f, 1.0f);
            }
        }
        for (uint32_t k = 0; k < m; ++k)
            g[k] = fractions[tile[first + k]];
        levelsFor(channel, f, g, level, m);

        uint8_t *out = job.output + y * rowBytes + column * pixelBytes;
        if (!wide) {
            for (uint32_t k = 0; k < m; ++k)
                out[k] = static_cast<uint8_t>(v[k] == 0 ? 0 : v[k] == fullInput ? fullLevel : level[k]);
        } else if (avx2) {
            writeWideAvx2(v, level, m, fullInput, fullLevel, out);
        } else {
            writeWideBaseline(v, level, m, fullInput, fullLevel, out);
        }
    }
}

} // namespace

const ThresholdKernel thresholdKernels[4] = {compareKernel, tableKernel, webTableKernel, generalKernel};
const ThresholdKernel breakpointKernels[2] = {breakpointTableKernel, breakpointWebKernel};

float calibratedInput(const ScreeningJob &job, uint32_t v, uint64_t x, uint64_t y) {
    if (job.bitsPerPixel != 8) return static_cast<float>(v) / 65535.0f;
    const ThresholdPart &part = job.channelEntry->threshold;
    switch (part.calibrationKind) {
    case CalibrationKindTable: return part.calibrationTable[v];
    case CalibrationKindWeb:
        return static_cast<float>(webRowFor(job, x, y, nullptr)[v]) /
               static_cast<float>(job.screenset->calibrationScale);
    default: return static_cast<float>(v) / 255.0f;
    }
}

const uint16_t *webRowFor(const ScreeningJob &job, uint64_t x, uint64_t y, int32_t *run) {
    return job.channelEntry->threshold.webTable + size_t{webRowIndexFor(job, x, y, run)} * 256;
}

uint32_t webRowIndexFor(const ScreeningJob &job, uint64_t x, uint64_t y, int32_t *run) {
    const Screenset &screenset = *job.screenset;
    const ScreenOptions &options = *job.options;
    const ThresholdPart &part = job.channelEntry->threshold;
    const int64_t rows = part.webRowCount;

    // Nozzle positions follow the columns when the screenset's reading and the request's differ.
    const bool alongColumns = screenset.nozzlesInXDim != (options.nozzlesInXDim != 0);
    const auto length = static_cast<int64_t>(alongColumns ? job.width : job.height);
    const auto coordinate = static_cast<int64_t>(alongColumns ? x : y);

    // 64-bit arithmetic: no base or index overflows whatever the offset and sizes.
    const int64_t offset = static_cast<int32_t>(options.nozzleOffset);
    int64_t base;
    switch (options.nozzleAlign) {
    case 1: base = floorHalf(rows - length); break;
    case 2: base = rows - length - offset; break;
    default: base = offset; break;
    }

    int64_t row = base + coordinate;
    if (row < 0) {
        row = 0;
    } else if (row >= rows) {
        if (screenset.tileCalibration) {
            row %= rows;
        } else {
            row = rows - 1;
            if (run) *run = 0;
        }
    }

    if (screenset.nozzlesInXDim && run) {
        if (*run > rows - row) *run = static_cast<int32_t>(rows - row);
        const int64_t columnBase = base + static_cast<int64_t>(x);
        if (columnBase < 0) *run = *run + columnBase > 0 ? static_cast<int32_t>(columnBase) : -*run;
    }
    return static_cast<uint32_t>(row);
}

} // namespace tessera
