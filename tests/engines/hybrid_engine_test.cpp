// HYBRA engine: on in-memory plane channels the constant tables, the switch-over to diffusion, the
// suppressions, blank leading rows, the three row rules, output independent of the stride, a
// byte-for-byte comparison with a deliberately plain second implementation, and pages screened in
// bands; through TesseraScreen on plane bin files the same comparison, repeatability across requests
// and host threads, and channels refused before screening.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "engines/hybrid_engine.h"
#include "engines/screening_job.h"
#include "frame/context.h"
#include "frame/result.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/screenset.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera {
namespace {

// A stand-in for a loaded plane bin file.
struct ChannelSpec {
    int32_t tileWidth = 8;
    int32_t tileHeight = 5;
    int32_t tileStride = 9;
    int32_t maxDrops = 4;
    std::vector<double> droplets{0.25, 0.5, 0.75, 1.0};
    int32_t switchOverTile = 16;
    std::array<double, 3> gapTune{1.0, 1.0, 1.0};
    double pairsAllowed = 0.0;
    double twoAwayAllowed = 0.0;
    bool serpentine = false;
    bool serpentineByStep = false;
    // Tile level of input v at tile row r, column c (v >= 1; plane 0 stays zero).
    std::function<uint8_t(int v, int r, int c)> level;
    std::function<double(int v)> curve = [](int v) { return std::pow(v / 255.0, 1.3); };
};

// A dispersed, position-dependent tile: level of v rises with v, phase varies over the tile.
uint8_t dispersedLevel(int v, int r, int c, int maxDrops) {
    const double phase = ((r * 7 + c * 13) % 17) / 17.0;
    return static_cast<uint8_t>(std::min<double>(maxDrops, std::floor(v / 255.0 * maxDrops + phase)));
}

class HybridChannel {
  public:
    explicit HybridChannel(const ChannelSpec &shape) : screenset_(std::make_unique<Screenset>()) {
        resetScreenset(*screenset_, "hybrid/", nullptr, 1);
        screenset_->serpentine = shape.serpentine;
        screenset_->serpentineByStep = shape.serpentineByStep;
        ChannelEntry &c = screenset_->channels[0];
        c.screenType = ScreenTypeHybra;
        c.maxDrops = shape.maxDrops;
        PlanePart &p = c.plane;
        for (int v = 0; v < 256; ++v)
            p.toneCurve[v] = shape.curve(v);
        for (size_t k = 0; k < shape.droplets.size(); ++k)
            p.dropletSize[k] = shape.droplets[k];
        const double *dz = p.dropletSize;
        p.dropThreshold[0] = dz[0] / 2;
        p.dropThreshold[1] = (dz[0] + dz[1]) / 2;
        p.dropThreshold[2] = (dz[1] + dz[2]) / 2;
        p.dropThreshold[3] = (dz[2] + dz[3]) / 2;
        p.switchOverTile = shape.switchOverTile;
        for (int i = 0; i < 3; ++i)
            p.gapTune[i] = shape.gapTune[i];
        p.pairsAllowed = shape.pairsAllowed;
        p.twoAwayAllowed = shape.twoAwayAllowed;
        p.tileWidth = shape.tileWidth;
        p.tileHeight = shape.tileHeight;
        p.tileStride = shape.tileStride;
        // Each plane holds tileStride x tileWidth bytes and is read as tileHeight rows of tileStride.
        const size_t planeBytes = static_cast<size_t>(shape.tileStride) * shape.tileWidth;
        planes_.assign(256 * planeBytes, 0);
        for (int v = 0; v < 256; ++v) {
            p.levelPlanes[v] = planes_.data() + v * planeBytes;
            if (v == 0) continue;
            for (int r = 0; r < shape.tileHeight; ++r) {
                for (int col = 0; col < shape.tileWidth; ++col) {
                    p.levelPlanes[v][r * shape.tileStride + col] =
                        shape.level ? shape.level(v, r, col) : dispersedLevel(v, r, col, shape.maxDrops);
                }
            }
        }
    }

    Screenset &screenset() { return *screenset_; }
    ChannelEntry &channel() { return screenset_->channels[0]; }
    uint8_t tileLevel(int v, int x, int y) const {
        const PlanePart &p = screenset_->channels[0].plane;
        return p.levelPlanes[v][(y % p.tileHeight) * p.tileStride + x % p.tileWidth];
    }

