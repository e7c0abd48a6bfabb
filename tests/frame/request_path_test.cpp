// The road of a screening request through the exported functions: thread slots, holds, the channel
// check, the checksum trace, queries, and concurrency with real threads.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/context.h"
#include "frame/platform.h"
#include "frame/raster.h"
#include "screenset/screenset.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera {
namespace {

using testing::LibraryTest;
using testing::ScreensetDir;
using testing::StartedLibrary;

ScreenOptions optionsFor(uint64_t channel) {
    ScreenOptions o{};
    o.size = 64;
    o.channel = channel;
    return o;
}

std::vector<uint8_t> ramp(uint64_t width, uint64_t height, uint64_t stride) {
    std::vector<uint8_t> pixels(height * stride, 0);
    for (uint64_t y = 0; y < height; ++y)
        for (uint64_t x = 0; x < width; ++x) pixels[y * stride + x] = static_cast<uint8_t>((x * 7 + y * 3) % 256);
    return pixels;
}

// QUANTIZE with the given maxDrops, on channels 0..maxChannel.
void quantizeSet(const ScreensetDir &dir, int maxDrops, int maxChannel = 3) {
    dir.config("maxChannel = " + std::to_string(maxChannel) + "\nscreenType = 'Quantize'\nmaxDrops = " +
               std::to_string(maxDrops) + "\n");
}

using Requests = LibraryTest;

TEST_F(Requests, QuantizeThroughTheInterfaceWithQueryAndChecksumTrace) {
    ScreensetDir set;
    quantizeSet(set, 3);
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'checksum'\n");
    ASSERT_EQ(lib.startResult(), 0);
    std::vector<uint8_t> pixels = ramp(64, 8, 70);
    RasterDescriptor r{48, 64, 8, 70, 8, pixels.data()};
    ScreenOptions o = optionsFor(3);
    ASSERT_EQ(TesseraScreen(set.name().c_str(), &r, &o), 0);
    char expected[64];
    std::snprintf(expected, sizeof expected, "Raster checksum: 0x%08x\n", tsChecksum(&r));
    EXPECT_EQ(lib.traceText(), expected);
    ScreenInfo info{};
    ASSERT_EQ(TesseraQueryScreen(set.name().c_str(), 3, &info), 0);
    EXPECT_EQ(info.screenType, 5);
    EXPECT_EQ(info.maxDrops, 3u);
}

TEST_F(Requests, ChannelAboveMaxChannelGivesTheHoldBack) {
    ScreensetDir a, b;
    quantizeSet(a, 1, 2);
    quantizeSet(b, 1, 2);
    StartedLibrary lib("maxScreensets = 1\n");
    std::vector<uint8_t> pixels(16, 100);
    RasterDescriptor r{48, 4, 4, 4, 8, pixels.data()};
    ScreenOptions o = optionsFor(2);
    EXPECT_EQ(TesseraScreen(a.name().c_str(), &r, &o), 0); // maxChannel itself is accepted
    o.channel = 3;
    EXPECT_EQ(TesseraScreen(a.name().c_str(), &r, &o), TesseraErrBadChannel);
    ScreenInfo info{};
    EXPECT_EQ(TesseraQueryScreen(a.name().c_str(), 3, &info), TesseraErrBadChannel);
    // Both holds were given back: the only slot can be taken by another screenset.
    o.channel = 0;
    EXPECT_EQ(TesseraScreen(b.name().c_str(), &r, &o), 0);
}

TEST_F(Requests, FailedLookupGivesTheSlotBack) {
    ScreensetDir empty, good;
    quantizeSet(good, 1);
    StartedLibrary lib("maxThreads = 1\n");
    std::vector<uint8_t> pixels(16, 100);
    RasterDescriptor r{48, 4, 4, 4, 8, pixels.data()};
    ScreenOptions o = optionsFor(0);
    EXPECT_EQ(TesseraScreen(empty.name().c_str(), &r, &o), TesseraErrNoSettingsFile);
    // Another thread gets the only slot: the failed lookup did not strand it.
    int32_t other = -1;
    std::thread([&] { other = TesseraScreen(good.name().c_str(), &r, &o); }).join();
    EXPECT_EQ(other, 0);
    EXPECT_EQ(threadSlotTable->slots[0].threadId.load(), 0u);
}

TEST_F(Requests, UnsetTypeFailsAtDispatch) {
    ScreensetDir set;
    set.config("maxChannel = 2\n[1]\nscreenType = 'Quantize'\nmaxDrops = 1\n");
    StartedLibrary lib;
    std::vector<uint8_t> pixels(16, 100);
    RasterDescriptor r{48, 4, 4, 4, 8, pixels.data()};
    ScreenOptions o = optionsFor(0);
    EXPECT_EQ(TesseraScreen(set.name().c_str(), &r, &o), TesseraErrUnknownScreenType);
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 100));
    ScreenInfo info{};
    EXPECT_EQ(TesseraQueryScreen(set.name().c_str(), 0, &info), 0);
    EXPECT_EQ(info.screenType, 0);
}

