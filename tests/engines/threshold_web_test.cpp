// Per-nozzle web calibration: the web-table row of a pixel position under every alignment, offset,
// nozzle reading and tileCalibration, the run rules, the rows the kernels actually use, and the web
// table kernel (also in breakpoint form, in both vector variants) against a plain reading of the web
// and level tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <random>

#include "engines/threshold_engine.h"
#include "engines/vector_lanes.h"
#include "threshold_fixture.h"

namespace tessera::testing::threshold {
namespace {

using WebCalibration = ThresholdTest;

// The two flags work together: nozzles lie along the columns when they differ and along the rows
// when they are equal. The screenset's flag alone also decides whether a run of pixels steps from
// one web row to the next.
struct Reading {
    bool screensetNozzlesInXDim;
    uint8_t optionsNozzlesInXDim;
};

// Alignment 1 centres the raster on the head and ignores the offset, 2 counts from the far end,
// and any other value places it by the offset. Only the low 32 bits of the offset count.
struct Placement {
    int32_t align;
    int64_t offset;
    bool tileCalibration;
};

// Half of the values go to the screenset and half to the request, so both must be the ones the job
// is then made from. Call it before `makeJob` or `screen`.
void place(TestScreenset &s, ScreenOptions &o, Reading r, Placement p) {
    s->nozzlesInXDim = r.screensetNozzlesInXDim;
    s->tileCalibration = p.tileCalibration;
    o.nozzlesInXDim = r.optionsNozzlesInXDim;
    o.nozzleAlign = p.align;
    o.nozzleOffset = p.offset;
}

// `webRowFor` is called directly, with nothing screened. The run goes in as the number of pixels
// wanted. It comes back positive for pixels that each step one row, negative for that many pixels
// held on row 0, or 0 when the last row serves all the rest.
TEST_F(WebCalibration, RowForPositionFollowsAlignmentOffsetAndRunRules) {
    struct Case {
        const char *what;
        int32_t rows;
        uint64_t width, height;
        Reading reading;
        Placement placement;
        uint64_t x, y;
        int32_t runIn; // INT32_MIN: no run
        int64_t row;
        int32_t runOut;
    };
    constexpr int32_t none = INT32_MIN;
    // Equal flags give the rows axis and different ones the columns axis, so `headColumns` follows
    // x and `headRows` follows y although the screenset's nozzles run along X in both.
    const Reading rowsAxis{false, 0}, columnsAxis{false, 1}, headColumns{true, 0}, headRows{true, 1};
    // Centring 140 rows on 100 nozzles starts at (100 - 140) / 2 = -20, so row 20 is nozzle 0 and
    // row 139 reaches 119, which stops at 99 or wraps to 19. With 141 rows the start rounds down
    // to -21. The far end with offset 3 starts at 100 - 60 - 3 = 37. A run of 50 from nozzle 80 is
    // cut to 20. At x = 2 with offset -5 the position is -3, so three pixels stay on row 0.
    const Case cases[] = {
        {"centred: 60 rows on 100 nozzles", 100, 10, 60, rowsAxis, {1, 0, false}, 0, 0, none, 20, 0},
        {"centred: last of 60 rows", 100, 10, 60, rowsAxis, {1, 0, false}, 0, 59, none, 79, 0},
        {"centred: 140 rows, first rows stop at 0", 100, 10, 140, rowsAxis, {1, 0, false}, 0, 19, none, 0, 0},
        {"centred: 140 rows, row 20 is nozzle 0", 100, 10, 140, rowsAxis, {1, 0, false}, 0, 20, none, 0, 0},
        {"centred: 140 rows, row 21", 100, 10, 140, rowsAxis, {1, 0, false}, 0, 21, none, 1, 0},
        {"centred: 140 rows, last rows stop at 99", 100, 10, 140, rowsAxis, {1, 0, false}, 0, 139, none, 99, 0},
        {"centred: 140 rows wrap with tileCalibration", 100, 10, 140, rowsAxis, {1, 0, true}, 0, 120, none, 0, 0},
        {"centred: 140 rows wrap to 19", 100, 10, 140, rowsAxis, {1, 0, true}, 0, 139, none, 19, 0},
        {"centred, odd difference rounds down", 100, 10, 141, rowsAxis, {1, 0, false}, 0, 22, none, 1, 0},
        {"centred on the columns", 100, 60, 10, columnsAxis, {1, 0, false}, 0, 5, none, 20, 0},
        {"offset", 100, 10, 60, rowsAxis, {0, 7, false}, 0, 3, none, 10, 0},
        {"negative offset stops at 0", 100, 10, 60, rowsAxis, {0, -5, false}, 0, 3, none, 0, 0},
        {"negative offset", 100, 10, 60, rowsAxis, {0, -5, false}, 0, 10, none, 5, 0},
        {"offset uses the low 32 bits", 100, 10, 60, rowsAxis, {0, (int64_t{1} << 32) + 5, false}, 0, 3, none, 8, 0},
        {"far end", 100, 10, 60, rowsAxis, {2, 3, false}, 0, 0, none, 37, 0},
        {"far end, columns", 100, 60, 10, columnsAxis, {2, 3, false}, 59, 0, none, 96, 0},
        {"any other alignment is the offset", 100, 10, 60, rowsAxis, {7, 4, false}, 0, 2, none, 6, 0},
        {"run within the head", 100, 200, 10, headColumns, {0, 0, false}, 10, 0, 50, 10, 50},
        {"run cut at the last nozzle", 100, 200, 10, headColumns, {0, 0, false}, 80, 0, 50, 80, 20},
        {"run starting before the head: stays on row 0 until nozzle 0",
         100,
         200,
         10,
         headColumns,
         {0, -5, false},
         2,
         0,
         50,
         0,
         -3},
        {"run wholly before the head", 100, 200, 10, headColumns, {0, -60, false}, 2, 0, 50, 0, -50},
        {"past the head: last row for the rest", 100, 200, 10, headColumns, {0, 95, false}, 10, 0, 50, 99, 0},
        {"past the head with tileCalibration", 100, 200, 10, headColumns, {0, 95, true}, 10, 0, 50, 5, 50},
        {"past the head without head columns: run zeroed too",
         100,
         10,
         200,
         rowsAxis,
         {0, 95, false},
         3,
         10,
         50,
         99,
         0},
        {"rows axis, run untouched without head columns", 100, 10, 200, rowsAxis, {0, 0, false}, 3, 10, 50, 10, 50},
        {"head columns read on the rows axis: the run still follows x",
         100,
         200,
         200,
         headRows,
         {0, -5, false},
         2,
         10,
         50,
         5,
         -3},
        {"extreme offset, far end: no overflow",
         100,
         1000000,
         1000000,
         rowsAxis,
         {2, INT32_MIN, false},
         0,
         999999,
         none,
         99,
         0},
        {"extreme offset: no overflow", 100, 1000000, 1000000, rowsAxis, {0, INT32_MAX, false}, 0, 999999, none, 99, 0},
        {"extreme negative offset", 100, 1000000, 1000000, headColumns, {0, INT32_MIN, false}, 999999, 0, 5, 0, -5},
        {"an offset of INT64_MIN has low 32 bits 0", 100, 10, 60, rowsAxis, {0, INT64_MIN, false}, 0, 3, none, 3, 0},
        {"extreme offset wraps with tileCalibration",
         100,
         1000000,
         1000000,
         rowsAxis,
         {0, INT32_MAX, true},
         0,
         999999,
         none,
         (INT64_C(2147483647) + 999999) % 100,
         0},
    };
    for (const Case &c : cases) {
        TestScreenset s;
        s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 1.0f}});
        s.setWebTable(0, webRows(static_cast<uint32_t>(c.rows)));
        ScreenOptions options = screenOptions();
        place(s, options, c.reading, c.placement);
        // One pixel is enough to make a job. The width and height are then overwritten in the job,
        // so cases a million pixels wide need no such buffer; this works because `webRowFor` only
        // computes a position and reads no pixel.
        Raster raster(1, 1);
        ScreeningJob job = makeJob(*s, raster, options);
        job.width = c.width;
        job.height = c.height;
        int32_t run = c.runIn;
        // A null run asks for the row alone. The returned pointer is turned into a row number
        // through its distance from the table's start, 256 entries to a row.
        const uint16_t *row = webRowFor(job, c.x, c.y, c.runIn == none ? nullptr : &run);
        EXPECT_EQ(row - s.channel(0).threshold.webTable, c.row * 256) << c.what;
        if (c.runIn != none) {
            EXPECT_EQ(run, c.runOut) << c.what;
        }
    }
}

