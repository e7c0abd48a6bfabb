// The threshold kernels: the kernel choice, and each kernel's levels for inputs, thresholds, bands,
// screen proportion, black100, drop tables, calibration, 16-bit rasters and a failed nozzle.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>

#include "engines/level_decision.h"
#include "engines/threshold_engine.h"
#include "threshold_fixture.h"

namespace tessera::testing::threshold {
namespace {

using ThresholdKernels = ThresholdTest;

// A cell of one row holding every threshold value: prepared at origin 0 it is read as it stands.
std::vector<uint16_t> everyThreshold() {
    // Index and value are the same number, so on the one-row cell a test can take a raster column
    // x directly as its threshold, without looking it up.
    std::vector<uint16_t> v(1024);
    for (uint16_t i = 0; i < 1024; ++i)
        v[i] = i;
    return v;
}

// A raster 1024 wide: column x meets threshold x, row y holds input `value(y)`.
Raster allPairs(uint64_t rows, uint64_t bits, uint32_t (*value)(uint64_t)) {
    // `value` is a plain function pointer, so callers can pass only lambdas without captures. It
    // is given the row alone: the 1024 columns of a row share one input, and 256 rows of 8-bit
    // inputs make 262144 pairs.
    Raster r(1024, rows, bits);
    r.fill([&](uint64_t, uint64_t y) { return value(y); });
    return r;
}

// A failed nozzle far outside every raster: the general kernel without any compensation.
void forceGeneralKernel(ChannelEntry &c) {
    // A count above zero is enough to move the choice to kernel 3, even for a binary channel or
    // one with a web table. The position INT32_MIN keeps the failed row and its two neighbours on
    // either side away from row 0, so the levels stay those of plain screening.
    c.threshold.failedNozzleCount = 1;
    c.threshold.failedNozzles[0] = INT32_MIN;
}

// The quotient is formed in double and rounded once to float. Threshold 511 gives 0.4995 and 512
// gives 0.5005, so no threshold falls on 0.5 itself; the tests that split at column 512 rest on
// this.
float gOf(uint32_t threshold) { return static_cast<float>(threshold / 1023.0); }

// Only the job is built here and nothing is screened. The expected numbers are 0 for the binary
// compare, 1 for the level table, 2 for the web table and 3 for the general kernel. Later entries
// combine features to show precedence: 16 bits overrides a binary channel, and a failed nozzle
// overrides a web table.
TEST_F(ThresholdKernels, KernelChoiceFollowsDepthCalibrationAndBands) {
    struct Case {
        const char *what;
        uint64_t bits;
        void (*setup)(TestScreenset &);
        int32_t kernel;
    };
    // The band limits are compared with a tolerance. 1.0f - 1.1e-7f rounds to 1 - 2^-23, two float
    // steps below 1, and still counts as 1, while 3e-7 no longer counts as 0. The entries alter
    // index 0 as well as index 1, since both must be (0, 1) for the compare kernel.
    const Case cases[] = {
        {"binary, uncalibrated", 8, [](TestScreenset &s) { s.binaryChannel(0); }, 0},
        {"binary within epsilon", 8,
         [](TestScreenset &s) { s.binaryChannel(0).threshold.dropLevelHigh[1] = 1.0f - 1.1e-7f; }, 0},
        {"binary band off by 3e-7", 8, [](TestScreenset &s) { s.binaryChannel(0).threshold.dropLevelLow[0] = 3e-7f; },
         1},
        {"band 0 not (0, 1)", 8, [](TestScreenset &s) { s.binaryChannel(0).threshold.dropLevelHigh[0] = 0.5f; }, 1},
        {"two levels", 8,
         [](TestScreenset &s) {
             s.thresholdChannel(0, ScreenTypeCorla, {{0, .5f}, {.5f, 1}});
         },
         1},
        {"calibration table", 8,
         [](TestScreenset &s) {
             // The table is the identity, v / 255, so it changes no input; its presence alone
             // takes the channel off kernel 0. The comparison of the two kernels below depends on
             // this.
             s.binaryChannel(0);
             s.setCalibrationTable(0, [](uint32_t v) { return v / 255.0f; });
         },
         1},
        {"web table", 8,
         [](TestScreenset &s) {
             s.binaryChannel(0);
             s.setWebTable(0, webRows(2));
         },
         2},
        {"16-bit", 16, [](TestScreenset &s) { s.binaryChannel(0); }, 3},
        {"failed nozzle", 8,
         [](TestScreenset &s) {
             // The web table alone would give kernel 2, so this entry shows that the failed nozzle
             // is decided first.
             s.setWebTable(0, webRows(2));
             forceGeneralKernel(s.binaryChannel(0));
         },
         3},
    };
    for (const Case &c : cases) {
        // A new screenset for each case keeps one setup's bands and tables from reaching the next.
        TestScreenset s;
        c.setup(s);
        Raster raster(4, 2, c.bits);
        ScreeningJob job = makeJob(*s, raster, screenOptions());
        EXPECT_EQ(chooseThresholdKernel(job), c.kernel) << c.what;
    }
}

// The same channel and cell are screened twice, once by comparison and once through the level
// table, and the output bytes must be equal. The kernel numbers are asserted as well, because two
// runs through one kernel would agree without proving anything.
TEST_F(ThresholdKernels, BinaryCompareAgreesWithTheTableKernelForEveryPair) {
    auto byRow = [](uint64_t y) { return static_cast<uint32_t>(y); };
    TestScreenset compare;
    compare.binaryChannel(0);
    compare.setCell(0, 1024, 1, everyThreshold());
    Raster viaCompare = allPairs(256, 8, byRow);
    // -1 is no kernel's number, so the check after screening also fails if `screen` leaves the
    // variable unset.
    int32_t kernel = -1;
    ASSERT_EQ(screen(*compare, viaCompare, screenOptions(), &kernel), TesseraOk);
    ASSERT_EQ(kernel, 0);

    TestScreenset table;
    table.binaryChannel(0);
    table.setCell(0, 1024, 1, everyThreshold());
    // The identity table forces kernel 1 while keeping each input at v / 255, so the two results
    // remain comparable.
    table.setCalibrationTable(0, [](uint32_t v) { return v / 255.0f; });
    Raster viaTable = allPairs(256, 8, byRow);
    ASSERT_EQ(screen(*table, viaTable, screenOptions(), &kernel), TesseraOk);
    ASSERT_EQ(kernel, 1);

    EXPECT_EQ(viaCompare.bytes, viaTable.bytes);
    // Equal bytes would also result if both kernels were wrong in the same way, so the ends are
    // checked by value: input 0 prints nothing even at threshold 0, and input 255 prints even at
    // threshold 1023.
    for (uint64_t x = 0; x < 1024; ++x) {
        EXPECT_EQ(viaCompare.at(x, 0), 0u);
        EXPECT_EQ(viaCompare.at(x, 255), 1u);
    }
}

TEST_F(ThresholdKernels, BinaryMidGreyCoversHalfOfEveryBuiltInTile) {
    for (uint64_t channel : {0, 5}) {
        for (int32_t type : {ScreenTypeVitra, ScreenTypeCorla}) {
            TestScreenset s;
            s.binaryChannel(channel, type);
            // The raster takes the tile's own size, so each tile position is met once and the
            // share of ones is a property of the whole tile, not of a cut-out.
            const BuiltinTile &tile = builtinTile(tileKeyFor(type, channel));
            Raster raster(tile.width, tile.height);
            raster.fill([](uint64_t, uint64_t) { return 128u; });
            ASSERT_EQ(screen(*s, raster, screenOptions(channel)), TesseraOk);
            const double n = static_cast<double>(tile.width) * tile.height;
            size_t ones = 0;
            // A binary channel gives only levels 0 and 1, so the sum of the pixels is the number
            // of printed dots.
            for (uint32_t v : raster.pixels())
                ones += v;
            // 128 / 255 of the positions, to within a value step (n / 1024) of the histogram and the
            // 8-bit rounding of the thresholds.
            EXPECT_NEAR(ones / n, 128.0 / 255.0, 1.5 / 1024) << type << " channel " << channel;
        }
    }
}

// The channel setups that reach each kernel from 1 to 3, on the every-threshold cell.
struct KernelSetup {
    // `name` labels failures and `bits` is the raster depth. `setup` runs after the bands and the
    // cell have been set and gets the channel entry too, so that it can change threshold data
    // directly.
    const char *name;
    uint64_t bits;
    void (*setup)(TestScreenset &, ChannelEntry &);
};
// The empty setups depend on the calling test. The first reaches the table kernel because the
// channel has more than one band, and the last reaches the general kernel through its depth; with
// binary bands the first would end in kernel 0.
const KernelSetup kTableToGeneral[] = {
    {"table kernel", 8, [](TestScreenset &, ChannelEntry &) {}},
    {"table kernel, calibration table", 8,
     [](TestScreenset &s, ChannelEntry &) {
         // The square root leaves 0 and 255 at 0 and 1 but lifts what lies between: 64 goes from
         // 0.251 to 0.501. A kernel that passed over the table would therefore differ from the
         // reference in the middle inputs.
         s.setCalibrationTable(0, [](uint32_t v) { return std::sqrt(v / 255.0f); });
     }},
    {"web table kernel", 8, [](TestScreenset &s, ChannelEntry &) { s.setWebTable(0, webRows(4)); }},
    {"general kernel, 8-bit", 8, [](TestScreenset &, ChannelEntry &c) { forceGeneralKernel(c); }},
    {"general kernel, 16-bit", 16, [](TestScreenset &, ChannelEntry &) {}},
};

// Any depth other than 8 is taken as 16. The two scales are linked by 65535 = 255 x 257.
uint32_t fullScale(uint64_t bits) { return bits == 8 ? 255u : 65535u; }

// Levels count the bands from 1, so three bands make 3 the top level. Row 0 holds zeros and row 1
// full inputs, and each row must give one level across all 1024 thresholds.
TEST_F(ThresholdKernels, ZeroGivesZeroAndBlack100GivesTheTopLevel) {
    for (const KernelSetup &k : kTableToGeneral) {
        for (bool black100 : {true, false}) {
            TestScreenset s;
            // f = 1 lies in no band: without black100 a full input gives 0 (g never exceeds 1).
            ChannelEntry &c = s.thresholdChannel(0, ScreenTypeUserset, {{0.0f, 0.3f}, {0.3f, 0.6f}, {0.2f, 0.7f}});
            s.setCell(0, 1024, 1, everyThreshold());
            s->black100 = black100;
            k.setup(s, c);
            const uint32_t top = fullScale(k.bits);
            Raster raster(1024, 2, k.bits);
            raster.fill([&](uint64_t, uint64_t y) { return y == 0 ? 0u : top; });
            ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);
            for (uint64_t x = 0; x < 1024; ++x) {
                ASSERT_EQ(raster.at(x, 0), 0u) << k.name;
                ASSERT_EQ(raster.at(x, 1), black100 ? 3u : 0u) << k.name << " black100 " << black100;
            }
        }
    }
}

// The proportion is 0.5, and a threshold above it prints the top level whatever the nonzero input.
// The first such column is 512, since 512 / 1023 = 0.5005 while 511 / 1023 = 0.4995; lower columns
// are left unchecked because there the bands decide.
TEST_F(ThresholdKernels, ThresholdsAboveTheProportionGiveTheTopLevel) {
    for (const KernelSetup &k : kTableToGeneral) {
        TestScreenset s;
        ChannelEntry &c = s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}}, 0.5f);
        s.setCell(0, 1024, 1, everyThreshold());
        k.setup(s, c);
        // A step of 257 gives a 16-bit raster the same fractions as the 8-bit one: 257 v / 65535 =
        // v / 255. Row y holds v = y + 1, which leaves out 0, as a zero input gives level 0 at
        // every threshold.
        const uint32_t step = k.bits == 8 ? 1 : 257;
        Raster raster(1024, 255, k.bits);
        raster.fill([&](uint64_t, uint64_t y) { return static_cast<uint32_t>((y + 1) * step); });
        ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);
        for (uint64_t y = 0; y < 255; ++y) {
            for (uint64_t x = 512; x < 1024; ++x)
                ASSERT_EQ(raster.at(x, y), 2u) << k.name << " " << x << "," << y;
        }
    }
}

