// Stress: many host threads screening over more screensets than slots, so screensets are evicted and
// reloaded all the time; every output is checked. Run under ThreadSanitizer too.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera {
namespace {

using testing::LibraryTest;
using testing::ScreensetDir;
using testing::StartedLibrary;

using ConcurrencyStress = LibraryTest;

TEST_F(ConcurrencyStress, SixteenThreadsOverConstantEviction) {
    constexpr int kSets = 5;
    constexpr int kThreads = 16;
    constexpr int kRequests = 60;
    std::vector<ScreensetDir> sets(kSets);
    for (int s = 0; s < kSets; ++s) {
        // Each screenset gets its own maxDrops, from 1 to 5, so output made with another set's
        // data can be told apart by the pixel check below.
        sets[s].config("maxChannel = 1\nscreenType = 'Quantize'\nmaxDrops = " + std::to_string(s + 1) + "\n");
    }
    // Two slots for five screensets force the evictions, while maxThreads matches the 16 host
    // threads.
    StartedLibrary lib("maxScreensets = 2\nmaxThreads = 16\n");
    ASSERT_EQ(lib.startResult(), 0);
    std::atomic<int> failures{0};
    std::atomic<int> full{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop changes t while earlier threads
        // run; everything else is shared by reference and outlives the join.
        threads.emplace_back([&, t] {
            std::vector<uint8_t> pixels(37 * 11);
            for (int i = 0; i < kRequests; ++i) {
                // Successive requests of a thread walk through all five sets, and threads start at
                // different ones: thread 1 begins at 7 % 5 = 2.
                const int s = (t * 7 + i) % kSets;
                // Screening overwrites the raster in place, so the input is rebuilt for every
                // request.
                for (size_t p = 0; p < pixels.size(); ++p) pixels[p] = static_cast<uint8_t>(p * 31 + i);
                RasterDescriptor r{48, 37, 11, 37, 8, pixels.data()};
                ScreenOptions o{};
                o.size = 64;
                o.channel = static_cast<uint64_t>(i % 2);
                const int32_t code = TesseraScreen(sets[s].name().c_str(), &r, &o);
                if (code == TesseraErrCacheFull) { // every slot held by others at that moment
                    ++full;
                    continue;
                }
                if (code != 0) {
                    ++failures;
                    continue;
                }
                for (size_t p = 0; p < pixels.size(); ++p) {
                    const uint32_t v = static_cast<uint8_t>(p * 31 + i);
                    // Expected level is (maxDrops + 1) * v / 256, rounded down. For s = 1 and v =
                    // 200 that is 600 >> 8 = 2; v = 255 gives exactly maxDrops.
                    if (pixels[p] != ((static_cast<uint32_t>(s) + 2u) * v) >> 8) {
                        ++failures;
                        break;
                    }
                }
                if (i % 5 == 0) {
                    ScreenInfo info{};
                    // A query that fails is ignored; only a successful answer has to carry this
                    // set's maxDrops.
                    if (TesseraQueryScreen(sets[s].name().c_str(), 1, &info) == 0 &&
                        info.maxDrops != static_cast<uint64_t>(s + 1)) {
                        ++failures;
                    }
                }
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    // Guards against an empty pass: at least one of the 960 requests must have got past the full
    // cache.
    EXPECT_LT(full.load(), kThreads * kRequests);
}

} // namespace
} // namespace tessera
