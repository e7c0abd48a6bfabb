// The engine caches: prepared tiles in both orientations and at any origin, level tables, breakpoint
// planes, node reuse and keys, release by screenset, and the maxCacheBytes bound with
// least-recently-used release.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "engines/level_decision.h"
#include "engines/threshold_engine.h"
#include "engines/tiles/builtin_tiles.h"
#include "threshold_fixture.h"

namespace tessera::testing::threshold {
namespace {

using EngineCache = ThresholdTest;

// A 4 x 4 source whose value names its position: row * 4 + column (times 60, to spread the range).
std::vector<uint16_t> namedCell(uint32_t width, uint32_t height) {
    std::vector<uint16_t> v(size_t{width} * height);
    // A 4 x 4 cell ends at 15 * 60 = 900, still below the 1024 threshold columns of a level table.
    // The 16 x 16 cell goes far beyond that, but its test looks only at node counts, sizes and
    // origins.
    for (uint32_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<uint16_t>(i * 60);
    return v;
}

// Borrows a node that the cache owns, so it holds only as long as the node stays cached. Rows lie
// packed at the tile's width, and the element type must follow elementBits: reading an 8-bit node
// as 16-bit would run past its values.
struct Prepared {
    PreparedTile *node;
    uint32_t at(uint32_t i, uint32_t j) const {
        if (node->elementBits == 8) return static_cast<const uint8_t *>(node->values)[i * node->width + j];
        return static_cast<const uint16_t *>(node->values)[i * node->width + j];
    }
};

// Kernel 0 yields 8-bit elements and the default kernel 1 yields 16-bit ones. The check is an
// EXPECT because ASSERT cannot be used in a function that returns a value.
Prepared prepare(Screenset &s, const ScreenOptions &options, int32_t kernel = 1) {
    Raster raster(1, 1);
    ScreeningJob job = makeJob(s, raster, options);
    job.kernel = kernel;
    EXPECT_TRUE(prepareTile(job));
    // Giving the use back leaves the node cached but free to be released. If the use were kept,
    // the node would stay pinned and the bound tests could not count on its release. No level
    // table was prepared, hence the null.
    endCacheUse(job.tileEntry, nullptr);
    return {job.tileEntry};
}

// Recounts from the two lists what libraryContext->cacheBytes keeps as a running total, so that a
// test can compare them after nodes come and go. Breakpoint planes need no loop of their own,
// since their bytes are counted in the tile that carries them.
uint64_t heldBytes() {
    uint64_t sum = 0;
    for (PreparedTile *t = libraryContext->tileCache; t; t = t->next)
        sum += t->use.bytes;
    for (LevelTable *t = libraryContext->levelTableCache; t; t = t->next)
        sum += t->use.bytes;
    return sum;
}

// Each case states, as a function, which source element lands at prepared position (i, j). Because
// the source values name their own position, one comparison per element shows both a wrong
// orientation and a wrong offset.
TEST_F(EngineCache, PreparedTileFollowsOrientationAndOrigin) {
    struct Case {
        const char *what;
        uint32_t width; // square cells unless said
        // This flag and the options byte below work as a pair: in these cases the tile is read
        // with x and y exchanged when the two agree, and reversed along x when they differ.
        bool screensetScreenInXDim;
        uint8_t optionsScreenInXDim;
        uint64_t originX, originY;
        // expected source (row, column) of prepared element (i, j)
        std::pair<uint32_t, uint32_t> (*source)(uint32_t i, uint32_t j);
    };
    const Case cases[] = {
        {"flags clear, byte 0: x and y exchanged", 4, false, 0, 0, 0,
         [](uint32_t i, uint32_t j) {
             // Element (0, 1) comes from source (1, 0), whose value is 4 * 60 = 240.
             return std::pair{j, i};
         }},
        {"flags clear, byte 1: reversed along x (phase 3 for width 4)", 4, false, 1, 0, 0,
         [](uint32_t i, uint32_t j) {
             // The phase is (2^32 - 1) mod 4 = 3, so element (0, 0) comes from source column 3 and
             // holds 180.
             return std::pair{i, 3 - j};
         }},
        {"screenInXDim set, byte 1: exchanged", 4, true, 1, 0, 0,
         [](uint32_t i, uint32_t j) {
             return std::pair{j, i};
         }},
        {"screenInXDim set, byte 0: reversed", 4, true, 0, 0, 0,
         [](uint32_t i, uint32_t j) {
             return std::pair{i, 3 - j};
         }},
        {"exchanged at origin (1, 2)", 4, false, 0, 1, 2,
         [](uint32_t i, uint32_t j) {
             // The x origin moves j and the y origin moves i, before the exchange: element (0, 0)
             // comes from source row 1, column 2, and holds 6 * 60 = 360.
             return std::pair{(j + 1) % 4, (i + 2) % 4};
         }},
        {"reversed at origin (1, 2)", 4, false, 1, 1, 2,
         [](uint32_t i, uint32_t j) {
             // The origin is added before the reversal: for element (0, 0) the column is 3 - 1 = 2
             // and the row is 2, which gives 10 * 60 = 600.
             return std::pair{(i + 2) % 4, (3 - (j + 1) % 4)};
         }},
        {"reversed, width 3: phase (2^32 - 1) mod 3 = 0", 3, false, 1, 0, 0,
         [](uint32_t i, uint32_t j) {
             // With phase 0 the first column stays in place and the others swap: j = 0, 1, 2 read
             // source columns 0, 2, 1. The outer modulo brings 3 - 0 back to 0.
             return std::pair{i, (3 - j) % 3};
         }},
        {"origin reduced to 32 bits", 4, false, 0, (uint64_t{1} << 32) + 1, (uint64_t{5} << 32) + 2,
         [](uint32_t i, uint32_t j) {
             // The low 32 bits of the two origins are 1 and 2, so the mapping is the same as in
             // the case at origin (1, 2).
             return std::pair{(j + 1) % 4, (i + 2) % 4};
         }},
    };
    for (const Case &c : cases) {
        // A new screenset per case keeps the flags and cells of one case out of the next.
        TestScreenset s;
        s.binaryChannel(0);
        s->screenInXDim = c.screensetScreenInXDim;
        s.setCell(0, c.width, c.width, namedCell(c.width, c.width));
        ScreenOptions options = screenOptions(0, c.originX, c.originY);
        options.screenInXDim = c.optionsScreenInXDim;
        const Prepared p = prepare(*s, options);
        ASSERT_EQ(p.node->width, c.width);
        for (uint32_t i = 0; i < c.width; ++i) {
            for (uint32_t j = 0; j < c.width; ++j) {
                const auto [row, column] = c.source(i, j);
                // The same arithmetic as namedCell, applied to the source position the case
                // predicts.
                EXPECT_EQ(p.at(i, j), (row * c.width + column) * 60) << c.what << " at " << i << "," << j;
            }
        }
    }
}

// Byte 1 with both screenset flags clear reads reversed, which would put source (0, 2), value 120,
// at element (0, 1). With nozzlesInXDim set the exchanged reading puts source (1, 0), value 240,
// there.
TEST_F(EngineCache, NozzlesInXDimAlsoSelectsTheExchangedReadingForByteOne) {
    TestScreenset s;
    s.binaryChannel(0);
    s->nozzlesInXDim = true;
    s.setCell(0, 4, 4, namedCell(4, 4));
    ScreenOptions options = screenOptions();
    options.screenInXDim = 1;
    const Prepared p = prepare(*s, options);
    EXPECT_EQ(p.at(0, 1), 4u * 60); // source (1, 0)
}

TEST_F(EngineCache, CompareElementsScaleTo254AtMost) {
    TestScreenset s;
    s.binaryChannel(0);
    const std::vector<uint16_t> values = {0, 4, 5, 512, 1018, 1019, 1020, 1023};
    // These agree with value * 255 / 1023, truncated and held to 254: 4 gives 0.997 and so 0, 5
    // gives 1.25 and so 1, 1019 gives just over 254, and 1023 would give 255 but is held to 254.
    const uint32_t expected[] = {0, 0, 1, 127, 253, 254, 254, 254};
    s.setCell(0, 8, 1, values);
    ScreenOptions options = screenOptions();
    options.screenInXDim = 1; // reversed reading; width 8: phase 7, so element j is source 7 - j
    const Prepared p = prepare(*s, options, 0);
    ASSERT_EQ(p.node->elementBits, 8u);
    for (uint32_t j = 0; j < 8; ++j)
        EXPECT_EQ(p.at(0, 7 - j), expected[j]) << values[j];
}

// Neither channel is given a cell, so the tile is chosen by screen type and channel. The key and
// the width together show which built-in tile was taken.
TEST_F(EngineCache, BuiltInTileServesChannelsWithoutCells) {
    TestScreenset s;
    s.thresholdChannel(9, ScreenTypeVitra, {{0.0f, 1.0f}});
    s.thresholdChannel(8, ScreenTypeSorrel, {{0.0f, 1.0f}});
    const Prepared vitra = prepare(*s, screenOptions(9));
    const Prepared sorrel = prepare(*s, screenOptions(8));
    EXPECT_EQ(vitra.node->tileKey, 9u);
    EXPECT_EQ(vitra.node->width, 372u);
    EXPECT_EQ(sorrel.node->tileKey, 0u);
    EXPECT_EQ(sorrel.node->width, 370u);
    // Exchanged reading at origin 0: prepared (i, j) is source (j, i).
    const BuiltinTile &tile = builtinTile(9);
    // Element (5, 17) is source row 17, column 5, which is index 17 * 372 + 5 = 6329 in the
    // built-in tile.
    EXPECT_EQ(vitra.at(5, 17), tile.values[17 * 372 + 5]);
}

TEST_F(EngineCache, NodesAreReusedPerKey) {
    TestScreenset s;
    s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 1.0f}, {0.5f, 1.0f}});
    s.thresholdChannel(8, ScreenTypeCorla, {{0.0f, 1.0f}, {0.5f, 1.0f}});
    s.setCell(0, 5, 3, namedCell(5, 3));
    const ScreenOptions base = screenOptions(0, 7, 9);
    PreparedTile *first = prepare(*s, base).node;
    // Pointer equality is the test for reuse: an equal request must find the node itself, not
    // build another with the same values.
    EXPECT_EQ(prepare(*s, base).node, first);
    EXPECT_EQ(countTiles(), 1u);

