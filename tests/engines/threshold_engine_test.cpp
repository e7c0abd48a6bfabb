// The threshold engine as a whole: origins and orientations, cache nodes per channel and orientation,
// the input copies behind the passes, the cache bound under banded screening, and byte-identical
// output from repeated and concurrent requests.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "engines/image_passes.h"
#include "engines/threshold_engine.h"
#include "threshold_fixture.h"

namespace tessera::testing::threshold {
namespace {

using ThresholdEngine = ThresholdTest;

// Screens synthetic rasters through the whole threshold engine and compares the results with each
// other, not with stored images. A result is set against a larger page, a screenset used on its
// own, a run with the passes called by hand, or an earlier run. TestScreenset gives its cache
// nodes back when destroyed, which the node counts depend on, and it must go before the library
// does. The last tests watch the shared cache itself: its byte count under threads, its peak
// memory under a bound, and its state after failed allocations.
uint32_t ramp(uint64_t x, uint64_t y) { return static_cast<uint32_t>((x * 3 + y * 5) % 256); }

// Three adjoining bands of a third each, which makes levels 0 to 3.
void fourLevels(TestScreenset &s, uint64_t channel = 0, int32_t type = ScreenTypeVitra) {
    s.thresholdChannel(channel, type, {{0.0f, 1.0f / 3}, {1.0f / 3, 2.0f / 3}, {2.0f / 3, 1.0f}});
}

TEST_F(ThresholdEngine, OriginShiftsTheScreenInBothOrientations) {
    struct Case {
        const char *what;
        bool ownCell;
        uint8_t screenInXDim;
    };
    const Case cases[] = {
        {"own 7 x 5 cell, exchanged reading", true, 0},
        {"own 7 x 5 cell, reversed reading", true, 1},
        {"built-in tile, exchanged reading", false, 0},
        {"built-in tile, reversed reading", false, 1},
    };
    for (const Case &c : cases) {
        TestScreenset s;
        fourLevels(s);
        if (c.ownCell) s.setCell(0, 7, 5, scatteredCell(7, 5));
        // The whole page, wider than the tile, screened at origin 0 ...
        Raster page(800, 40);
        page.fill(ramp);
        ScreenOptions options = screenOptions();
        options.screenInXDim = c.screenInXDim;
        ASSERT_EQ(screen(*s, page, options), TesseraOk);
        // ... equals any part of it screened at that part's origin, also a part narrower than the tile.
        for (auto [x0, y0, w, h] : {std::array<uint64_t, 4>{13, 7, 20, 11}, {371, 2, 420, 30}, {0, 39, 800, 1}}) {
            Raster part(w, h);
            // The part holds the same values as the page at its place, so any difference comes
            // from the screen. The offsets are copied into new names because a lambda cannot
            // portably capture structured bindings before C++20.
            part.fill([dx = x0, dy = y0](uint64_t x, uint64_t y) { return ramp(x + dx, y + dy); });
            ScreenOptions at = screenOptions(0, x0, y0);
            at.screenInXDim = c.screenInXDim;
            ASSERT_EQ(screen(*s, part, at), TesseraOk);
            // region reads pixels only, so the different strides and paddings of the two rasters
            // do not matter.
            EXPECT_EQ(region(part, 0, 0, w, h), region(page, x0, y0, w, h)) << c.what << " at " << x0 << "," << y0;
        }
    }
}

// Screens channel `channel` of a screenset built by `setup`, in a screenset of its own.
template <typename Setup>
Raster screenAlone(Setup setup, const ScreenOptions &options, uint64_t width = 90, uint64_t height = 30) {
    // The screenset ends with the function and takes its cache nodes along, so nothing from here
    // can serve or be counted in a later run.
    TestScreenset s;
    setup(s);
    Raster r(width, height);
    r.fill(ramp);
    // EXPECT and not ASSERT, which needs a function returning void.
    EXPECT_EQ(screen(*s, r, options), TesseraOk);
    return r;
}

TEST_F(ThresholdEngine, ChannelsOfOneTileKeyScreenAsIfAlone) {
    // The three channels share a type but differ in bands, proportion, cell or web table, so a
    // tile or level table taken from the wrong channel changes the output.
    auto setup = [](TestScreenset &s) {
        fourLevels(s, 0, ScreenTypeCorla);
        s.thresholdChannel(8, ScreenTypeCorla, {{0.0f, 0.6f}, {0.4f, 1.0f}}, 0.8f);
        s.setCell(8, 5, 9, scatteredCell(5, 9));
        s.thresholdChannel(16, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}});
        s.setWebTable(16, webRows(40));
    };
    const Raster alone8 = screenAlone(setup, screenOptions(8));
    const Raster alone16 = screenAlone(setup, screenOptions(16));