  private:
    std::unique_ptr<Screenset> screenset_;
    std::vector<uint8_t> planes_;
};

struct Raster {
    int width;
    int height;
    int stride;
    std::vector<uint8_t> bytes;
    Raster(int w, int h, int s, uint8_t padding = 0) : width(w), height(h), stride(s), bytes(size_t(h) * s, padding) {}
    uint8_t &at(int x, int y) { return bytes[size_t(y) * stride + x]; }
    uint8_t at(int x, int y) const { return bytes[size_t(y) * stride + x]; }
    uint8_t *row(int y) { return bytes.data() + size_t(y) * stride; }
    const uint8_t *row(int y) const { return bytes.data() + size_t(y) * stride; }
};

// Screens `raster` in place the way the request path does.
int32_t screen(HybridChannel &channel, Raster &raster, int32_t screenType = ScreenTypeHybra, uint64_t bits = 8) {
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    ScreeningJob job{};
    job.width = raster.width;
    job.height = raster.height;
    job.stride = raster.stride;
    job.bitsPerPixel = bits;
    job.input = raster.bytes.data();
    job.output = raster.bytes.data();
    job.context = libraryContext;
    job.screenset = &channel.screenset();
    job.channelEntry = &channel.channel();
    job.options = &options;
    if (screenType == ScreenTypeHybra) return screenHybrid(job);
    channel.channel().screenType = screenType;
    const int32_t result = runScreeningEngine(job);
    channel.channel().screenType = ScreenTypeHybra;
    return result;
}

// What the plain implementation saw; the byte comparison only means something if every path ran.
struct PathCounts {
    int diffusedLevel[5] = {};
    int keptTileOneUp = 0;
    int suppressedPairs = 0;
    int suppressedTwoAway = 0;
    int flagsSet = 0;
    int flagRestarts = 0;
    int edgeStops = 0;
    int rightToLeftRows = 0;
    int skippedRows = 0;
};

// The engine written out again as plainly as possible: column arithmetic everywhere, error cells in
// small vectors, the selector drawn from its own generator. On a right-to-left row the pixel at column
// x sits at position W - 1 - x of the mirrored row, and every neighbour the left-to-right rule reads
// at x + k is read at x - k; by step, the neighbours stay at x + k and the error cells are addressed by
// processing step. Positions outside the row read 0.
void plainHybrid(const Screenset &ss, const ChannelEntry &ch, Raster &raster, PathCounts &seen) {
    static const int numerators[7][4][5] = {
        {{7, 5}, {3, 5, 7, 5, 3}, {2, 3, 6, 4, 1}, {1, 2, 4, 2, 1}},
        {{5, 5}, {3, 7, 7, 5, 3}, {2, 1, 4, 6, 1}, {3, 2, 4, 2, 1}},
        {{7, 5}, {3, 5, 6, 3, 5}, {2, 3, 7, 4, 1}, {1, 2, 4, 2, 1}},
        {{7, 5}, {3, 3, 7, 5, 3}, {2, 5, 6, 4, 1}, {1, 2, 2, 4, 1}},
        {{7, 5}, {3, 5, 7, 5, 3}, {2, 3, 2, 4, 1}, {1, 6, 4, 2, 1}},
        {{7, 3}, {3, 5, 7, 5, 3}, {2, 3, 6, 4, 1}, {1, 2, 4, 2, 3}},
        {{7, 5}, {3, 5, 7, 5, 3}, {2, 3, 6, 4, 1}, {1, 2, 4, 2, 1}},
    };
    std::vector<int> selector(65536);
    uint32_t lcg = 1;
    auto draw = [&lcg] {
        lcg = lcg * 214013u + 2531011u;
        return static_cast<int>((lcg >> 16) & 32767u);
    };
    draw();
    selector[0] = 42;
    for (int i = 1; i < 65536; ++i)
        selector[i] = draw() % 1000;

    const PlanePart &p = ch.plane;
    const int W = raster.width, H = raster.height;
    const Raster in = raster; // `raster` receives the levels; positions not processed yet hold inputs
    auto input = [&](int x, int y) { return x < 0 || x >= W || y < 0 ? 0 : in.at(x, y); };
    auto level = [&](int x, int y) { return x < 0 || x >= W || y < 0 ? 0 : raster.at(x, y); };
    std::vector<std::vector<double>> err(4, std::vector<double>(size_t(W), 0.0));
    auto addError = [&](int row, int cell, double value) {
        if (cell >= 0 && cell < W) err[row % 4][cell] += value;
    };
    std::vector<int> flag(size_t(W), 0);
    int P = 97, Q = 66;
    for (int c = 255; c >= 0; --c) {
        if (p.toneCurve[c] > p.pairsAllowed) P = c;
        if (p.toneCurve[c] > p.twoAwayAllowed) Q = c;
    }
    const double T1 = p.dropletSize[0] / 2;
    const double gap[3] = {T1 * p.gapTune[0], T1 * p.gapTune[1], T1 * p.gapTune[2]};
    const int S = p.switchOverTile & 255;
    const int M = ch.maxDrops;
    bool diffusing = false, started = false;
    int previous = 0;
    unsigned sel = 0;

    for (int y = 0; y < H; ++y) {
        if (!started) {
            bool blank = true;
            for (int x = 0; x < W; ++x)
                blank = blank && in.at(x, y) == 0;
            if (blank) {
                sel = (sel + W) % 65536;
                ++seen.skippedRows;
                continue;
            }
            started = true;
        }
        const bool rightToLeft = ss.serpentine && y % 2 == 1;
        const bool mirrored = rightToLeft && !ss.serpentineByStep;
        const int R = mirrored ? -1 : 1;
        seen.rightToLeftRows += rightToLeft;
        for (int n = 0; n < W; ++n) {
            const int x = rightToLeft ? W - 1 - n : n;
            const int pos = mirrored ? n : x;                  // position in the row's own frame
            const int cell = rightToLeft && !mirrored ? n : x; // error cell of the pixel
            const int d = in.at(x, y);
            int f = p.levelPlanes[d][(y % p.tileHeight) * p.tileStride + x % p.tileWidth];
            double e = p.toneCurve[d] + err[y % 4][cell];
            err[y % 4][cell] = 0;
            if (S != 0) {
                if (!diffusing && e >= gap[0]) diffusing = true;
                if (std::abs(previous - d) > 50) {
                    if (e >= gap[1]) {
                        diffusing = true;
                        flag[x] = 0;
                    } else {
                        diffusing = false;
                        ++seen.edgeStops;
                    }
                }
                if (flag[x]) {
                    if (e >= gap[2]) {
                        diffusing = true;
                        flag[x] = 0;
                        ++seen.flagRestarts;
                    } else {
                        diffusing = false;
                    }
                }
                if (y > 1 && std::abs(input(x + R, y - 1) - d) > 90) {
                    flag[x] = 1;
                    ++seen.flagsSet;
                }
            }
            int out = 0;
            double error = e;
            if (diffusing && d >= S) {
                int k = std::min(M, 4);
                while (k >= 1 && !(e >= p.dropThreshold[k - 1]))
                    --k;
                if (k == 4) {
                    out = 4;
                    error = e - p.dropletSize[3];
                } else if (k >= 1 && f == k + 1) {
                    out = f;
                    error = e - p.dropletSize[k];
                    ++seen.keptTileOneUp;
                } else if (k >= 1) {
                    out = k;
                    error = e - p.dropletSize[k - 1];
                }
                if (k >= 1 && pos < W - 1) flag[x + R] = 0;
                if (k >= 1) ++seen.diffusedLevel[out];
            } else {
                auto light = [&](int limit) {
                    return input(x, y) < limit && input(x, y - 1) < limit && input(x + R, y - 1) < limit &&
                           input(x + 2 * R, y - 1) < limit;
                };
                if (pos > 1 && pos < W - 1 && y > 1 && light(P) &&
                    (level(x, y - 1) || level(x - R, y) || level(x + R, y - 1) || level(x - R, y - 1))) {
                    seen.suppressedPairs += f != 0;
                    f = 0;
                }
                if (pos > 2 && pos < W - 1 && y > 2 && light(Q)) {
                    bool near = level(x - 2 * R, y) || level(x - 2 * R, y - 1) || level(x + 2 * R, y - 1);
                    for (int i = x - 2; i <= x + 2; ++i)
                        near = near || level(i, y - 2);
                    if (near) {
                        seen.suppressedTwoAway += f != 0;
                        f = 0;
                    }
                }
                out = f;
                error = f ? -e : e;
            }
            const int s = selector[sel] & 3;
            int set = s;
            if (d == 0) {
                diffusing = false;
            } else if (e < p.toneCurve[8]) {
                set = s + 3;
            }
            addError(y, cell + R, error * (numerators[set][0][0] / 61.0));
            addError(y, cell + 2 * R, error * (numerators[set][0][1] / 61.0));
            for (int r = 1; r <= 3; ++r) {
                for (int j = -2; j <= 2; ++j)
                    addError(y + r, cell + j * R, error * (numerators[set][r][j + 2] / 61.0));
            }
            sel = (sel + 1) % 65536;
            previous = d;
            raster.at(x, y) = static_cast<uint8_t>(out);
        }
    }
}

// A raster that reaches every path: blank leading rows, a blank middle row, light areas around drops
// (also in the last columns, where the suppression reads reach the padding), hard vertical and
// horizontal edges, zeros inside content, noise; padding bytes not zero.
Raster mixedRaster(int width, int height, int stride) {
    Raster r(width, height, stride, 0xc8);
    uint32_t noise = 7;
    auto next = [&noise] {
        noise = noise * 1103515245u + 12345u;
        return (noise >> 16) & 0xff;
    };
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            uint8_t v = 0;
            if (y == 0 || y == height / 2) {
                v = 0;
            } else if (x < width / 4 || x >= width - 3) {
                v = next() % 5 == 0 ? 0 : static_cast<uint8_t>(8 + next() % 30); // light, around the suppression levels
            } else if (x < width / 2) {
                v = static_cast<uint8_t>((x / 3 + y) % 2 ? 250 : 20); // hard edges
            } else if (x < 3 * width / 4) {
                v = static_cast<uint8_t>(std::min(255, x * 255 / width + y * 3)); // ramp
            } else {
                v = static_cast<uint8_t>(next() % 7 == 0 ? 0 : next());
            }
            r.at(x, y) = v;
        }
    }
    return r;
}