TEST_F(ThresholdKernels, BandsSplitByWhereTheInputLiesInTheBand) {
    // f = 0.75 in band 2 of (0, 0.5), (0.5, 1): level 2 where the threshold is below 0.5, else 1.
    const KernelSetup setups[] = {
        {"table kernel", 8, [](TestScreenset &, ChannelEntry &) {}},
        {"general kernel", 8, [](TestScreenset &, ChannelEntry &c) { forceGeneralKernel(c); }},
    };
    for (const KernelSetup &k : setups) {
        TestScreenset s;
        ChannelEntry &c = s.thresholdChannel(0, ScreenTypeSorrel, {{0.0f, 0.5f}, {0.5f, 1.0f}});
        s.setCell(0, 1024, 1, everyThreshold());
        // The constant table makes f = 0.75 whatever the raster holds. That is halfway through
        // band 2, (0.75 - 0.5) / 0.5 = 0.5, hence the change of level between columns 511 and 512.
        // The raster's 100 only has to be neither 0 nor 255.
        s.setCalibrationTable(0, [](uint32_t) { return 0.75f; });
        k.setup(s, c);
        Raster raster = allPairs(1, 8, [](uint64_t) { return 100u; });
        ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);
        for (uint64_t x = 0; x < 1024; ++x)
            ASSERT_EQ(raster.at(x, 0), x < 512 ? 2u : 1u) << k.name << " " << x;
    }
}