    struct Variant {
        const char *what;
        ScreenOptions options;
        int32_t kernel;
    };
    ScreenOptions shifted = base;
    // One whole tile width to the right the values repeat, yet a node of its own is expected,
    // because the key holds the origin as requested and not its phase within the tile.
    shifted.originX += 5;
    ScreenOptions otherY = base;
    otherY.originY += 1;
    ScreenOptions turned = base;
    turned.screenInXDim = 1;
    ScreenOptions channel8 = base;
    channel8.channel = 8;
    const Variant variants[] = {
        {"originX + W", shifted, 1},
        {"originY + 1", otherY, 1},
        {"other orientation branch", turned, 1},
        {"8-bit elements", base, 0},
        {"channel 8 of the same key", channel8, 1},
    };
    // Counts the node of the base request. Each variant must then add exactly one, so a variant
    // that wrongly shared a node, or a repeated lookup that added one before the next variant,
    // would show up in the count.
    size_t expectedNodes = 1;
    for (const Variant &v : variants) {
        PreparedTile *node = prepare(*s, v.options, v.kernel).node;
        EXPECT_NE(node, first) << v.what;
        EXPECT_EQ(countTiles(), ++expectedNodes) << v.what;
        EXPECT_EQ(prepare(*s, v.options, v.kernel).node, node) << v.what << " is found again";
    }
    // A whole tile width further the values are the same.
    PreparedTile *again = prepare(*s, shifted).node;
    // 5 * 3 elements of 2 bytes each, 30 bytes in all.
    EXPECT_EQ(std::memcmp(again->values, first->values, 5 * 3 * 2), 0);
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());
}