// Web rows that name themselves: row r gives 10 (r + 1) for every input 1..254, and a drop table
// gives level row / 10, so each screened pixel shows 1 + the web row it used.
constexpr int32_t kRows = 23;
// Both dimensions exceed the 23 nozzles, so either axis can run past the head. 50 is 7 x 7 + 1,
// which leaves a last run of a single pixel.
constexpr uint64_t kWidth = 50, kHeight = 31, kCellWidth = 7;

void selfNamingWebChannel(TestScreenset &s) {
    s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 1.0f}});
    s.setCell(0, kCellWidth, 3, scatteredCell(kCellWidth, 3));
    std::vector<uint16_t> rows(size_t{kRows} * 256);
    for (int32_t r = 0; r < kRows; ++r) {
        for (uint32_t v = 0; v < 256; ++v) {
            // The values reach 10 x 23 = 230, well inside the 1024 drop table rows. The ends keep
            // 0 and 1023, and callers use inputs from 1 to 254 so that each pixel reads a row's
            // own number.
            rows[size_t(r) * 256 + v] = v == 0 ? 0 : v == 255 ? 1023 : static_cast<uint16_t>(10 * (r + 1));
        }
    }
    s.setWebTable(0, rows);
    // The threshold column is ignored, so the scattered cell does not affect the level: web row 4
    // gives value 50 and level 5 at every threshold.
    s.setDropTable(0, [](uint32_t row, uint32_t) { return static_cast<uint8_t>(row / 10); });
}