class HybridEngine : public ::testing::Test {
  protected:
    testing::StartedLibrary library_;
};

TEST_F(HybridEngine, WeightSelectorFollowsTheGeneratorSeededWithOne) {
    const auto &table = weightSelector();
    EXPECT_EQ(table[0], 42);
    const int lowBits[16] = {2, 3, 2, 0, 1, 0, 2, 2, 2, 0, 1, 1, 1, 3, 1, 3};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(table[i] & 3, lowBits[i]) << "entry " << i;
    EXPECT_TRUE(std::all_of(table.begin(), table.end(), [](uint16_t v) { return v < 1000; }));
    EXPECT_EQ(&weightSelector(), &table); // built once
}

TEST_F(HybridEngine, DiffusionWeightsAreSixtyFirsts) {
    for (const auto &set : diffusionWeights) {
        int sum = 0;
        for (double w : set) {
            const double k = std::round(w * 61.0);
            EXPECT_EQ(w, k / 61.0);
            sum += static_cast<int>(k);
        }
        EXPECT_EQ(sum, 61);
    }
    EXPECT_EQ(diffusionWeights[6], diffusionWeights[0]);
    EXPECT_EQ(diffusionWeights[1][0], 5 / 61.0);
    EXPECT_EQ(diffusionWeights[5][16], 3 / 61.0);
}

TEST_F(HybridEngine, RefusesSixteenBitRastersUntouched) {
    HybridChannel channel{ChannelSpec{}};
    Raster raster(6, 3, 12, 0x77);
    const std::vector<uint8_t> before = raster.bytes;
    EXPECT_EQ(screen(channel, raster, ScreenTypeHybra, 16), TesseraErrUnsupported);
    EXPECT_EQ(raster.bytes, before);
}

// How the rows of a screen run.
struct RowRule {
    const char *name;
    bool serpentine;
    bool byStep;
};
constexpr RowRule kRowRules[] = {
    {"left to right", false, false}, {"serpentine", true, false}, {"serpentine by step", true, true}};

// A channel that reaches every path of the engine on mixedRaster.
ChannelSpec everyPathShape(const RowRule &rule) {
    ChannelSpec shape;
    shape.serpentine = rule.serpentine;
    shape.serpentineByStep = rule.byStep;
    shape.gapTune = {1.0, 0.7, 1.3};
    shape.pairsAllowed = 0.05;   // light below input 26
    shape.twoAwayAllowed = 0.09; // light below input 40
    // Tile levels one above the diffusion choice now and then, so that the kept-tile rule runs.
    shape.level = [](int v, int r, int c) { return dispersedLevel(std::min(255, v + ((r + c) % 3) * 40), r, c, 4); };
    return shape;
}