// The reference is worked out pixel by pixel with `calibratedInput` and `levelFor`, the decision
// the kernels must reproduce. The bands overlap at 0.3 to 0.4 and 0.7 to 0.75 and leave a gap
// above 0.98, and the proportion 0.93 takes effect from threshold 952, so each of these
// transitions is crossed.
TEST_F(ThresholdKernels, EveryKernelMatchesTheLevelDecision) {
    for (const KernelSetup &k : kTableToGeneral) {
        TestScreenset s;
        ChannelEntry &c = s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 0.4f}, {0.3f, 0.75f}, {0.7f, 0.98f}}, 0.93f);
        s.setCell(0, 1024, 1, everyThreshold());
        k.setup(s, c);
        const uint32_t step = k.bits == 8 ? 1 : 257;
        // 254 rows hold the inputs 1 to 254, or 257 to 65278 at 16 bits. Zero and full scale are
        // left to the test of the two ends.
        Raster raster(1024, 254, k.bits);
        raster.fill([&](uint64_t, uint64_t y) { return static_cast<uint32_t>((y + 1) * step); });
        ScreenOptions options = screenOptions();
        ScreeningJob reference = makeJob(*s, raster, options);
        ASSERT_EQ(screen(*s, raster, options), TesseraOk);
        for (uint64_t y = 0; y < 254; ++y) {
            // Screening has replaced the raster's inputs with levels, so the input is computed
            // again by the formula used to fill it. The two formulas must be changed together.
            const uint32_t v = static_cast<uint32_t>((y + 1) * step);
            for (uint64_t x = 0; x < 1024; ++x) {
                const uint8_t expected =
                    levelFor(c, calibratedInput(reference, v, x, y), gOf(static_cast<uint32_t>(x)));
                ASSERT_EQ(raster.at(x, y), expected) << k.name << " " << x << "," << y;
            }
        }
    }
}