    TestScreenset s;
    setup(s);
    for (uint64_t channel : {0, 8, 16}) {
        Raster r(90, 30);
        r.fill(ramp);
        ASSERT_EQ(screen(*s, r, screenOptions(channel)), TesseraOk);
        // Channel 0 is there to fill the caches before the others look for their nodes, and has no
        // reference of its own.
        if (channel != 0) {
            EXPECT_EQ(r.bytes, channel == 8 ? alone8.bytes : alone16.bytes) << "channel " << channel;
        }
    }
    // One tile and one level table for each of the three channels; the nodes of the two
    // screenAlone runs are already gone.
    EXPECT_EQ(countTiles(), 3u);
    EXPECT_EQ(countLevelTables(), 3u);
}

TEST_F(ThresholdEngine, OrientationIsPartOfTheTileMatch) {
    auto setup = [](TestScreenset &s) { fourLevels(s); };
    ScreenOptions turned = screenOptions(0, 3, 4);
    turned.screenInXDim = 1;
    const Raster alone = screenAlone(setup, turned);

    TestScreenset s;
    setup(s);
    Raster first(90, 30);
    first.fill(ramp);
    // Puts the tile of the other orientation into the cache first. If the match ignored
    // orientation, the second request would pick it up and repeat the first output.
    ASSERT_EQ(screen(*s, first, screenOptions(0, 3, 4)), TesseraOk);
    Raster second(90, 30);
    second.fill(ramp);
    ASSERT_EQ(screen(*s, second, turned), TesseraOk);
    EXPECT_EQ(second.bytes, alone.bytes);
    // Shows that the two orientations do differ on this raster, without which the comparison above
    // would prove nothing.
    EXPECT_NE(second.bytes, first.bytes);
}

TEST_F(ThresholdEngine, RepeatedRequestsShareOneNodeAndGiveItBack) {
    TestScreenset s;
    fourLevels(s);
    std::vector<uint8_t> first;
    for (int i = 0; i < 3; ++i) {
        Raster r(50, 20);
        r.fill(ramp);
        ASSERT_EQ(screen(*s, r, screenOptions(0, 5, 6)), TesseraOk);
        if (i == 0) first = r.bytes;
        EXPECT_EQ(r.bytes, first);
    }
    EXPECT_EQ(countTiles(), 1u);
    EXPECT_EQ(countLevelTables(), 1u);
    // With a single node in each list the head is that node, and no request may still be counted
    // as its user.
    EXPECT_EQ(libraryContext->tileCache->use.users, 0u);
    EXPECT_EQ(libraryContext->levelTableCache->use.users, 0u);
}