TEST_F(HybridEngine, MatchesPlainImplementationByteForByte) {
    for (const RowRule &rule : kRowRules) {
        SCOPED_TRACE(rule.name);
        HybridChannel channel(everyPathShape(rule));
        Raster engine = mixedRaster(61, 47, 67);
        Raster plain = engine;
        const Raster input = engine;
        ASSERT_EQ(screen(channel, engine), TesseraOk);
        PathCounts seen;
        plainHybrid(channel.screenset(), channel.channel(), plain, seen);
        EXPECT_EQ(engine.bytes, plain.bytes);

        for (int level = 1; level <= 4; ++level)
            EXPECT_GT(seen.diffusedLevel[level], 0) << "level " << level;
        EXPECT_GT(seen.keptTileOneUp, 0);
        EXPECT_GT(seen.suppressedPairs, 0);
        EXPECT_GT(seen.suppressedTwoAway, 0);
        EXPECT_GT(seen.flagsSet, 0);
        EXPECT_GT(seen.flagRestarts, 0);
        EXPECT_GT(seen.edgeStops, 0);
        EXPECT_EQ(seen.skippedRows, 1);
        EXPECT_EQ(seen.rightToLeftRows > 0, rule.serpentine);
        for (int y = 0; y < input.height; ++y) {
            for (int x = 0; x < input.stride; ++x) {
                if (x >= input.width) {
                    ASSERT_EQ(engine.at(x, y), input.at(x, y)) << "padding changed";
                } else if (input.at(x, y) == 0) {
                    ASSERT_EQ(engine.at(x, y), 0) << x << "," << y;
                }
            }
        }
    }
}

// How often left-to-right rows ran beside the row above them, and how often one of them waited for
// the end of the row above.
struct Overlap {
    uint64_t rows = 0;
    uint64_t waited = 0;
};

// Screens `raster` in place through a page on the given kernel.
int32_t screenOnKernel(HybridChannel &channel, Raster &raster, HybridKernel kernel, Overlap *overlap = nullptr) {
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    ScreeningJob job{};
    job.width = raster.width;
    job.height = raster.height;
    job.stride = raster.stride;
    job.bitsPerPixel = 8;
    job.input = job.output = raster.bytes.data();
    job.context = libraryContext;
    job.screenset = &channel.screenset();
    job.channelEntry = &channel.channel();
    job.options = &options;
    HybridPage page;
    TESSERA_TRY(beginHybridPage(page, job));
    page.kernel = kernel;
    const int32_t result = screenHybridBand(page, job);
    if (overlap != nullptr) {
        overlap->rows += page.rowsOverlapped;
        overlap->waited += page.rowsWaited;
    }
    return result;
}

TEST_F(HybridEngine, EveryKernelMatchesThePlainImplementationOnRandomRasters) {
    // Random shapes, strides and channels; content that wanders, jumps, holds flat runs, zeros and
    // light stretches, so that the mode changes, the suppressions and every level occur. Rows left to
    // right run two at once: rows narrower than the lag between them, rows that start in a mode set
    // at the end of the row above and rows that need not wait for it all occur.
    Overlap overlap;
    std::mt19937 random(77);
    auto below = [&random](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
    const HybridKernel kernels[] = {HybridKernel::Baseline, HybridKernel::Avx2};
    for (int trial = 0; trial < 60; ++trial) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial);
        ChannelSpec shape = everyPathShape(kRowRules[trial % 3]);
        shape.maxDrops = 1 + trial % 4;
        shape.tileWidth = 1 + below(20);
        shape.tileHeight = 1 + below(shape.tileWidth); // as the loader takes them: no taller than wide
        shape.tileStride = shape.tileWidth + below(3);
        shape.switchOverTile = trial % 7 == 0 ? 0 : below(60);
        shape.gapTune = {0.5 + below(30) / 10.0, 0.5 + below(30) / 10.0, 0.5 + below(30) / 10.0};
        const int maxDrops = shape.maxDrops;
        shape.level = [maxDrops](int v, int r, int c) {
            return dispersedLevel(std::min(255, v + ((r * 3 + c) % 4) * 30), r, c, maxDrops);
        };
        HybridChannel channel(shape);
        const int width = 1 + below(trial < 10 ? 8 : 200);
        const int height = 1 + below(60);
        Raster input(width, height, width + below(9), static_cast<uint8_t>(random()));
        int v = below(256);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x) {
                const int pick = below(100);
                if (pick < 4) {
                    v = below(256); // a jump
                } else if (pick < 6) {
                    v = 0;
                } else if (pick < 8) {
                    v = below(40); // light
                } else if (pick < 50) {
                    v = std::clamp(v + below(21) - 10, 0, 255);
                }
                input.at(x, y) = static_cast<uint8_t>(v);
            }
        }
        Raster plain = input;
        PathCounts seen;
        plainHybrid(channel.screenset(), channel.channel(), plain, seen);
        for (HybridKernel kernel : kernels) {
            if (!hybridKernelAvailable(kernel)) continue;
            SCOPED_TRACE(kernel == HybridKernel::Avx2 ? "AVX2" : "baseline");
            Raster screened = input;
            ASSERT_EQ(screenOnKernel(channel, screened, kernel, &overlap), TesseraOk);
            for (int y = 0; y < height; ++y)
                ASSERT_TRUE(std::equal(plain.row(y), plain.row(y) + width, screened.row(y))) << "row " << y;
        }
    }
    EXPECT_GT(overlap.rows, 0u);
    EXPECT_GT(overlap.waited, 0u);
    EXPECT_LT(overlap.waited, overlap.rows);
}