// A second calculation of the web row, independent of `webRowFor`, for checking the kernels pixel
// by pixel.
int64_t nozzleRow(Reading r, Placement p, uint64_t x, uint64_t y) {
    const bool alongColumns = r.screensetNozzlesInXDim != (r.optionsNozzlesInXDim != 0);
    const int64_t length = static_cast<int64_t>(alongColumns ? kWidth : kHeight);
    const int64_t coordinate = static_cast<int64_t>(alongColumns ? x : y);
    const int64_t offset = static_cast<int32_t>(p.offset);
    int64_t base = offset;
    // C++ division truncates towards zero, so a negative difference is rounded down by hand. For
    // 50 columns on 23 nozzles, -27 gives -(28 / 2) = -14, where plain division would give -13.
    if (p.align == 1) base = (kRows - length) >= 0 ? (kRows - length) / 2 : -((length - kRows + 1) / 2);
    if (p.align == 2) base = kRows - length - offset;
    const int64_t i = base + coordinate;
    // Positions before the head stay on row 0 even with tileCalibration; only those past the end
    // wrap.
    if (i < 0) return 0;
    if (i >= kRows) return p.tileCalibration ? i % kRows : kRows - 1;
    return i;
}

Raster screenSelfNaming(Reading reading, Placement placement, bool general, int32_t *kernel) {
    TestScreenset s;
    selfNamingWebChannel(s);
    if (general) {
        s.channel(0).threshold.failedNozzleCount = 1;
        s.channel(0).threshold.failedNozzles[0] = INT32_MIN;
    }
    ScreenOptions options = screenOptions();
    place(s, options, reading, placement);
    Raster raster(kWidth, kHeight);
    raster.fill([](uint64_t x, uint64_t y) { return static_cast<uint32_t>(1 + (x * 13 + y * 7) % 254); });
    // This must be EXPECT and not ASSERT, because a fatal assertion cannot be used in a function
    // that returns a value.
    EXPECT_EQ(screen(*s, raster, options, kernel), TesseraOk);
    return raster;
}