// The counterpart of prepare for level tables. The result may be null although the call succeeds,
// because some kernels work without a table; endCacheUse then receives null for both nodes.
LevelTable *prepareLevels(Screenset &s, const ScreenOptions &options, int32_t kernel) {
    Raster raster(1, 1);
    ScreeningJob job = makeJob(s, raster, options);
    job.kernel = kernel;
    EXPECT_TRUE(prepareLevelTable(job));
    endCacheUse(nullptr, job.levelTable);
    return job.levelTable;
}

// Rebuilds each checked table entry from levelFor and compares it with levels[row * 1024 +
// threshold]. The first and last rows have rules of their own that override the calibration.
TEST_F(EngineCache, LevelTableHoldsTheDecisionForEveryRowAndThreshold) {
    TestScreenset s;
    ChannelEntry &plain = s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 0.4f}, {0.3f, 0.8f}, {0.8f, 0.95f}}, 0.9f);
    ChannelEntry &table = s.thresholdChannel(1, ScreenTypeVitra, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    // A falling curve, 1.0 at input 0 and 0.0 at input 255, so a table built from the row number
    // instead of the calibration entry would not match.
    s.setCalibrationTable(1, [](uint32_t v) { return 1.0f - v / 255.0f; });
    ChannelEntry &web = s.thresholdChannel(2, ScreenTypeVitra, {{0.0f, 0.5f}, {0.5f, 0.9f}});
    s.setWebTable(2, webRows(3));

    // Kernels 0 and 3 use no level table: the preparation succeeds and leaves the pointer null.
    EXPECT_EQ(prepareLevels(*s, screenOptions(0), 0), nullptr);
    EXPECT_EQ(prepareLevels(*s, screenOptions(0), 3), nullptr);

    struct Case {
        const char *what;
        uint64_t channel;
        const ChannelEntry *entry;
        int32_t kernel;
        uint32_t rows;
        // The tone value that a row stands for, before it is compared with the thresholds.
        float (*f)(uint32_t row, const ChannelEntry &);
    };
    const Case cases[] = {
        {"uncalibrated: row / 255", 0, &plain, 1, 256, [](uint32_t i, const ChannelEntry &) { return i / 255.0f; }},
        {"calibration table", 1, &table, 1, 256,
         [](uint32_t i, const ChannelEntry &c) { return c.threshold.calibrationTable[i]; }},
        {"web rows: row / 1023", 2, &web, 2, 1024, [](uint32_t i, const ChannelEntry &) { return i / 1023.0f; }},
    };
    for (bool black100 : {true, false}) {
        s->black100 = black100;
        for (const Case &c : cases) {
            LevelTable *node = prepareLevels(*s, screenOptions(c.channel), c.kernel);
            ASSERT_NE(node, nullptr);
            ASSERT_EQ(node->rows, c.rows);
            for (uint32_t i = 0; i < c.rows; ++i) {
                // The first and last rows are checked at all 1024 thresholds, the rows between at
                // every seventh (0, 7, up to 1022), which keeps the number of comparisons down.
                for (uint32_t j = 0; j < 1024; j += (i == 0 || i == c.rows - 1) ? 1 : 7) {
                    uint8_t expected;
                    if (i == 0) {
                        // Row 0 prints nothing at any threshold, even on channel 1, where the
                        // calibration table gives 1.0 for input 0.
                        expected = 0;
                    } else if (black100 && i == c.rows - 1) {
                        // With black100 the last row prints the highest level at every threshold,
                        // whatever the calibration gives. Without it the row goes through levelFor
                        // like the others.
                        expected = static_cast<uint8_t>(c.entry->maxDrops);
                    } else {
                        expected = levelFor(*c.entry, c.f(i, *c.entry), static_cast<float>(j / 1023.0));
                    }
                    ASSERT_EQ(node->levels[i * 1024 + j], expected) << c.what << " row " << i << " column " << j;
                }
            }
        }
        {
            // The release runs under the library lock, and the block ends the lock before the next
            // round prepares again. With the nodes gone, the next round has to build its tables
            // with the other black100 setting.
            platform::LockGuard guard(threadSlotTable->libraryLock);
            releaseCacheNodes(*libraryContext, s->id);
        }
    }
}