TEST_F(HybridEngine, OutputDependsOnThePixelsAloneNotOnStrideOrPadding) {
    // mixedRaster puts light pixels next to drops in the last columns, where the suppressions and the
    // column flag rule look past the row's end.
    for (const RowRule &rule : kRowRules) {
        SCOPED_TRACE(rule.name);
        HybridChannel channel(everyPathShape(rule));
        const Raster tight = mixedRaster(61, 47, 61);
        Raster reference = tight;
        ASSERT_EQ(screen(channel, reference), TesseraOk);
        for (int extra : {1, 64}) {
            for (uint8_t padding : {uint8_t{0}, uint8_t{0xff}}) {
                SCOPED_TRACE(::testing::Message() << "stride width + " << extra << ", padding " << int(padding));
                Raster wide(tight.width, tight.height, tight.width + extra, padding);
                for (int y = 0; y < tight.height; ++y)
                    std::copy(tight.row(y), tight.row(y) + tight.width, wide.row(y));
                ASSERT_EQ(screen(channel, wide), TesseraOk);
                for (int y = 0; y < tight.height; ++y) {
                    ASSERT_TRUE(std::equal(reference.row(y), reference.row(y) + tight.width, wide.row(y)))
                        << "row " << y;
                }
            }
        }
    }
}

uint32_t fnv1a(const std::vector<uint8_t> &bytes) {
    uint32_t hash = 2166136261u;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 16777619u;
    return hash;
}

TEST_F(HybridEngine, RowsKeepTheirFormerRuleWhereNothingLooksPastTheRowEnd) {
    // Rows two bytes apart from the last column and zero padding, so that reads past the row's end saw
    // 0 before as they do now, and a last column no suppression can touch: left-to-right rows and rows
    // right to left by step give the levels recorded before right-to-left rows were mirrored.
    struct Case {
        RowRule rule;
        uint32_t hash;
    };
    const Case cases[] = {{kRowRules[0], 0x6a35950a}, {kRowRules[2], 0x33b57f00}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.rule.name);
        HybridChannel channel(everyPathShape(c.rule));
        Raster raster = mixedRaster(61, 47, 63);
        for (int y = 0; y < raster.height; ++y) {
            raster.at(61, y) = raster.at(62, y) = 0;
            if (y != 0 && y != raster.height / 2) raster.at(60, y) = 255;
        }
        ASSERT_EQ(screen(channel, raster), TesseraOk);
        EXPECT_EQ(fnv1a(raster.bytes), c.hash);
    }
}

TEST_F(HybridEngine, WithoutSwitchOverEqualsVarianWhereNothingIsSuppressed) {
    for (double allowed : {-1.0, 0.08}) {
        SCOPED_TRACE(allowed);
        ChannelSpec shape;
        shape.switchOverTile = 0x300; // low 8 bits 0: never diffuses
        shape.pairsAllowed = allowed; // -1: no input counts as light
        shape.twoAwayAllowed = allowed;
        HybridChannel channel(shape);
        int lightLevel = 0; // below it an input counts as light
        while (channel.channel().plane.toneCurve[lightLevel] <= allowed)
            ++lightLevel;
        Raster hybrid = mixedRaster(40, 30, 40);
        Raster varian = hybrid;
        const Raster input = hybrid;
        ASSERT_EQ(screen(channel, hybrid), TesseraOk);
        ASSERT_EQ(screen(channel, varian, ScreenTypeVarian), TesseraOk);
        if (allowed < 0) {
            EXPECT_EQ(hybrid.bytes, varian.bytes);
            continue;
        }
        int suppressed = 0;
        for (int y = 0; y < input.height; ++y) {
            for (int x = 0; x < input.width; ++x) {
                if (hybrid.at(x, y) == varian.at(x, y)) continue;
                ++suppressed;
                EXPECT_EQ(hybrid.at(x, y), 0);
                ASSERT_GT(y, 1);
                const int lightest =
                    std::max({input.at(x, y), input.at(x, y - 1), input.at(x + 1, y - 1), input.at(x + 2, y - 1)});
                EXPECT_LT(lightest, lightLevel) << x << "," << y;
            }
        }
        EXPECT_GT(suppressed, 0);
    }
}

TEST_F(HybridEngine, FlatToneAtOrAboveSwitchOverDiffusesFromFirstPixel) {
    // Input 40 lies within 50 of the initial previous input 0, so only the first gap limit (T1 with
    // gapTune 1) can start diffusion at the first pixel; the tile alone would print nothing.
    const int d = 40;
    for (double demand : {0.125, 0.124}) {
        SCOPED_TRACE(demand);
        ChannelSpec shape; // D1 0.25: T1 0.125
        shape.level = [](int, int, int) { return uint8_t{0}; };
        shape.curve = [demand](int v) { return v == d ? demand : v / 255.0; };
        HybridChannel channel(shape);
        Raster raster(64, 64, 64, d);
        ASSERT_EQ(screen(channel, raster), TesseraOk);
        EXPECT_EQ(raster.at(0, 0), demand >= 0.125 ? 1 : 0);
        double ink = 0;
        for (uint8_t level : raster.bytes)
            ink += level ? shape.droplets[level - 1] : 0.0;
        EXPECT_NEAR(ink / raster.bytes.size(), demand, 0.005); // diffusion keeps the ink
    }

    ChannelSpec shape;
    shape.level = [](int, int, int) { return uint8_t{0}; };
    HybridChannel channel(shape);
    Raster below(64, 64, 64, 15); // under the switch-over value the tile stands
    ASSERT_EQ(screen(channel, below), TesseraOk);
    EXPECT_TRUE(std::all_of(below.bytes.begin(), below.bytes.end(), [](uint8_t v) { return v == 0; }));
}