// Screens through the engine, then again by hand: kernels without passes, then the pass alone on the
// values it must read. Equal outputs show the engine handed the pass the right buffer.
TEST_F(ThresholdEngine, OutputPassesReadThePixelValuesNotTheLevels) {
    struct Case {
        const char *what;
        bool filter, detail, decoherence;
    };
    const Case cases[] = {
        {"decoherence reads the input values", false, false, true},
        {"decoherence reads the filtered values", true, false, true},
        {"detail reads the unfiltered values", true, true, false},
        {"detail then decoherence", false, true, true},
    };
    // A fine pattern of 0 to 49 with a step of 20 or more every nine columns, giving the filter
    // and both passes something to act on. The largest value is 89.
    auto light = [](uint64_t x, uint64_t y) {
        return static_cast<uint32_t>((x * 7 + y * 3) % 50 + 20 * ((x / 9) % 3));
    };
    for (const Case &c : cases) {
        TestScreenset s;
        s.thresholdChannel(0, ScreenTypeUserset, {{0.0f, 0.2f}, {0.2f, 1.0f}});
        s->imageFiltering = c.filter;
        s->detailEnhance = c.detail;
        s->detailScale = 0.9f;
        // A limit of -1 stands for no decoherence.
        s->decoherenceLimit = c.decoherence ? 10 : -1;
        Raster viaEngine(40, 25);
        viaEngine.fill(light);
        ASSERT_EQ(screen(*s, viaEngine, screenOptions()), TesseraOk);

        Raster original(40, 25);
        original.fill(light);
        // Without filtering this stays a copy of the original, so the code below can use it in
        // every case.
        Raster filtered = original;
        ScreenOptions options = screenOptions();
        if (c.filter) {
            ScreeningJob f = makeJob(*s, filtered, options);
            filterImage(f);
        }
        // Same channel but with no passes switched on, so this run yields the bare kernel output.
        TestScreenset plain;
        plain.thresholdChannel(0, ScreenTypeUserset, {{0.0f, 0.2f}, {0.2f, 1.0f}});
        Raster byHand = filtered;
        ASSERT_EQ(screen(*plain, byHand, options), TesseraOk);
        const std::vector<uint8_t> withoutPasses = byHand.bytes;
        ScreeningJob pass = makeJob(*s, byHand, options);
        // makeJob points input at the output, which already holds levels by now. The passes need
        // the pixel values, so both inputs are set by hand.
        pass.input = filtered.bytes.data();
        pass.unfilteredInput = original.bytes.data();
        // Both passes are called in every case and find their switches in the settings of s.
        // Detail goes before decoherence, and swapping them could change the result of the last
        // case.
        enhanceDetail(pass);
        decohere(pass);
        EXPECT_EQ(viaEngine.bytes, byHand.bytes) << c.what;
        // Guards against a case in which the passes do nothing and the equality above holds
        // trivially.
        EXPECT_NE(viaEngine.bytes, withoutPasses) << c.what << ": the passes changed something";
    }
}

TEST_F(ThresholdEngine, FilteringAloneSmoothsTheRasterBeforeScreening) {
    TestScreenset s;
    fourLevels(s);
    s->imageFiltering = true;
    auto light = [](uint64_t x, uint64_t y) { return static_cast<uint32_t>((x + 2 * y) % 30); };
    Raster viaEngine(30, 12);
    viaEngine.fill(light);
    ASSERT_EQ(screen(*s, viaEngine, screenOptions()), TesseraOk);

    Raster byHand(30, 12);
    byHand.fill(light);
    ScreenOptions options = screenOptions();
    ScreeningJob f = makeJob(*s, byHand, options);
    filterImage(f);
    // byHand is already filtered, and leaving the switch on would filter it a second time.
    s->imageFiltering = false;
    ASSERT_EQ(screen(*s, byHand, options), TesseraOk);
    EXPECT_EQ(viaEngine.bytes, byHand.bytes);
}

// One request of the determinism tests: a channel with every pass on.
struct Request {
    uint64_t channel;
    uint64_t originY;
    uint64_t bits;
};