TEST_F(EngineCache, LevelTablesAreKeyedByProportionAndChannel) {
    TestScreenset s;
    // The reference is kept so that the proportion can be changed in place between lookups.
    ChannelEntry &c0 = s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    s.thresholdChannel(8, ScreenTypeCorla, {{0.0f, 1.0f}});
    s.thresholdChannel(16, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    s.setWebTable(16, webRows(2));
    LevelTable *first = prepareLevels(*s, screenOptions(0), 1);
    EXPECT_EQ(prepareLevels(*s, screenOptions(0), 1), first);
    c0.threshold.screenProportion = 0.5f;
    LevelTable *half = prepareLevels(*s, screenOptions(0), 1);
    // The proportion is part of the key, so changing it on the channel leads to a second table
    // beside the first rather than to a rewrite of the first.
    EXPECT_NE(half, first);
    EXPECT_EQ(half->screenProportion, 0.5f);
    // Channel 8 shares the key but has one band: its own table.
    LevelTable *channel8 = prepareLevels(*s, screenOptions(8), 1);
    EXPECT_NE(channel8, first);
    // Full tone against threshold 3 reaches the channel's only band, hence level 1.
    EXPECT_EQ(channel8->levels[255 * 1024 + 3], 1);
    // Channel 16 (same key again) reads web rows: 1024 rows, never a 256-row table of channel 0.
    LevelTable *web = prepareLevels(*s, screenOptions(16), 2);
    EXPECT_EQ(web->rows, 1024u);
    // A NaN proportion never matches.
    c0.threshold.screenProportion = std::numeric_limits<float>::quiet_NaN();
    // NaN compares unequal even to itself, so two identical lookups build two tables. Both are
    // counted, as the comparison of totals below confirms.
    EXPECT_NE(prepareLevels(*s, screenOptions(0), 1), prepareLevels(*s, screenOptions(0), 1));
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());
}