TEST_F(Requests, ScaleAndScreenAtBothDepths) {
    ScreensetDir set;
    quantizeSet(set, 255);
    StartedLibrary lib;
    for (uint64_t bits : {8u, 16u}) {
        const uint64_t bytes = bits / 8;
        std::vector<uint8_t> source(3 * 5 * bytes + 5 * 3);
        for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 13);
        std::vector<uint8_t> destination(7 * 9 * bytes + 9 * 5, 0x11);
        RasterDescriptor s{48, 3, 5, 3 * bytes + 3, bits, source.data()};
        RasterDescriptor d{48, 7, 9, 7 * bytes + 5, bits, destination.data()};
        ScreenOptions o = optionsFor(0);
        ASSERT_EQ(TesseraScaleAndScreen(set.name().c_str(), &s, &d, &o), 0);
        for (uint64_t y = 0; y < 9; ++y) {
            for (uint64_t x = 0; x < 7; ++x) {
                const uint64_t sy = y * 5 / 9, sx = x * 3 / 7;
                uint32_t in = 0, out = 0;
                std::memcpy(&in, source.data() + sy * rowStep(s.stride, bits) + sx * bytes, bytes);
                std::memcpy(&out, destination.data() + y * rowStep(d.stride, bits) + x * bytes, bytes);
                const uint32_t expected = bits == 8 ? in : (256u * in) >> 16; // QUANTIZE with 256 levels
                ASSERT_EQ(out, expected) << bits << " " << x << "," << y;
            }
        }
    }
}

// maxThreads threads hold their slots at once (claimed as a request's first step does, then kept
// while they wait); one request more gets 19, the holders then finish real requests, and a new
// request succeeds.
TEST_F(Requests, OneRequestTooManyGetsNineteen) {
    ScreensetDir set;
    quantizeSet(set, 3);
    constexpr int kThreads = 4;
    StartedLibrary lib("maxThreads = 4\n");
    // Prime the screenset so that no request loads.
    std::vector<uint8_t> warm(16, 1);
    RasterDescriptor w{48, 4, 4, 4, 8, warm.data()};
    ScreenOptions o = optionsFor(0);
    ASSERT_EQ(TesseraScreen(set.name().c_str(), &w, &o), 0);

    // Hold every slot by marking it claimed by a live thread that waits; then one more request fails.
    std::mutex m;
    std::condition_variable cv;
    int claimed = 0;
    bool release = false;
    std::vector<std::thread> holders;
    for (int i = 0; i < kThreads; ++i) {
        holders.emplace_back([&] {
            {
                platform::LockGuard guard(threadSlotTable->libraryLock);
                ASSERT_GE(claimThreadSlot(platform::currentThreadId()), 0);
            }
            std::unique_lock<std::mutex> lock(m);
            ++claimed;
            cv.notify_all();
            cv.wait(lock, [&] { return release; });
            // Leave through a real request, which reuses and then frees this thread's slot.
            std::vector<uint8_t> pixels = ramp(32, 4, 32);
            RasterDescriptor r{48, 32, 4, 32, 8, pixels.data()};
            ScreenOptions mine = optionsFor(0);
            EXPECT_EQ(TesseraScreen(set.name().c_str(), &r, &mine), 0);
        });
    }
    {
        std::unique_lock<std::mutex> lock(m);
        cv.wait(lock, [&] { return claimed == kThreads; });
    }
    std::vector<uint8_t> pixels(16, 1);
    RasterDescriptor r{48, 4, 4, 4, 8, pixels.data()};
    EXPECT_EQ(TesseraScreen(set.name().c_str(), &r, &o), TesseraErrNoThreadSlot);
    {
        std::lock_guard<std::mutex> lock(m);
        release = true;
    }
    cv.notify_all();
    for (auto &t : holders) t.join();
    EXPECT_EQ(TesseraScreen(set.name().c_str(), &r, &o), 0);
}

} // namespace
} // namespace tessera