// Channels 0, 1 and 3 take different ways through the engine: plain bands, a web table and a
// failed nozzle. The switches set on the record itself apply to all of them.
void everyPass(TestScreenset &s) {
    fourLevels(s, 0);
    s.thresholdChannel(1, ScreenTypeCorla, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    s.setWebTable(1, webRows(64));
    s->nozzlesInXDim = true;
    s.thresholdChannel(3, ScreenTypeSorrel, {{0.0f, 0.5f}, {0.5f, 1.0f}});
    s.channel(3).threshold.failedNozzleCount = 1;
    s.channel(3).threshold.failedNozzles[0] = 17;
    s->imageFiltering = true;
    s->detailEnhance = true;
    s->detailScale = 1.0f;
    s->decoherenceLimit = 30;
}

Raster screenRequest(Screenset &s, const Request &q) {
    Raster r(700, 40, q.bits);
    r.fill([&](uint64_t x, uint64_t y) {
        const uint32_t v = ramp(x, y);
        // Multiplying by 257 spreads 8-bit values over the 16-bit range: 255 becomes 65535.
        return q.bits == 8 ? v : v * 257;
    });
    const ScreenOptions options = screenOptions(q.channel, 11, q.originY);
    EXPECT_EQ(screen(s, r, options), TesseraOk);
    return r;
}

TEST_F(ThresholdEngine, ConcurrentRequestsGiveByteIdenticalOutput) {
    TestScreenset s;
    everyPass(s);
    const Request requests[] = {{0, 0, 8}, {1, 40, 8}, {3, 80, 8}, {0, 120, 16}, {0, 160, 8}, {1, 0, 8}};
    std::vector<std::vector<uint8_t>> expected;
    for (const Request &q : requests) {
        const Raster first = screenRequest(*s, q);
        // Single-threaded runs have to agree first, since their output is the reference for the
        // threads.
        EXPECT_EQ(screenRequest(*s, q).bytes, first.bytes) << "a second run";
        expected.push_back(first.bytes);
    }
    // A bound of about two tiles keeps nodes coming and going under the running threads.
    libraryContext->maxCacheBytes = 600000;
    std::vector<std::thread> threads;
    // Each thread writes only its own element, so no lock is needed. This holds for int elements
    // but would not for vector<bool>.
    std::vector<int> mismatches(8, 0);
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                // Threads start at different requests and move on each round: thread 0 takes 0, 1,
                // 2, 3 and thread 7 takes 1, 2, 3, 4. Different channels are therefore in work at
                // once.
                const size_t i = static_cast<size_t>(t + round) % std::size(requests);
                if (screenRequest(*s, requests[i]).bytes != expected[i]) ++mismatches[t];
            }
        });
    }
    // All threads must be done before the counters are read and the cache lists walked, as neither
    // is done under a lock.
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 8; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
    uint64_t held = 0;
    for (PreparedTile *t = libraryContext->tileCache; t; t = t->next)
        held += t->use.bytes;
    for (LevelTable *t = libraryContext->levelTableCache; t; t = t->next)
        held += t->use.bytes;
    // The running total has to match the sum over the nodes still listed; a node dropped or added
    // without being accounted for would show here.
    EXPECT_EQ(libraryContext->cacheBytes, held);
}

// Live bytes of the blocks allocated after `marker` in a memory trace, at its highest.
uint64_t peakLiveBytes(const std::string &path, const std::string &marker) {
    std::ifstream in(path);
    std::string line;
    bool counting = false;
    std::map<std::string, uint64_t> live;
    uint64_t bytes = 0, peak = 0;
    while (std::getline(in, line)) {
        // getline strips the line break, so the marker is passed without the one that was written
        // to the trace.
        if (line == marker) counting = true;
        if (!counting) continue;
        unsigned size = 0;
        char pointer[64];
        // Allocating 100 and 50, freeing the 100 and allocating 30 gives 100, 150, 50 and 80 live
        // bytes, so the peak is 150. The width 63 leaves room for the terminator.
        if (std::sscanf(line.c_str(), "tsAlloc(%u) ==> %63s", &size, pointer) == 2) {
            live[pointer] = size;
            bytes += size;
            peak = std::max(peak, bytes);
        } else if (std::sscanf(line.c_str(), "tsFree(%63[^)])", pointer) == 1) {
            auto it = live.find(pointer);
            // Blocks allocated before the marker are not in the map, and freeing them must not
            // lower the count.
            if (it != live.end()) {
                bytes -= it->second;
                live.erase(it);
            }
        }
    }
    return peak;
}