TEST_F(EngineCache, UnloadingAScreensetKeepsTheOthersNodes) {
    // Held by pointer so that it can be unloaded in the middle of the test while b stays loaded.
    auto a = std::make_unique<TestScreenset>();
    TestScreenset b;
    a->binaryChannel(0);
    b.binaryChannel(0);
    prepare(**a, screenOptions());
    prepareLevels(**a, screenOptions(), 1);
    PreparedTile *kept = prepare(*b, screenOptions()).node;
    LevelTable *keptLevels = prepareLevels(*b, screenOptions(), 1);
    // From here on the nodes prepared for a are gone. That is why their pointers were not kept
    // above.
    a.reset();
    EXPECT_EQ(countTiles(), 1u);
    EXPECT_EQ(countLevelTables(), 1u);
    // With one node in each list, the list head must be the very node that b prepared, not a
    // rebuilt one.
    EXPECT_EQ(libraryContext->tileCache, kept);
    EXPECT_EQ(libraryContext->levelTableCache, keptLevels);
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());
}

TEST_F(EngineCache, BoundReleasesLeastRecentlyUsedNodesNotInUse) {
    TestScreenset s;
    s.binaryChannel(0);
    s.setCell(0, 16, 16, namedCell(16, 16));
    // The bound is expressed in tiles of this size. The origin changes which values a tile holds
    // but not how many, so all tiles of this cell take the same number of bytes.
    const uint64_t tileBytes = prepare(*s, screenOptions(0, 0, 0)).node->use.bytes;
    libraryContext->maxCacheBytes = 3 * tileBytes;

    prepare(*s, screenOptions(0, 0, 1));
    prepare(*s, screenOptions(0, 0, 2));
    prepare(*s, screenOptions(0, 0, 0)); // touched: now the most recent
    prepare(*s, screenOptions(0, 0, 3)); // releases origin 1, the least recently used
    // After the touch the order of use, oldest first, is 1, 2, 0. Making room for origin 3 removes
    // 1 and leaves 2, 0 and 3.
    EXPECT_EQ(countTiles(), 3u);
    for (PreparedTile *t = libraryContext->tileCache; t; t = t->next)
        EXPECT_NE(t->originY, 1u);
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());

    // Nodes in use are never released; a request that cannot fit still gets its node.
    Raster raster(1, 1);
    std::vector<ScreenOptions> options;
    for (uint64_t y = 10; y < 15; ++y)
        options.push_back(screenOptions(0, 0, y));
    std::vector<PreparedTile *> held;
    for (const ScreenOptions &o : options) {
        ScreeningJob job = makeJob(*s, raster, o);
        job.kernel = 1;
        // Calls prepareTile directly instead of the helper, so each use stays open and pins its
        // tile.
        ASSERT_TRUE(prepareTile(job));
        held.push_back(job.tileEntry);
    }
    // The three unused tiles from before have made way, and the five held ones stay although they
    // exceed the bound by two tiles.
    EXPECT_EQ(countTiles(), 5u);
    for (PreparedTile *t : held)
        EXPECT_EQ(t->use.users, 1u);
    EXPECT_EQ(libraryContext->cacheBytes, 5 * tileBytes);
    // The uses must be given back before the next request, which can only make room by releasing
    // unused nodes.
    for (PreparedTile *t : held)
        endCacheUse(t, nullptr);
    prepare(*s, screenOptions(0, 0, 20));
    // For the new tile to fit within three, three of the five tiles now unused had to go.
    EXPECT_EQ(countTiles(), 3u);
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());
}