TEST_F(ThresholdKernels, DropTableDecidesInTableAndGeneralKernels) {
    const KernelSetup setups[] = {
        {"table kernel", 8, [](TestScreenset &, ChannelEntry &) {}},
        {"general kernel, 16-bit", 16, [](TestScreenset &, ChannelEntry &) {}},
    };
    // The level depends on both row and column and runs from 0 to 6. The channel has a single
    // band, so the higher levels can come only from the table.
    auto tableLevel = [](uint32_t row, uint32_t column) { return static_cast<uint8_t>((row * 3 + column) % 7); };
    for (const KernelSetup &k : setups) {
        TestScreenset s;
        ChannelEntry &c = s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 1.0f}}, 0.0f);
        s.setCell(0, 1024, 1, everyThreshold());
        s.setDropTable(0, tableLevel);
        // With black100 on, a full input would give the top level before the table is read. With
        // it off, row 254 of the raster reads table row 1023 like any other input.
        s->black100 = false;
        k.setup(s, c);
        const uint32_t step = k.bits == 8 ? 1 : 257;
        Raster raster(1024, 255, k.bits);
        raster.fill([&](uint64_t, uint64_t y) { return static_cast<uint32_t>((y + 1) * step); });
        ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);
        // For y = 127 the input is 128, f x 1023 + 0.5 is about 514.0 and truncates to row 514; at
        // threshold 0 the table gives (514 x 3) mod 7 = 2.
        for (uint64_t y = 0; y < 255; ++y) {
            // f = v / 255 (or v / 65535, the same fraction here) reads row round(f * 1023).
            const uint32_t row = static_cast<uint32_t>(static_cast<double>((y + 1) / 255.0f) * 1023.0 + 0.5);
            // Every third column is enough: 3 and 7 have no common factor, so the samples still
            // meet all seven levels in each row.
            for (uint64_t x = 0; x < 1024; x += 3) {
                ASSERT_EQ(raster.at(x, y), tableLevel(row, static_cast<uint32_t>(x))) << k.name << " " << x << "," << y;
            }
        }
    }
}