TEST_F(WebCalibration, KernelsUseTheNozzleRowOfEveryPixel) {
    const Reading readings[] = {{false, 0}, {true, 0}, {false, 1}, {true, 1}};
    // The placements go past the head at either end, with and without wrapping. For {2, -30, true}
    // on the rows the start is 23 - 31 + 30 = 22, so the first raster row uses the last nozzle and
    // the second wraps to nozzle 0.
    const Placement placements[] = {{0, 0, false}, {0, 7, false}, {0, -9, true}, {1, 0, false},
                                    {1, 0, true},  {2, 4, false}, {2, -30, true}};
    for (Reading r : readings) {
        for (Placement p : placements) {
            int32_t kernel = -1;
            // The general kernel is compared with the calculated rows first. Having passed, it
            // serves as the reference for the web table kernel.
            const Raster general = screenSelfNaming(r, p, true, &kernel);
            ASSERT_EQ(kernel, 3);
            for (uint64_t y = 0; y < kHeight; ++y) {
                for (uint64_t x = 0; x < kWidth; ++x) {
                    ASSERT_EQ(general.at(x, y), 1 + nozzleRow(r, p, x, y))
                        << "reading " << r.screensetNozzlesInXDim << int(r.optionsNozzlesInXDim) << " align " << p.align
                        << " offset " << p.offset << " at " << x << "," << y;
                }
            }
            // Where the head's reading and the nozzle axis agree, the table kernel finds the same rows.
            const bool sameRows = !r.optionsNozzlesInXDim;
            // With the request's flag set the web table kernel takes its rows by runs and may
            // differ from the general one; the next test states what it gives there.
            if (!sameRows) continue;
            const Raster table = screenSelfNaming(r, p, false, &kernel);
            ASSERT_EQ(kernel, 2);
            EXPECT_EQ(table.bytes, general.bytes)
                << "reading " << r.screensetNozzlesInXDim << " align " << p.align << " offset " << p.offset;
        }
    }
}

// With the two readings crossed, the web table kernel takes its rows by runs as written: one row per
// run when the screenset's nozzles do not run along X, one row further per pixel when they do.
TEST_F(WebCalibration, TableKernelTakesRowsByRunsForCrossedReadings) {
    int32_t kernel = -1;
    const Raster columns = screenSelfNaming({false, 1}, {0, 2, false}, false, &kernel);
    ASSERT_EQ(kernel, 2);
    for (uint64_t x = 0; x < kWidth; ++x) {
        // The whole run uses the web row of its first pixel. With offset 2 the runs from x = 0, 7
        // and 14 use rows 2, 9 and 16, and from x = 21 on the row is held at 22.
        const uint64_t runStart = x / kCellWidth * kCellWidth;
        EXPECT_EQ(columns.at(x, 0), 1 + std::min<uint64_t>(2 + runStart, kRows - 1)) << x;
    }

    // The row depends on y alone here, yet each pixel of a run still steps one row. A run may not
    // step past the last nozzle, so it is cut to 23 - 20 = 3 pixels, and the next piece asks again
    // and gets row 20.
    const Raster rows = screenSelfNaming({true, 1}, {0, 20, false}, false, &kernel);
    // Row 0 starts at nozzle 20; each run of 7 steps 20, 21, 22 and begins again at 20.
    const uint32_t expected[] = {21, 22, 23, 21, 22, 23, 21};
    for (uint64_t x = 0; x < kWidth; ++x)
        EXPECT_EQ(rows.at(x, 0), expected[x % kCellWidth]) << x;
    // Row 3 lies past the head (nozzle 23 of 23): the last row for every pixel.
    for (uint64_t x = 0; x < kWidth; ++x)
        EXPECT_EQ(rows.at(x, 3), uint32_t{kRows}) << x;
}