// The job's tile, level table and breakpoint plane, the uses given back at once.
ScreeningJob prepareAll(Screenset &s, const ScreenOptions &options, int32_t kernel) {
    // Static because the job is returned: whatever in it refers to the raster has to outlive this
    // call.
    static Raster raster(1, 1);
    ScreeningJob job = makeJob(s, raster, options);
    job.kernel = kernel;
    EXPECT_TRUE(prepareTile(job));
    EXPECT_TRUE(prepareLevelTable(job));
    // Comes last because a plane is derived from the tile's thresholds and the level table's rows.
    // It also succeeds when no plane can be made, and then leaves breakpoints null, so callers
    // check the pointer themselves.
    EXPECT_TRUE(prepareBreakpoints(job));
    endCacheUse(job.tileEntry, job.levelTable);
    return job;
}

// Every plane value against its definition: B_k of the position's threshold is the largest row value
// whose level is below k, or the last row value where no row reaches k; the padding holds zeros.
void expectPlaneFollowsTable(const ScreeningJob &job) {
    const BreakpointPlane &plane = *job.breakpoints;
    const PreparedTile &tile = *job.tileEntry;
    const LevelTable &table = *job.levelTable;
    // The thresholds are read as 16-bit elements, so the job must have been prepared with a kernel
    // that uses those, as kernels 1 and 2 do here. A failed ASSERT leaves only this helper; the
    // calling test runs on.
    const auto *thresholds = static_cast<const uint16_t *>(tile.values);
    ASSERT_EQ(plane.levels, table.breakpointLevels);
    // A run is a multiple of 32 elements and covers the tile's width: a 37-wide tile needs at
    // least 64.
    ASSERT_EQ(plane.rowStride % 32, 0u);
    ASSERT_GE(plane.rowStride, tile.width);
    for (uint32_t i = 0; i < tile.height; ++i) {
        for (uint32_t k = 1; k <= plane.levels; ++k) {
            // Each tile row holds one run per level, one after the other. With 3 levels, row 1 and
            // level 2 give run (1 * 3 + 2 - 1) = 4, which starts at 4 * rowStride.
            const size_t run = (size_t{i} * plane.levels + k - 1) * plane.rowStride;
            for (uint32_t j = 0; j < plane.rowStride; ++j) {
                // Row values up to 255 fit a byte; tables of 1024 rows need 16-bit breakpoints.
                const uint32_t b = table.rows > 256 ? static_cast<const uint16_t *>(plane.values)[run + j]
                                                    : static_cast<const uint8_t *>(plane.values)[run + j];
                if (j >= tile.width) {
                    ASSERT_EQ(b, 0u) << "padding " << i << " " << j;
                    continue;
                }
                const uint32_t t = thresholds[i * tile.width + j];
                ASSERT_LT(b, table.rows);
                // The two checks pin the breakpoint from both sides: row b is still below level k
                // and row b + 1 has reached it. Since row 0 holds level 0, there is a valid b for
                // every k from 1 up.
                ASSERT_LT(table.levels[b * 1024 + t], k) << i << " " << j << " level " << k;
                // At the last row there is no next row to look at; this is the case where no row
                // reaches level k.
                if (b + 1 < table.rows) {
                    ASSERT_GE(table.levels[(b + 1) * 1024 + t], k) << i << " " << j << " level " << k;
                }
            }
        }
    }
}

