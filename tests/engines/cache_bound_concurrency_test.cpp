// Concurrent threshold requests under a small cache bound: nodes are released while other requests
// run, and a node in use is never released under a request (run under ThreadSanitizer too).
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/context.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera {
namespace {

using testing::LibraryTest;
using testing::ScreensetDir;
using testing::StartedLibrary;

std::vector<uint8_t> screenBand(const std::string &set, uint64_t originY, uint64_t channel, int32_t *code) {
    std::vector<uint8_t> pixels(96 * 6);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 5 + originY);
    RasterDescriptor r{48, 96, 6, 96, 8, pixels.data()};
    ScreenOptions o{};
    o.size = 64;
    o.channel = channel;
    o.originY = originY;
    *code = TesseraScreen(set.c_str(), &r, &o);
    return pixels;
}

using CacheBoundConcurrency = LibraryTest;

TEST_F(CacheBoundConcurrency, ConcurrentBandsUnderASmallBoundMatchASingleThread) {
    ScreensetDir set;
    set.config("maxChannel = 3\nscreenType = 'Vitra'\nmaxDrops = 3\n"
               "dropLevels = [0.0, 0.3, 0.2, 0.6, 0.5, 0.9, 0.8, 1.0]\n");
    constexpr int kThreads = 8, kBands = 40;
    // Expected output, one thread, unbounded cache.
    std::vector<std::vector<uint8_t>> expected;
    {
        StartedLibrary lib;
        for (int b = 0; b < kBands; ++b) {
            int32_t code = -1;
            expected.push_back(screenBand(set.name(), static_cast<uint64_t>(b) * 6, b % 4, &code));
            ASSERT_EQ(code, 0);
        }
    }
    // A bound of about two prepared tiles: most requests make room by releasing unused nodes.
    StartedLibrary lib("maxCacheBytes = 600000\n");
    ASSERT_EQ(lib.startResult(), 0);
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kBands; ++i) {
                const int b = (i + t * 5) % kBands;
                int32_t code = -1;
                const std::vector<uint8_t> got = screenBand(set.name(), static_cast<uint64_t>(b) * 6, b % 4, &code);
                if (code != 0 || got != expected[static_cast<size_t>(b)]) ++mismatches;
            }
        });
    }
    for (auto &t : threads) t.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_LE(libraryContext->cacheBytes, 600000u + 400000u); // at most one over-sized node beyond the bound
}

} // namespace
} // namespace tessera