// The web table kernel as plainly written: every pixel reads its web row from the web table itself
// and its level from the full level table, the run taken in the pieces webRowFor gives.
std::vector<uint8_t> plainWebKernel(const ScreeningJob &job, const Raster &raster) {
    // Starting from a copy carries the padding over, so the result can be compared with the
    // kernel's buffer as a whole. Inputs are read from the untouched raster and levels written to
    // the copy.
    std::vector<uint8_t> out = raster.bytes;
    const PreparedTile &tile = *job.tileEntry;
    const auto *thresholds = static_cast<const uint16_t *>(tile.values);
    const uint8_t *levels = job.levelTable->levels;
    for (uint64_t y = 0; y < job.height; ++y) {
        // Each run begins at column 0 of the prepared tile, so k serves as the tile column and
        // needs no origin. The last run is cut at the raster's edge.
        for (uint64_t x0 = 0; x0 < job.width; x0 += tile.width) {
            const auto n = static_cast<uint32_t>(std::min<uint64_t>(tile.width, job.width - x0));
            auto screen = [&](uint32_t k, const uint16_t *web) {
                const uint32_t threshold = thresholds[(y % tile.height) * tile.width + k];
                // The level table holds 1024 thresholds for each web value: value 3 at threshold 5
                // is entry 3 x 1024 + 5 = 3077.
                out[y * job.stride + x0 + k] = levels[web[raster.at(x0 + k, y)] * 1024u + threshold];
            };
            int32_t run = static_cast<int32_t>(n);
            const uint16_t *web = webRowFor(job, x0, y, &run);
            // When the head's nozzles do not run along X, one web row serves the whole run and the
            // count returned by `webRowFor` is not used.
            if (!job.screenset->nozzlesInXDim) {
                for (uint32_t k = 0; k < n; ++k)
                    screen(k, web);
                continue;
            }
            uint32_t k = 0;
            // Each pass screens at least one pixel, so the loop ends. With offset -5 and a run of
            // 7 from x = 0 along the head's columns, the first pass gets -5 and holds row 0 for
            // five pixels; the second asks at x = 5 for the remaining 2 and steps through rows 0
            // and 1.
            for (;;) {
                if (run > 0) {
                    for (int32_t m = 0; m < run; ++m, web += 256)
                        screen(k++, web);
                } else {
                    // Zero means the row holds for all that is left, while a negative count holds
                    // it only until the first nozzle is reached.
                    const uint32_t m = run == 0 ? n - k : static_cast<uint32_t>(-run);
                    for (uint32_t i = 0; i < m; ++i)
                        screen(k++, web);
                }
                if (k >= n) break;
                run = static_cast<int32_t>(n - k);
                web = webRowFor(job, x0 + k, y, &run);
            }
        }
    }
    return out;
}