TEST_F(EngineCache, BreakpointPlanesFollowTheirLevelTablesAndLiveWithTheTile) {
    TestScreenset s;
    ChannelEntry &c = s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 0.4f}, {0.3f, 0.8f}, {0.7f, 1.0f}});
    s.setCell(0, 37, 5, scatteredCell(37, 5));
    s.thresholdChannel(1, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    s.setCell(1, 37, 5, scatteredCell(37, 5));
    s.setWebTable(1, webRows(4));
    const ScreenOptions options = screenOptions(0, 3, 8);
    // Taken before any plane exists, so that the bytes a plane adds can be told apart from the
    // tile's own.
    const uint64_t tileBytes = prepare(*s, options).node->use.bytes;

    const ScreeningJob first = prepareAll(*s, options, 1);
    ASSERT_NE(first.breakpoints, nullptr);
    EXPECT_EQ(first.levelTable->breakpointLevels, 3u);
    expectPlaneFollowsTable(first);
    EXPECT_EQ(first.tileEntry->breakpoints, first.breakpoints);
    // A plane's bytes are charged to the tile that carries it, so the cache total covers planes
    // and they leave the total with the tile.
    EXPECT_EQ(first.tileEntry->use.bytes, tileBytes + first.breakpoints->bytes);
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());
    // Found again; another proportion is another table and another plane on the same tile.
    EXPECT_EQ(prepareAll(*s, options, 1).breakpoints, first.breakpoints);
    c.threshold.screenProportion = 0.5f;
    const ScreeningJob half = prepareAll(*s, options, 1);
    ASSERT_NE(half.breakpoints, nullptr);
    EXPECT_NE(half.breakpoints, first.breakpoints);
    // The proportion does not affect the tile, so both planes hang on the same node and their
    // bytes add up there.
    EXPECT_EQ(half.tileEntry, first.tileEntry);
    expectPlaneFollowsTable(half);
    EXPECT_EQ(first.tileEntry->use.bytes, tileBytes + first.breakpoints->bytes + half.breakpoints->bytes);
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());

    // Web rows: 1024-row tables, 16-bit breakpoints, in both nozzle readings.
    for (bool headColumns : {false, true}) {
        // The flag changes how the tile is read, so each round checks a plane against a tile in a
        // different orientation.
        s->nozzlesInXDim = headColumns;
        const ScreeningJob web = prepareAll(*s, screenOptions(1), 2);
        ASSERT_NE(web.breakpoints, nullptr) << headColumns;
        EXPECT_EQ(web.breakpoints->rows, 1024u);
        expectPlaneFollowsTable(web);
    }

    // A column whose level falls as the row value rises has no breakpoint form; neither has a table
    // of more levels than the form takes.
    s.setCalibrationTable(0, [](uint32_t v) { return static_cast<float>((v * 37) % 256) / 255.0f; });
    c.threshold.screenProportion = 0.25f; // a new table
    // 6 * 37 = 222, but 7 * 37 = 259 wraps to 3, so the tone drops sharply from row 6 to row 7.
    // One breakpoint per level cannot describe such a column, and the request goes on without a
    // plane.
    EXPECT_EQ(prepareAll(*s, options, 1).breakpoints, nullptr);
    ChannelEntry &many = s.thresholdChannel(2, ScreenTypeCorla, {});
    // Splits 0 to 1 into equal bands that do not overlap: with 4 levels, band 1 is 0 to 0.25 and
    // band 4 is 0.75 to 1. The count is one more than the levels because entry 0 is included,
    // though the bands start at entry 1.
    auto evenBands = [&](int32_t levels) {
        many.maxDrops = levels;
        many.threshold.dropLevelCount = levels + 1;
        for (int32_t k = 1; k <= levels; ++k) {
            many.threshold.dropLevelLow[k] = static_cast<float>(k - 1) / static_cast<float>(levels);
            many.threshold.dropLevelHigh[k] = static_cast<float>(k) / static_cast<float>(levels);
        }
    };
    evenBands(kMaxBreakpointLevels + 1);
    const ScreeningJob deep = prepareAll(*s, screenOptions(2), 1);
    // Zero levels marks a table that has no breakpoint form.
    EXPECT_EQ(deep.levelTable->breakpointLevels, 0u);
    EXPECT_EQ(deep.breakpoints, nullptr);
    // The limit itself is still accepted; only one level more is refused.
    evenBands(kMaxBreakpointLevels);
    many.threshold.screenProportion = 0.75f; // a new table
    EXPECT_EQ(prepareAll(*s, screenOptions(2), 1).levelTable->breakpointLevels, kMaxBreakpointLevels);

    // The planes go with their tiles.
    {
        platform::LockGuard guard(threadSlotTable->libraryLock);
        releaseCacheNodes(*libraryContext, s->id);
    }
    // Nodes of this screenset were all the cache held, so a total of zero shows that the planes'
    // bytes were taken off together with their tiles.
    EXPECT_EQ(libraryContext->cacheBytes, 0u);
}

