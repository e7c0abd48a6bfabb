// Every optimised engine loop against the plain per-pixel rule it stands for, on random contone rasters
// (flat runs, ramps and noise) of random shapes, strides and origins, in the AVX2 and the baseline
// variant alike: the threshold kernels (the table kernels also in breakpoint form), QUANTIZE and
// VARIAN.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>

#include "engines/level_decision.h"
#include "engines/threshold_engine.h"
#include "engines/vector_lanes.h"
#include "threshold_fixture.h"

namespace tessera::testing::threshold {
namespace {

using KernelReference = ThresholdTest;

class Random {
  public:
    explicit Random(uint32_t seed) : engine_(seed) {}
    int64_t operator()(int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(engine_); }
    bool chance(int percent) { return (*this)(0, 99) < percent; }

  private:
    std::mt19937_64 engine_;
};

// Contone as pages hold it: flat runs (paper white, solids, smooth areas), gentle ramps and noise,
// with the extreme values 0 and full scale among them.
void fillContone(Raster &raster, Random &random) {
    const auto top = static_cast<int64_t>(raster.bitsPerPixel == 8 ? 255 : 65535);
    for (uint64_t y = 0; y < raster.height; ++y) {
        for (uint64_t x = 0; x < raster.width;) {
            const auto length = static_cast<uint64_t>(random(1, 90));
            const int64_t kind = random(0, 9);
            int64_t value = kind == 0 ? 0 : kind == 1 ? top : random(0, top);
            const int64_t step = kind < 5 ? 0 : kind < 8 ? random(-3, 3) * (top / 255) : -1;
            for (uint64_t i = 0; i < length && x < raster.width; ++i, ++x) {
                const int64_t v = step < 0 ? random(0, top) : std::clamp<int64_t>(value, 0, top);
                raster.set(x, y, static_cast<uint32_t>(v));
                value += step;
            }
        }
    }
}

// A raster of random size whose rows carry padding of random length (also odd for 16 bits).
Raster randomRaster(Random &random, uint64_t bits, uint64_t maxWidth) {
    Raster raster(static_cast<uint64_t>(random(1, static_cast<int64_t>(maxWidth))), static_cast<uint64_t>(random(1, 9)),
                  bits, static_cast<uint64_t>(random(0, 9)));
    for (uint8_t &b : raster.bytes)
        b = static_cast<uint8_t>(random(0, 255));
    fillContone(raster, random);
    return raster;
}

// Runs `screenOnce` in the AVX2 variant (where the processor has it) and in the baseline variant.
template <typename Screen> void inBothVariants(Screen screenOnce) {
    screenOnce("default variant");
    BaselineLanes baseline;
    screenOnce("baseline variant");
}

// The threshold kernels as plainly written, pixel by pixel from the prepared tile and level table.
std::vector<uint8_t> plainThreshold(const ScreeningJob &job, const Raster &raster) {
    Raster out = raster;
    const ChannelEntry &channel = *job.channelEntry;
    const PreparedTile &tile = *job.tileEntry;
    const bool wide = raster.bitsPerPixel == 16;
    const uint32_t top = wide ? 65535 : 255;
    // Without a failed nozzle, a row far from every raster row.
    const int64_t failed = channel.threshold.failedNozzleCount ? channel.threshold.failedNozzles[0] : INT32_MIN;
    for (uint64_t y = 0; y < raster.height; ++y) {
        for (uint64_t x = 0; x < raster.width; ++x) {
            const size_t at = (y % tile.height) * tile.width + x % tile.width;
            const uint32_t t = tile.elementBits == 8 ? static_cast<const uint8_t *>(tile.values)[at]
                                                     : static_cast<const uint16_t *>(tile.values)[at];
            const uint32_t v = raster.at(x, y);
            uint32_t level = 0;
            if (job.kernel == 0) {
                level = v > t ? 1 : 0;
            } else if (job.kernel == 1) {
                level = job.levelTable->levels[v * 1024 + t];
            } else if (v == 0) {
                level = 0;
            } else if (job.screenset->black100 && v == top) {
                level = static_cast<uint32_t>(channel.maxDrops);
            } else {
                float f = calibratedInput(job, v, x, y);
                const int64_t distance = static_cast<int64_t>(y) - failed;
                if (distance == 0) {
                    f = 0.0f;
                } else if (std::abs(distance) <= 2 && failed >= 0 && failed < static_cast<int64_t>(raster.height)) {
                    const uint32_t w = raster.at(x, static_cast<uint64_t>(failed));
                    f = std::min(f + calibratedInput(job, w, x, y) / 4.0f, 1.0f);
                }
                level = levelFor(channel, f, static_cast<float>(t / 1023.0));
            }
            out.set(x, y, wide ? level & 0xffff : level & 0xff);
        }
    }
    return out.bytes;
}

// True when the table has the breakpoint form, read plainly: level 0 throughout row 0, no column
// whose level falls as the row value rises, and a top level within 1..kMaxBreakpointLevels.
bool hasBreakpointForm(const LevelTable &table) {
    uint32_t top = 0;
    for (uint32_t t = 0; t < 1024; ++t) {
        if (table.levels[t] != 0) return false;
        for (uint32_t v = 1; v < table.rows; ++v) {
            if (table.levels[v * 1024 + t] < table.levels[(v - 1) * 1024 + t]) return false;
        }
        top = std::max<uint32_t>(top, table.levels[(table.rows - 1) * 1024 + t]);
    }
    return top >= 1 && top <= kMaxBreakpointLevels;
}

// Bands 1..M of random widths, overlapping or leaving gaps, as screensets give them; M also beyond
// the levels that the breakpoint form takes.
void randomBands(TestScreenset &s, Random &random) {
    ChannelEntry &c = s.channel(0);
    c.screenType = random.chance(50) ? ScreenTypeVitra : ScreenTypeCorla;
    c.maxDrops = static_cast<int32_t>(random(1, kMaxBreakpointLevels + 3));
    c.threshold.dropLevelCount = c.maxDrops + 1;
    for (int32_t k = 1; k <= c.maxDrops; ++k) {
        const float low = static_cast<float>(k - 1) / static_cast<float>(c.maxDrops);
        const float high = static_cast<float>(k) / static_cast<float>(c.maxDrops);
        c.threshold.dropLevelLow[k] = std::max(0.0f, low - static_cast<float>(random(0, 2)) * 0.05f);
        c.threshold.dropLevelHigh[k] = std::min(1.0f, high + static_cast<float>(random(-1, 1)) * 0.03f);
    }
    const float proportions[] = {1.0f, 0.93f, 0.5f, 0.0f};
    c.threshold.screenProportion = proportions[random(0, 3)];
}

TEST_F(KernelReference, ThresholdKernelsMatchThePlainRule) {
    Random random(99);
    int seen[4] = {};
    int breakpointForm = 0;
    int tableForm = 0;
    for (int trial = 0; trial < 320; ++trial) {
        TestScreenset s;
        const int64_t setup = random(0, 8);
        uint64_t bits = 8;
        if (setup == 0) {
            s.binaryChannel(0, random.chance(50) ? ScreenTypeVitra : ScreenTypeCorla);
        } else {
            randomBands(s, random);
        }
        if (setup == 2) s.setCalibrationTable(0, [](uint32_t v) { return std::sqrt(v / 255.0f); });
        if (setup == 3 || setup == 5) bits = 16;
        if (setup == 4 || setup == 5) {
            // One failed nozzle, inside the raster or just beyond it.
            s.channel(0).threshold.failedNozzleCount = 1;
            s.channel(0).threshold.failedNozzles[0] = static_cast<int32_t>(random(-2, 10));
        }
        if (setup == 6) {
            s.setDropTable(0,
                           [](uint32_t row, uint32_t column) { return static_cast<uint8_t>((row + column * 3) % 5); });
        }
        // A calibration that falls and rises again: table columns that fall.
        if (setup == 7)
            s.setCalibrationTable(0, [](uint32_t v) { return static_cast<float>((v * 37) % 256) / 255.0f; });
        if (setup == 8) {
            // Levels that rise with the row at each column's own pace, also more than the form takes.
            const auto top = static_cast<uint32_t>(random(1, kMaxBreakpointLevels + 4));
            s.channel(0).maxDrops = static_cast<int32_t>(top);
            s.setDropTable(0, [top](uint32_t row, uint32_t column) {
                return static_cast<uint8_t>(std::min(top, (row * (top + 1) + (column * 7) % 512) / 1024));
            });
        }
        s->black100 = random.chance(50);
        s->screenInXDim = random.chance(30);
        if (random.chance(80)) {
            const auto width = static_cast<uint32_t>(random(1, 80));
            const auto height = static_cast<uint32_t>(random(1, 9));
            std::vector<uint16_t> cell(size_t{width} * height);
            for (uint16_t &t : cell)
                t = static_cast<uint16_t>(random(0, 1023));
            s.setCell(0, width, height, cell);
        }
        const uint64_t far = uint64_t{1} << 62;
        ScreenOptions options =
            screenOptions(0, static_cast<uint64_t>(random(0, 3)) * far + static_cast<uint64_t>(random(0, 999)),
                          static_cast<uint64_t>(random(0, 999)));
        options.screenInXDim = static_cast<uint8_t>(random(0, 1));
        const Raster input = randomRaster(random, bits, 700);

        Raster raster = input;
        ScreeningJob job = makeJob(*s, raster, options);
        job.kernel = chooseThresholdKernel(job);
        ASSERT_TRUE(prepareTile(job));
        ASSERT_TRUE(prepareLevelTable(job));
        ASSERT_TRUE(prepareBreakpoints(job));
        const std::vector<uint8_t> expected = plainThreshold(job, input);
        endCacheUse(job.tileEntry, job.levelTable);
        ++seen[job.kernel];
        if (job.kernel == 1) {
            ASSERT_EQ(job.breakpoints != nullptr, hasBreakpointForm(*job.levelTable)) << "trial " << trial;
            ++(job.breakpoints ? breakpointForm : tableForm);
        }

        inBothVariants([&](const char *variant) {
            Raster screened = input;
            int32_t kernel = -1;
            ASSERT_EQ(screen(*s, screened, options, &kernel), TesseraOk);
            ASSERT_EQ(kernel, job.kernel);
            ASSERT_EQ(screened.bytes, expected) << variant << " trial " << trial << " setup " << setup << " kernel "
                                                << kernel << " " << input.width << "x" << input.height;
        });
    }
    for (int kernel : {0, 1, 3})
        EXPECT_GT(seen[kernel], 20) << kernel;
    EXPECT_GT(breakpointForm, 50);
    EXPECT_GT(tableForm, 30);
}

// A band holding one exact fraction shows whether every 16-bit value v reaches the decision as
// exactly v / 65535 in single precision: with screen proportion 0 and threshold 0 the level is 1 inside
// the band and 0 outside, so an input one step off lands outside.
TEST_F(KernelReference, SixteenBitInputsReachTheDecisionAsExactFractions) {
    TestScreenset s;
    ChannelEntry &c = s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 0.0f}, {0.0f, 0.0f}}, 0.0f);
    s.setCell(0, 16, 1, std::vector<uint16_t>(16, 0));
    s->black100 = false;
    Raster raster(16, 1, 16, 0);
    inBothVariants([&](const char *variant) {
        for (uint32_t v = 1; v < 65536; ++v) {
            const float f = static_cast<float>(v) / 65535.0f;
            c.threshold.dropLevelLow[2] = f;
            c.threshold.dropLevelHigh[2] = f;
            raster.fill([&](uint64_t, uint64_t) { return v; });
            ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);
            ASSERT_EQ(raster.pixels(), std::vector<uint32_t>(16, 1)) << variant << " " << v;
        }
    });
}