// Random web tables, cells, bands, origins, placements and both nozzle readings of screenset and
// request. A drop table of scattered levels makes every web value and threshold show in the output;
// bands and a drop table of levels rising with the web value at each threshold's own pace (up to
// kMaxBreakpointLevels + 4 levels) give tables in breakpoint form, and beyond its levels without.
TEST_F(WebCalibration, KernelMatchesThePlainReadingOfWebAndLevelTables) {
    // The seed is fixed, so a failing trial number leads to the same data when the same build is
    // run again.
    std::mt19937 random(20240611);
    auto uniform = [&](int64_t low, int64_t high) { return std::uniform_int_distribution<int64_t>(low, high)(random); };
    int steppedByValue = 0;
    int breakpointForm[2] = {};
    for (int trial = 0; trial < 240; ++trial) {
        TestScreenset s;
        // The three kinds take 80 trials each: overlapping bands, a scattered drop table and a
        // rising one.
        const int kind = trial % 3;
        uint32_t top = 0;
        if (kind == 1) {
            s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 1.0f}});
            s.setDropTable(
                0, [](uint32_t row, uint32_t column) { return static_cast<uint8_t>((row * 7 + column * 13) % 251); });
        } else if (kind == 2) {
            // The upper limit lies four above kMaxBreakpointLevels, so both sides of that limit
            // are drawn.
            top = static_cast<uint32_t>(uniform(1, kMaxBreakpointLevels + 4));
            s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 1.0f}});
            s.channel(0).maxDrops = static_cast<int32_t>(top);
            s->black100 = false;
            // For top = 3 and column 0 the level is 4 x row / 1024, rising at rows 256, 512 and
            // 768. Column 10 adds 110 before the division and so reaches level 1 at row 229
            // already. At each threshold the level never falls as the row grows, which a table in
            // breakpoint form needs.
            s.setDropTable(0, [top](uint32_t row, uint32_t column) {
                return static_cast<uint8_t>(std::min(top, (row * (top + 1) + (column * 11) % 700) / 1024));
            });
        } else {
            s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 0.4f}, {0.3f, 0.7f}, {0.6f, 1.0f}},
                               static_cast<float>(uniform(0, 4)) / 4.0f);
            s->black100 = uniform(0, 1) != 0;
        }
        const auto cellWidth = static_cast<uint32_t>(uniform(1, 40));
        const auto cellHeight = static_cast<uint32_t>(uniform(1, 6));
        std::vector<uint16_t> cell(size_t{cellWidth} * cellHeight);
        for (uint16_t &t : cell)
            t = static_cast<uint16_t>(uniform(0, 1023));
        s.setCell(0, cellWidth, cellHeight, cell);
        const auto rows = static_cast<int32_t>(uniform(1, 90));
        std::vector<uint16_t> web(size_t(rows) * 256);
        for (uint16_t &w : web)
            w = static_cast<uint16_t>(uniform(0, 1023));
        s.setWebTable(0, web);

        ScreenOptions options =
            screenOptions(0, static_cast<uint64_t>(uniform(0, 1000)), static_cast<uint64_t>(uniform(0, 1000)));
        const Reading reading{uniform(0, 1) != 0, static_cast<uint8_t>(uniform(0, 1))};
        // Offsets of up to twice the number of rows on either side put the raster partly or wholly
        // off the head.
        const Placement placement{static_cast<int32_t>(uniform(0, 2)), uniform(-2 * rows, 2 * rows),
                                  uniform(0, 1) != 0};
        place(s, options, reading, placement);
        Raster raster(static_cast<uint64_t>(uniform(1, 300)), static_cast<uint64_t>(uniform(1, 12)), 8,
                      static_cast<uint64_t>(uniform(0, 9)));
        // Noise, or flat runs of 1 to 24 pixels (eight or more equal inputs in a row take their
        // web values together).
        const bool flatRuns = uniform(0, 1) != 0;
        uint32_t value = 0;
        int64_t left = 0;
        raster.fill([&](uint64_t, uint64_t) {
            if (!flatRuns) return static_cast<uint32_t>(uniform(0, 255));
            // `left` counts the pixels still to take the present value. It starts at 0, so the
            // first pixel draws one; a draw of 23 adds 23 repeats to that pixel, making the
            // longest run 24.
            if (left-- == 0) {
                value = static_cast<uint32_t>(uniform(0, 255));
                left = uniform(0, 23);
            }
            return value;
        });

        ScreeningJob job = makeJob(*s, raster, options);
        // The kernel is set by hand because the job is prepared here without going through
        // `screen`. The run through `screen` below checks that the choice is also 2.
        job.kernel = 2;
        ASSERT_TRUE(prepareTile(job));
        ASSERT_TRUE(prepareLevelTable(job));
        ASSERT_TRUE(prepareBreakpoints(job));
        // The plain kernel reads the prepared tile and level table, so it has to run before their
        // use is ended.
        const std::vector<uint8_t> expected = plainWebKernel(job, raster);
        if (reading.screensetNozzlesInXDim) {
            ASSERT_NE(job.levelTable->webByValue, nullptr);
            ++steppedByValue;
        }
        // A null `breakpoints` means the table has no such form. The forms are counted by the
        // screenset's reading, since that flag selects how the rows are stepped.
        if (job.breakpoints) ++breakpointForm[reading.screensetNozzlesInXDim];
        if (kind == 1) {
            // Scattered levels rise and fall with the web value, so they cannot be put in
            // breakpoint form. The rising table must have it exactly when its top level is within
            // the limit; for bands nothing is asserted.
            EXPECT_EQ(job.breakpoints, nullptr) << "trial " << trial;
        } else if (kind == 2) {
            EXPECT_EQ(job.breakpoints != nullptr, top <= kMaxBreakpointLevels) << "trial " << trial;
        }
        endCacheUse(job.tileEntry, job.levelTable);

        for (bool baseline : {false, true}) {
            // The optional keeps the baseline object alive to the end of the loop body, so it
            // covers the call to `screen` and is gone before the next trial.
            std::optional<BaselineLanes> lanes;
            if (baseline) lanes.emplace();
            // Screening overwrites its raster, and both variants need the same inputs.
            Raster screened = raster;
            int32_t kernel = -1;
            ASSERT_EQ(screen(*s, screened, options, &kernel), TesseraOk);
            ASSERT_EQ(kernel, 2);
            ASSERT_EQ(screened.bytes, expected)
                << "trial " << trial << " baseline " << baseline << " reading " << reading.screensetNozzlesInXDim
                << int(reading.optionsNozzlesInXDim) << " align " << placement.align << " offset " << placement.offset
                << " rows " << rows;
        }
    }
    // These counts guard the random choice itself: should the draws stop reaching stepped rows, or
    // breakpoint form under either reading, the comparisons above would pass while covering less.
    EXPECT_GT(steppedByValue, 80);
    EXPECT_GT(breakpointForm[0], 40);
    EXPECT_GT(breakpointForm[1], 40);
}