// A plane only speeds a request up: where the bound leaves it no room the kernels read the table.
TEST_F(EngineCache, BoundWithoutRoomForAPlaneLeavesTheTableKernel) {
    TestScreenset s;
    s.thresholdChannel(0, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    s.setCell(0, 64, 64, scatteredCell(64, 64));
    // The two helpers never ask for a plane, so this is the size of the tile and table alone.
    const uint64_t nodeBytes =
        prepare(*s, screenOptions()).node->use.bytes + prepareLevels(*s, screenOptions(), 1)->use.bytes;
    // A plane for this tile takes at least 64 * 64 * 2 levels = 8192 bytes, well above the 1000
    // left over. The tile and table are in use at that point, so they cannot be released to make
    // room.
    libraryContext->maxCacheBytes = nodeBytes + 1000; // the tile and the table, not the plane besides
    ScreeningJob job = prepareAll(*s, screenOptions(), 1);
    EXPECT_EQ(job.breakpoints, nullptr);
    EXPECT_EQ(job.tileEntry->breakpoints, nullptr);
    EXPECT_EQ(libraryContext->cacheBytes, nodeBytes);
    // Doubling leaves as much room again as both nodes take, and the table alone has 256 * 1024
    // entries, so the plane now fits.
    libraryContext->maxCacheBytes = 2 * nodeBytes;
    job = prepareAll(*s, screenOptions(), 1);
    ASSERT_NE(job.breakpoints, nullptr);
    EXPECT_EQ(libraryContext->cacheBytes, nodeBytes + job.breakpoints->bytes);
    EXPECT_EQ(libraryContext->cacheBytes, heldBytes());
}

} // namespace
} // namespace tessera::testing::threshold