TEST_F(HybridEngine, TwoDropLevelsNeverDiffuseToThreeOrFour) {
    ChannelSpec shape;
    shape.maxDrops = 2;
    shape.droplets = {0.45, 1.0};
    // Level 3 in one tile column: it may survive as the tile level one above a diffused 2.
    shape.level = [](int v, int, int c) { return c == 5 && v > 150 ? uint8_t{3} : dispersedLevel(v, 0, c, 2); };
    HybridChannel channel(shape);
    Raster raster(50, 40, 52);
    for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x)
            raster.at(x, y) = static_cast<uint8_t>((x * 5 + y * 3) % 256);
    }
    ASSERT_EQ(screen(channel, raster), TesseraOk);
    int twos = 0;
    for (int y = 0; y < raster.height; ++y) {
        for (int x = 0; x < raster.width; ++x) {
            const uint8_t out = raster.at(x, y);
            twos += out == 2;
            if (out > 2) {
                EXPECT_EQ(out, 3) << x << "," << y;
                EXPECT_EQ(x % shape.tileWidth, 5) << x << "," << y;
            }
        }
    }
    EXPECT_GT(twos, 0);
}

TEST_F(HybridEngine, LeadingBlankRowsStayZeroAndShiftTheSelector) {
    ChannelSpec shape;
    shape.tileHeight = 4;
    shape.pairsAllowed = -1.0; // no suppression: the first content rows behave alike at any height
    shape.twoAwayAllowed = -1.0;
    HybridChannel channel(shape);
    const int width = 64;
    // Content within 30..90, so no edge rule depends on the rows above it.
    Raster content(width, 24, width);
    for (int y = 0; y < content.height; ++y) {
        for (int x = 0; x < width; ++x)
            content.at(x, y) = static_cast<uint8_t>(30 + (x * 7 + y * 11) % 61);
    }
    Raster alone = content;
    ASSERT_EQ(screen(channel, alone), TesseraOk);

    auto afterBlankRows = [&](int blankRows) {
        Raster r(width, blankRows + content.height, width);
        std::copy(content.bytes.begin(), content.bytes.end(), r.bytes.begin() + size_t(blankRows) * width);
        EXPECT_EQ(screen(channel, r), TesseraOk);
        EXPECT_TRUE(std::all_of(r.bytes.begin(), r.bytes.begin() + size_t(blankRows) * width,
                                [](uint8_t v) { return v == 0; }));
        return std::vector<uint8_t>(r.bytes.begin() + size_t(blankRows) * width, r.bytes.end());
    };
    // 1024 rows of 64 advance the selector by 65,536: a full turn, as if there were no blank rows.
    EXPECT_EQ(afterBlankRows(1024), alone.bytes);
    // Four more rows move it by 256 entries and change the weights drawn.
    EXPECT_NE(afterBlankRows(1028), alone.bytes);
}

// A tuned screen on a 17 x 17 tile that prints the tone curve: level planes thresholded against a
// scattered order of the tile's cells. An odd tile height gives even and odd rows the same tile rows
// over 34 rows.
ChannelSpec orderedTileShape(const RowRule &rule, int maxDrops) {
    ChannelSpec shape;
    shape.serpentine = rule.serpentine;
    shape.serpentineByStep = rule.byStep;
    shape.tileWidth = shape.tileHeight = shape.tileStride = 17;
    shape.maxDrops = maxDrops;
    if (maxDrops == 1) shape.droplets = {1.0, 1.0, 1.0, 1.0};
    shape.pairsAllowed = 0.04;
    shape.twoAwayAllowed = 0.02;
    shape.level = [maxDrops](int v, int r, int c) {
        const double threshold = ((r * 17 + c) * 97 % 289 + 0.5) / 289.0;
        const double ink = std::pow(v / 255.0, 1.3) * maxDrops;
        const int below = static_cast<int>(ink);
        return static_cast<uint8_t>(std::min(maxDrops, below + (ink - below > threshold ? 1 : 0)));
    };
    return shape;
}

TEST_F(HybridEngine, SerpentineRowsOfFlatTonesPrintAlike) {
    // Rows 0 to 3 see fewer rows above them for the suppressions; the 340 rows after them hold the
    // tile 20 times. Below the switch-over value the tile stands and even and odd rows print alike;
    // above it the diffusion's texture alone lets rows differ a little, in either direction.
    HybridChannel channel(orderedTileShape(kRowRules[1], 4));
    const int width = 340, height = 344;
    for (int tone = 2; tone < 256; ++tone) {
        Raster raster(width, height, width, static_cast<uint8_t>(tone));
        ASSERT_EQ(screen(channel, raster), TesseraOk);
        double sum[2] = {0, 0};
        for (int y = 4; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                sum[y % 2] += raster.at(x, y);
        }
        const double apart = std::abs(sum[0] - sum[1]) / std::max(sum[0], sum[1]);
        EXPECT_LT(apart, tone < 16 ? 0.02 : 0.06) << "tone " << tone << ": even " << sum[0] << ", odd " << sum[1];
    }
}

TEST_F(HybridEngine, SerpentineRampFollowsTheToneCurveAsRowsLeftToRightDo) {
    // A binary horizontal ramp: the ink of every 16-column band against the tone curve's demand.
    auto worstBand = [](const RowRule &rule) {
        HybridChannel channel(orderedTileShape(rule, 1));
        const int width = 512, height = 344, band = 16;
        Raster raster(width, height, width);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < width; ++x)
                raster.at(x, y) = static_cast<uint8_t>(x / 2);
        }
        EXPECT_EQ(screen(channel, raster), TesseraOk);
        double worst = 0;
        for (int first = 0; first < width; first += band) {
            double off = 0;
            for (int x = first; x < first + band; ++x) {
                for (int y = 4; y < height; ++y)
                    off += raster.at(x, y) - channel.channel().plane.toneCurve[x / 2];
            }
            worst = std::max(worst, std::abs(off) / (band * (height - 4)));
        }
        return worst;
    };
    const double leftToRight = worstBand(kRowRules[0]);
    EXPECT_LT(leftToRight, 0.02);
    EXPECT_LE(worstBand(kRowRules[1]), leftToRight + 0.01);
}