// Where the head's nozzles run along X the level table also holds the web table by value, counted
// in the node's bytes; elsewhere it does not.
TEST_F(WebCalibration, LevelTableHoldsTheWebTableByValueOnlyForHeadColumns) {
    TestScreenset s;
    s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    constexpr uint32_t kNozzles = 37;
    s.setWebTable(0, webRows(kNozzles));
    const uint16_t *webTable = s.channel(0).threshold.webTable;
    const ScreenOptions options = screenOptions();
    Raster raster(1, 1);

    // The use is ended before the pointer is returned, and the test goes on reading the node. It
    // therefore relies on the cache keeping nodes that are no longer in use.
    auto levelTable = [&](bool headColumns) {
        s->nozzlesInXDim = headColumns;
        ScreeningJob job = makeJob(*s, raster, options);
        job.kernel = 2;
        EXPECT_TRUE(prepareLevelTable(job));
        endCacheUse(nullptr, job.levelTable);
        return job.levelTable;
    };
    const LevelTable *plain = levelTable(false);
    const LevelTable *byValue = levelTable(true);
    // The web table and bands are the same for both calls, so the screenset's nozzle direction
    // must be part of what tells cached nodes apart.
    ASSERT_NE(plain, byValue);
    EXPECT_EQ(plain->webByValue, nullptr);
    ASSERT_NE(byValue->webByValue, nullptr);
    EXPECT_EQ(byValue->webRows, kNozzles);
    for (uint32_t i = 0; i < kNozzles; ++i) {
        // The copy is turned round: all nozzles' values for one input lie side by side. Nozzle 2
        // at input 100 is entry 100 x 37 + 2 = 3702 here and 2 x 256 + 100 = 612 in the web table.
        for (uint32_t v = 0; v < 256; ++v)
            ASSERT_EQ(byValue->webByValue[v * kNozzles + i], webTable[i * 256 + v]) << i << " " << v;
    }
    // The levels themselves, one byte for each of 1024 web values and 1024 thresholds, do not
    // depend on the nozzle direction.
    EXPECT_EQ(std::memcmp(plain->levels, byValue->levels, 1024 * 1024), 0);
    // The extra size is 37 x 256 entries of two bytes, 18944 in all. If the node's count left it
    // out, the cache would hold more memory than it reckons with.
    EXPECT_EQ(byValue->use.bytes - plain->use.bytes, kNozzles * 256 * 2);
    // Each reading finds its own node again.
    EXPECT_EQ(levelTable(true), byValue);
    EXPECT_EQ(levelTable(false), plain);
}

} // namespace
} // namespace tessera::testing::threshold