// QUANTIZE's ((M + 1) x v) >> 8 or >> 16 in unsigned 32-bit arithmetic, also for maxDrops values whose
// products pass the sample's width or wrap around.
TEST_F(KernelReference, QuantizeMatchesItsFormula) {
    Random random(5);
    TestScreenset s;
    ChannelEntry &c = s.channel(0);
    c.screenType = ScreenTypeQuantize;
    for (int32_t maxDrops : {0, 1, 3, 254, 255, 256, 257, 1000, 65535, 65536, 70001, INT32_MAX, -1, -2}) {
        c.maxDrops = maxDrops;
        const uint32_t levels = static_cast<uint32_t>(maxDrops) + 1u;
        for (uint64_t bits : {8, 16}) {
            const Raster input = randomRaster(random, bits, 200);
            Raster expected = input;
            for (uint64_t y = 0; y < input.height; ++y) {
                for (uint64_t x = 0; x < input.width; ++x)
                    expected.set(x, y, (levels * input.at(x, y)) >> bits);
            }
            inBothVariants([&](const char *variant) {
                Raster raster = input;
                ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);
                ASSERT_EQ(raster.bytes, expected.bytes) << variant << " maxDrops " << maxDrops << " bits " << bits;
            });
        }
    }
}

// VARIAN: byte r x tileStride + c of the plane of each pixel's value, with r and c the pixel's tile
// position from the origin, for tiles narrower and wider than the raster.
TEST_F(KernelReference, VarianMatchesItsPlanes) {
    Random random(17);
    for (int trial = 0; trial < 60; ++trial) {
        TestScreenset s;
        ChannelEntry &c = s.channel(0);
        c.screenType = ScreenTypeVarian;
        PlanePart &p = c.plane;
        p.tileWidth = static_cast<int32_t>(random(1, 70));
        p.tileHeight = static_cast<int32_t>(random(1, 9));
        p.tileStride = p.tileWidth + static_cast<int32_t>(random(0, 5));
        const size_t planeBytes = static_cast<size_t>(p.tileStride) * static_cast<size_t>(p.tileHeight);
        std::vector<uint8_t> planes(256 * planeBytes);
        for (size_t i = planeBytes; i < planes.size(); ++i)
            planes[i] = static_cast<uint8_t>(random(0, 255));
        for (int v = 0; v < 256; ++v)
            p.levelPlanes[v] = planes.data() + v * planeBytes;
        const uint64_t far = uint64_t{1} << 63;
        const ScreenOptions options =
            screenOptions(0, static_cast<uint64_t>(random(0, 1)) * far + static_cast<uint64_t>(random(0, 500)),
                          static_cast<uint64_t>(random(0, 1)) * far + static_cast<uint64_t>(random(0, 500)));
        const Raster input = randomRaster(random, 8, 300);
        Raster expected = input;
        const auto width = static_cast<uint64_t>(p.tileWidth), height = static_cast<uint64_t>(p.tileHeight);
        for (uint64_t y = 0; y < input.height; ++y) {
            for (uint64_t x = 0; x < input.width; ++x) {
                const uint64_t r = (options.originY % height + y % height) % height;
                const uint64_t column = (options.originX % width + x % width) % width;
                expected.set(x, y, p.levelPlanes[input.at(x, y)][r * static_cast<uint64_t>(p.tileStride) + column]);
            }
        }
        Raster raster = input;
        ASSERT_EQ(screen(*s, raster, options), TesseraOk);
        ASSERT_EQ(raster.bytes, expected.bytes) << "trial " << trial;
    }
}

} // namespace
} // namespace tessera::testing::threshold