TEST_F(HybridEngine, SerpentineByStepHandsErrorDownByProcessingStep) {
    // Flat planes, inputs within 50 of each other and below 90 (so that the 0 read past a row's end
    // raises no column flag) and no suppression: nothing depends on the column except through the
    // error cells. A right-to-left row by step then acts like a mirrored left-to-right row, and the
    // row below it reads the error by step, so it matches too.
    ChannelSpec shape;
    shape.level = [](int v, int, int) { return static_cast<uint8_t>(v * 4 / 256); };
    shape.pairsAllowed = -1.0;
    shape.twoAwayAllowed = -1.0;
    shape.serpentine = true;
    shape.serpentineByStep = true;
    HybridChannel byStep(shape);
    shape.serpentine = false;
    HybridChannel straight(shape);

    Raster a(33, 12, 33);
    uint32_t noise = 99;
    for (int y = 0; y < a.height; ++y) {
        for (int x = 0; x < a.width; ++x) {
            noise = noise * 69069u + 1u;
            a.at(x, y) = static_cast<uint8_t>(40 + (noise >> 24) % 50);
        }
    }
    auto mirrorOddRows = [](Raster r) {
        for (int y = 1; y < r.height; y += 2)
            std::reverse(r.row(y), r.row(y) + r.width);
        return r;
    };
    Raster b = mirrorOddRows(a);
    ASSERT_EQ(screen(byStep, a), TesseraOk);
    ASSERT_EQ(screen(straight, b), TesseraOk);
    EXPECT_EQ(a.bytes, mirrorOddRows(b).bytes);
}

// A job over `channel` for raster rows `stride` apart; the page calls read only what they need.
ScreeningJob channelJob(HybridChannel &channel, uint64_t width, uint64_t height, uint64_t stride) {
    ScreeningJob job{};
    job.width = width;
    job.height = height;
    job.stride = stride;
    job.bitsPerPixel = 8;
    job.context = libraryContext;
    job.screenset = &channel.screenset();
    job.channelEntry = &channel.channel();
    return job;
}

TEST_F(HybridEngine, BandsOfAnyHeightsGiveTheWholeRastersLevels) {
    // Leading blank rows in both, so that the blank state spans bands. The mixed raster reaches every
    // path; the smooth one has no input step that resets the mode, so whatever mode a band ends in
    // decides how the next one starts.
    const int width = 61, height = 260;
    Raster mixed = mixedRaster(width, height, width);
    std::fill(mixed.bytes.begin(), mixed.bytes.begin() + 6 * width, uint8_t{0});
    Raster smooth(width, height, width);
    for (int y = 5; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const int t = (y + x / 4) % 200;
            smooth.at(x, y) = static_cast<uint8_t>(40 + (t < 100 ? t : 199 - t));
        }
    }
    const int heights[] = {1, 2, 3, 7, 64};
    std::mt19937 random(2024);
    for (const RowRule &rule : kRowRules) {
        // A first gap limit of 4 T1: a mode once set carries on from pixel to pixel and band to band.
        ChannelSpec shape = everyPathShape(rule);
        shape.gapTune[0] = 4.0;
        HybridChannel channel(shape);
        for (const Raster *input : {&mixed, &smooth}) {
            SCOPED_TRACE(::testing::Message() << rule.name << (input == &mixed ? ", mixed" : ", smooth"));
            Raster whole = *input;
            ASSERT_EQ(screen(channel, whole), TesseraOk);
            for (int trial = 0; trial < 4; ++trial) {
                HybridPage page;
                ScreeningJob begin = channelJob(channel, width, 0, 0); // the page never needs its height
                ASSERT_EQ(beginHybridPage(page, begin), TesseraOk);
                std::vector<uint8_t> levels;
                for (int y = 0; y < height;) {
                    // A band of one of the heights, or the rows left; its own stride and padding; about
                    // every other band screened in place.
                    const int pick = static_cast<int>(random() % 6);
                    const int rows = std::min(pick < 5 ? heights[pick] : height - y, height - y);
                    const int stride = width + static_cast<int>(random() % 10);
                    const uint8_t padding = static_cast<uint8_t>(random());
                    Raster band(width, rows, stride, padding);
                    for (int r = 0; r < rows; ++r)
                        std::copy(input->row(y + r), input->row(y + r) + width, band.row(r));
                    const Raster bandInput = band;
                    const bool inPlace = random() % 2 == 0;
                    Raster out(width, rows, stride, 0xaa);
                    ScreeningJob job = channelJob(channel, width, rows, stride);
                    job.input = band.bytes.data();
                    job.output = inPlace ? band.bytes.data() : out.bytes.data();
                    ASSERT_EQ(screenHybridBand(page, job), TesseraOk);
                    const Raster &screened = inPlace ? band : out;
                    if (!inPlace) {
                        ASSERT_EQ(band.bytes, bandInput.bytes) << "input written";
                    }
                    for (int r = 0; r < rows; ++r) {
                        levels.insert(levels.end(), screened.row(r), screened.row(r) + width);
                        ASSERT_TRUE(std::all_of(screened.row(r) + width, screened.row(r) + stride, [&](uint8_t v) {
                            return v == (inPlace ? padding : 0xaa);
                        })) << "padding written";
                    }
                    y += rows;
                }
                EXPECT_EQ(levels, whole.bytes) << "trial " << trial;
            }
        }
    }
}