TEST(ThresholdBanding, BandsUnderASmallCacheBoundStayWithinItAndScreenRight) {
    constexpr uint64_t kBands = 500, kBandRows = 8, kWidth = 64;
    constexpr uint64_t kBound = 1200000; // a level table and three built-in tiles
    Raster page(kWidth, kBands * kBandRows);
    page.fill(ramp);
    {
        // The reference page is screened under default settings in a library that ends with this
        // scope, before the one with the small bound starts.
        StartedLibrary library;
        ASSERT_EQ(library.startResult(), TesseraOk);
        TestScreenset s;
        fourLevels(s);
        ASSERT_EQ(screen(*s, page, screenOptions()), TesseraOk);
    }

    StartedLibrary library("debug = \"memory\"\ndebugFilename = \"@trace\"\nmaxCacheBytes = " + std::to_string(kBound) +
                           "\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    // Makes sure the setting was taken over, since the test would mean little under another bound.
    ASSERT_EQ(libraryContext->maxCacheBytes, kBound);
    {
        // The inner scope destroys the screenset while the library is still running, so its nodes
        // and buffers are released before the shutdown below.
        TestScreenset s;
        fourLevels(s);
        trace(TraceMemory, "bands begin\n");
        for (uint64_t b = 0; b < kBands; ++b) {
            Raster band(kWidth, kBandRows);
            band.fill([&](uint64_t x, uint64_t y) { return ramp(x, y + b * kBandRows); });
            // Each band is screened at its own row of the page: band 3 has originY = 24 and must
            // equal rows 24 to 31.
            ASSERT_EQ(screen(*s, band, screenOptions(0, 0, b * kBandRows)), TesseraOk);
            ASSERT_EQ(region(band, 0, 0, kWidth, kBandRows), region(page, 0, b * kBandRows, kWidth, kBandRows))
                << "band " << b;
            ASSERT_LE(libraryContext->cacheBytes, kBound);
        }
    }
    ASSERT_EQ(library.shutdown(), TesseraOk);
    const uint64_t peak = peakLiveBytes(library.traceFile(), "bands begin");
    // A trace without any counted allocation would give a peak of 0 and pass the upper limit, so a
    // lower limit is needed too.
    EXPECT_GT(peak, kBound / 2);
    EXPECT_LE(peak, kBound);
}

#if defined(TESSERA_FAULT_INJECTION)
TEST_F(ThresholdEngine, NoMemoryLeavesTheRasterUnchangedAndNothingHeld) {
    // Allocations in order: prepared tile, level table, input copy, unfiltered copy.
    for (int64_t position = 0; position < 4; ++position) {
        // A new screenset for each position has no cached nodes, so the tile and level table are
        // allocated again and the positions keep their meaning.
        TestScreenset s;
        fourLevels(s);
        // Filtering and detail enhancement together make the engine take both copies, the third
        // and fourth allocations.
        s->imageFiltering = true;
        s->detailEnhance = true;
        Raster r(60, 20);
        r.fill(ramp);
        const std::vector<uint8_t> before = r.bytes;
        failAllocationAt(position);
        EXPECT_EQ(screen(*s, r, screenOptions()), TesseraErrNoMemory) << position;
        // Switches the failure off again so that the request at the end of the loop can succeed.
        failAllocationAt(-1);
        EXPECT_EQ(r.bytes, before) << position;
        // Nodes may stay in the cache after a failure, but none may still count the failed request
        // as a user.
        for (PreparedTile *t = libraryContext->tileCache; t; t = t->next)
            EXPECT_EQ(t->use.users, 0u);
        for (LevelTable *t = libraryContext->levelTableCache; t; t = t->next)
            EXPECT_EQ(t->use.users, 0u);
        ASSERT_EQ(screen(*s, r, screenOptions()), TesseraOk) << "and the next request succeeds";
    }
}
#endif

} // namespace
} // namespace tessera::testing::threshold