TEST_F(ThresholdKernels, SixteenBitRastersIgnoreCalibrationAndKeepTheirPadding) {
    std::vector<uint8_t> results[2];
    for (int calibrated = 0; calibrated < 2; ++calibrated) {
        TestScreenset s;
        s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 0.5f}, {0.4f, 1.0f}});
        // If a 16-bit raster were calibrated, this table would turn each input into 0.9 and the
        // two results would differ.
        if (calibrated) s.setCalibrationTable(0, [](uint32_t) { return 0.9f; });
        Raster raster(50, 7, 16, 5); // odd stride: rows lie stride / 2 samples apart
        raster.fill([](uint64_t x, uint64_t y) { return static_cast<uint32_t>((x * 1311 + y * 9001) % 65536); });
        // Screening works in place, so the bytes are copied first to have something to compare the
        // padding with.
        const std::vector<uint8_t> before = raster.bytes;
        ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);
        for (uint64_t y = 0; y < 7; ++y) {
            // 50 samples of two bytes fill bytes 0 to 99 of a row; what follows is padding and
            // must keep its old content.
            for (uint64_t b = 100; b < raster.rowBytes(); ++b) {
                ASSERT_EQ(raster.bytes[y * raster.rowBytes() + b], before[y * raster.rowBytes() + b]);
            }
        }
        results[calibrated] = raster.bytes;
    }
    EXPECT_EQ(results[0], results[1]);
}

// The expected level comes from an input adjusted by hand: zero on the failed row, and a quarter
// of the failed row's input added on each row at distance 1 or 2. Near an edge there are fewer
// such rows and the share of the others is dropped: with row 0 failed, only rows 1 and 2 gain.
TEST_F(ThresholdKernels, FailedNozzleRowPrintsNothingAndItsNeighboursTakeItsInk) {
    struct Case {
        const char *what;
        std::vector<int32_t> failed;
        int64_t compensated; // the row whose ink moves, or -1
    };
    const Case cases[] = {
        {"inside", {5}, 5},
        {"a second listed nozzle has no effect", {5, 8}, 5},
        {"first row", {0}, 0},
        {"last row", {11}, 11},
        {"just outside: rows 0 and 1 unchanged", {-1}, -1},
        {"far outside", {INT32_MAX}, -1},
        {"far outside, negative", {INT32_MIN}, -1},
    };
    // Inputs run from 1 to 200. None is zero, so a blank failed row is the work of the nozzle and
    // not of the picture, and its neighbours have ink to receive.
    auto input = [](uint64_t x, uint64_t y) { return static_cast<uint32_t>(1 + (x * 7 + y * 29) % 200); };
    for (const Case &c : cases) {
        TestScreenset s;
        ChannelEntry &ch = s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}});
        s.setCell(0, 13, 11, scatteredCell(13, 11));
        ch.threshold.failedNozzleCount = static_cast<uint32_t>(c.failed.size());
        std::copy(c.failed.begin(), c.failed.end(), ch.threshold.failedNozzles);
        Raster raster(40, 12);
        raster.fill(input);
        ASSERT_EQ(screen(*s, raster, screenOptions()), TesseraOk);

        const uint16_t *cell = ch.threshold.thresholds;
        for (uint64_t y = 0; y < 12; ++y) {
            for (uint64_t x = 0; x < 40; ++x) {
                float f = input(x, y) / 255.0f;
                // The difference is taken in signed 64 bits, because y is unsigned and rows above
                // the failed one would otherwise wrap to huge distances.
                const int64_t distance = static_cast<int64_t>(y) - c.compensated;
                if (c.compensated >= 0 && distance == 0) f = 0.0f;
                if (c.compensated >= 0 && distance != 0 && std::abs(distance) <= 2) {
                    // With row 5 failed, at x = 0 the failed row holds 146 and row 4 holds 117, so
                    // row 4 is screened with (117 + 146 / 4) / 255 = 0.602.
                    f = std::min(f + input(x, static_cast<uint64_t>(c.compensated)) / 255.0f / 4.0f, 1.0f);
                }
                // Exchanged reading at origin 0: prepared (y mod 11, x mod 13) is source (x mod 13, y mod 11)
                // of a cell read as 13 rows of 11.
                const uint32_t threshold = cell[(x % 13) * 11 + (y % 11)];
                ASSERT_EQ(raster.at(x, y), levelFor(ch, f, gOf(threshold))) << c.what << " " << x << "," << y;
                if (c.compensated >= 0 && distance == 0) {
                    // The failed row is also checked against a literal 0, so that the result does
                    // not rest on `levelFor` alone.
                    ASSERT_EQ(raster.at(x, y), 0u);
                }
            }
        }
    }
}

} // namespace
} // namespace tessera::testing::threshold