TEST_F(HybridEngine, PageCallsRefuseWhatTheyCannotScreen) {
    HybridChannel channel{ChannelSpec{}};
    HybridChannel untiled{ChannelSpec{}};
    untiled.channel().plane.tileWidth = 0;
    struct Case {
        const char *what;
        HybridChannel *channel;
        uint64_t bits;
        int32_t result;
    };
    const Case begins[] = {{"16-bit", &channel, 16, TesseraErrUnsupported},
                           {"no tile", &untiled, 8, TesseraErrNoDataFile}};
    for (const Case &c : begins) {
        SCOPED_TRACE(c.what);
        HybridPage page;
        ScreeningJob job = channelJob(*c.channel, 16, 4, 16);
        job.bitsPerPixel = c.bits;
        EXPECT_EQ(beginHybridPage(page, job), c.result);
        EXPECT_EQ(page.errors, nullptr);
    }

    Raster raster(16, 4, 20);
    const std::vector<uint8_t> before = raster.bytes;
    ScreeningJob job = channelJob(channel, 16, 4, 20);
    job.input = job.output = raster.bytes.data();
    HybridPage unset;
    EXPECT_EQ(screenHybridBand(unset, job), TesseraErrInvalidArgument);
    HybridPage page;
    ASSERT_EQ(beginHybridPage(page, job), TesseraOk);
    job.width = 15;
    EXPECT_EQ(screenHybridBand(page, job), TesseraErrInvalidArgument);
    job.width = 16;
    job.bitsPerPixel = 16;
    EXPECT_EQ(screenHybridBand(page, job), TesseraErrInvalidArgument);
    EXPECT_EQ(raster.bytes, before);
}

#if defined(TESSERA_FAULT_INJECTION)
TEST_F(HybridEngine, OutOfMemoryLeavesRasterUntouched) {
    HybridChannel channel{ChannelSpec{}};
    for (int64_t failing : {0, 1, 2}) {
        Raster raster = mixedRaster(20, 10, 24);
        const std::vector<uint8_t> before = raster.bytes;
        failAllocationAt(failing);
        const int32_t code = screen(channel, raster);
        failAllocationAt(-1);
        EXPECT_EQ(code, TesseraErrNoMemory);
        EXPECT_EQ(raster.bytes, before);
    }
}
#endif

// Through TesseraScreen on plane bin files: the loader's planes, the request path screening in place.
class HybridRequests : public ::testing::Test {
  protected:
    // A four-level HYBRA channel 0 on a 16 x 12 tile with the default tone curve.
    static std::string binFile(int width, int stride, int height) {
        testing::PlaneBinShape shape;
        shape.width = width;
        shape.stride = stride;
        shape.height = height;
        shape.droplets = {0.25, 0.5, 0.75, 1.0};
        shape.extraHeader = "SwitchOverTile = 16\r\nGapTune2 = 0.7\r\nPairsAllowed = 0.05\r\nTwoAwayAllowed = 0.09\r\n";
        shape.level = [stride](int k, int position) {
            return dispersedLevel(k, position / stride, position % stride, 4);
        };
        return testing::planeBinFile(shape);
    }
    static void writeScreenset(const testing::ScreensetDir &dir, bool serpentine, const std::string &bin) {
        if (!bin.empty()) dir.write("hybra.bin", bin);
        dir.config(std::string(serpentine ? "serpentine = true\n" : "") + "[0]\nscreenType = 'Hybra'\nmaxDrops = 4\n" +
                   (bin.empty() ? "" : "binfile = 'hybra.bin'\n"));
    }
    static int32_t request(const testing::ScreensetDir &dir, Raster &raster) {
        RasterDescriptor r{
            sizeof(RasterDescriptor), uint64_t(raster.width), uint64_t(raster.height), uint64_t(raster.stride), 8,
            raster.bytes.data()};
        ScreenOptions options{};
        options.size = sizeof options;
        return TesseraScreen(dir.name().c_str(), &r, &options);
    }

    testing::StartedLibrary library_;
};

TEST_F(HybridRequests, MatchPlainImplementationOnLoadedPlanes) {
    for (bool serpentine : {false, true}) {
        SCOPED_TRACE(serpentine ? "serpentine" : "left to right");
        testing::ScreensetDir dir;
        writeScreenset(dir, serpentine, binFile(16, 16, 12));
        Raster screened = mixedRaster(61, 47, 67);
        Raster plain = screened;
        ASSERT_EQ(request(dir, screened), TesseraOk);

        Screenset *loaded = nullptr;
        ASSERT_EQ(testing::acquireLocked(dir.name(), &loaded), TesseraOk);
        PathCounts seen;
        plainHybrid(*loaded, loaded->channels[0], plain, seen);
        testing::giveBackLocked(loaded);
        EXPECT_EQ(screened.bytes, plain.bytes);
        EXPECT_GT(seen.diffusedLevel[4], 0);
        EXPECT_GT(seen.suppressedPairs + seen.suppressedTwoAway, 0);
    }
}

TEST_F(HybridRequests, SameOutputAcrossRequestsAndHostThreads) {
    testing::ScreensetDir dir;
    writeScreenset(dir, true, binFile(16, 16, 12));
    const Raster input = mixedRaster(301, 97, 320);
    Raster first = input;
    ASSERT_EQ(request(dir, first), TesseraOk);

    std::vector<Raster> results(6, input);
    std::vector<int32_t> codes(results.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] { codes[i] = request(dir, results[i]); });
    for (auto &t : threads)
        t.join();
    for (size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(codes[i], TesseraOk);
        EXPECT_EQ(results[i].bytes, first.bytes) << "thread " << i;
    }
}

TEST_F(HybridRequests, ChannelsWithoutAUsableTileNeverReachTheEngine) {
    struct Case {
        const char *what;
        std::string bin;
        int32_t result;
    };
    const Case cases[] = {
        {"height above width", binFile(8, 8, 9), TesseraErrBadThresholdFile},
        {"stride below width", binFile(8, 7, 8), TesseraErrBadThresholdFile},
        {"empty tile", binFile(0, 0, 0), TesseraErrBadThresholdFile},
        {"no bin file", "", TesseraErrNoDataFile},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        testing::ScreensetDir dir;
        writeScreenset(dir, false, c.bin);
        Raster raster = mixedRaster(20, 10, 24);
        const std::vector<uint8_t> before = raster.bytes;
        EXPECT_EQ(request(dir, raster), c.result);
        EXPECT_EQ(raster.bytes, before);
    }
}

} // namespace
} // namespace tessera
