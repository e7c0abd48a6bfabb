// Threshold channels end to end: screensets read from their directories and screened through
// TesseraScreen give what the engine gives for the same data built in memory, in whole rasters, in
// bands and from several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "support/screenset_builder.h"
#include "threshold_fixture.h"

namespace tessera::testing::threshold {
namespace {

constexpr const char *kPlainFiles = "unencryptedMLT = true\nunencryptedCalibrations = true\n";

std::vector<int> cellValues(uint32_t width, uint32_t height, uint32_t seed) {
    // One factor is widened to size_t so that the product is not formed in 32 bits.
    std::vector<int> v(size_t{width} * height);
    // 389 is odd, so i x 389 mod 1024 repeats only after 1024 entries, and a small cell holds
    // distinct thresholds. With seed 3 it begins 3, 392, 781, 146. The seed shifts the values so
    // that the two cells differ.
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int>((i * 389 + seed) % 1024);
    return v;
}

std::vector<std::vector<float>> webCurves(uint32_t rows) {
    std::vector<std::vector<float>> curves(rows, std::vector<float>(256));
    // The exponent goes from 0.80 to 0.86 and starts again every seven rows, so neighbouring
    // nozzles have different curves and a shifted row can show in the output. Inputs 0 and 255
    // stay at 0 and 1 in each row.
    for (uint32_t r = 0; r < rows; ++r) {
        for (uint32_t v = 0; v < 256; ++v)
            curves[r][v] = std::pow(v / 255.0f, 0.8f + 0.01f * static_cast<float>(r % 7));
    }
    return curves;
}

// The loader's scaling of a raw web table: trunc(1023 x f + 0.5), the product in single precision.
std::vector<uint16_t> scaledWeb(const std::vector<std::vector<float>> &curves) {
    // The rows are laid end to end, 256 entries each. A curve value of 0.5 becomes trunc(511.5 +
    // 0.5) = 512, and 1.0 becomes 1023.
    std::vector<uint16_t> rows;
    for (const auto &curve : curves) {
        for (float f : curve)
            rows.push_back(static_cast<uint16_t>(std::trunc(static_cast<double>(1023.0f * f) + 0.5)));
    }
    return rows;
}

// The screenset written to a directory, and the same channels built in memory.
class ThresholdRequests : public ::testing::Test {
  protected:
    ThresholdRequests() : library_(kPlainFiles) {}

    void SetUp() override {
        // The start result is checked here and not in the constructor, because a fatal googletest
        // assertion cannot be used in a constructor.
        ASSERT_EQ(library_.startResult(), TesseraOk);
        // Sizes, seeds, the 50 web rows, the bands and the failed nozzles are given again in
        // `buildInMemory`. The comparison holds only while the two descriptions agree, so change
        // them together.
        dir_.write("cell0.txt", cellFile(9, 7, 1024, cellValues(9, 7, 3), 9));
        dir_.write("cell8.txt", cellFile(6, 11, 1024, cellValues(6, 11, 100), 6));
        dir_.write("web0.bin", rawWebTable(webCurves(50)));
        // `dropLevels` holds maxDrops + 1 pairs, the first belonging to level 0. For channel 0
        // that is four pairs, of which the in-memory setup passes the last three. Channel 9 names
        // no cell file, just as its counterpart sets no cell.
        dir_.config("maxChannel = 9\ncalibrationMethod = 'Web'\n"
                    "[0]\nscreenType = 'Vitra'\nmaxDrops = 3\n"
                    "dropLevels = [0.0, 0.0, 0.0, 0.3333, 0.3333, 0.6667, 0.6667, 1.0]\n"
                    "screenProportion = 0.9\nbinfile = 'cell0.txt'\nwebData = 'web0.bin'\n"
                    "[8]\nscreenType = 'Vitra'\nmaxDrops = 2\ndropLevels = [0.0, 0.0, 0.0, 0.5, 0.5, 1.0]\n"
                    "screenProportion = 1.0\nbinfile = 'cell8.txt'\nfailedNozzles = [5, 9]\n"
                    "[9]\nscreenType = 'Corla'\nmaxDrops = 1\ndropLevels = [0.0, 1.0, 0.0, 1.0]\n");
    }

    void buildInMemory(TestScreenset &s) {
        s.thresholdChannel(0, ScreenTypeVitra, {{0.0f, 0.3333f}, {0.3333f, 0.6667f}, {0.6667f, 1.0f}}, 0.9f);
        s.setCell(0, 9, 7, asThresholds(cellValues(9, 7, 3)));
        s.setWebTable(0, scaledWeb(webCurves(50)));
        s.thresholdChannel(8, ScreenTypeVitra, {{0.0f, 0.5f}, {0.5f, 1.0f}}, 1.0f);
        s.setCell(8, 6, 11, asThresholds(cellValues(6, 11, 100)));
        s.channel(8).threshold.failedNozzleCount = 2;
        s.channel(8).threshold.failedNozzles[0] = 5;
        s.channel(8).threshold.failedNozzles[1] = 9;
        s.binaryChannel(9);
    }

    static std::vector<uint16_t> asThresholds(const std::vector<int> &values) {
        return std::vector<uint16_t>(values.begin(), values.end());
    }

    int32_t screenThroughRequest(Raster &raster, const ScreenOptions &options) {
        // The descriptor points at the raster's own bytes, so the levels replace the inputs in the
        // raster that was passed in, and the raster must outlive the call.
        RasterDescriptor d{sizeof(RasterDescriptor), raster.width,       raster.height, raster.stride,
                           raster.bitsPerPixel,      raster.bytes.data()};
        return TesseraScreen(dir_.name().c_str(), &d, &options);
    }

    // Members are built in this order and destroyed in reverse, so the library is started before
    // the directory exists and outlives it.
    StartedLibrary library_;
    ScreensetDir dir_;
};

// The value depends only on page coordinates, which lets a band reproduce its part of the page by
// adding its top to y. The product term breaks up the regular ramp: (10, 4) gives 50 + 12 + 40 mod
// 17 = 68.
uint32_t scene(uint64_t x, uint64_t y) { return static_cast<uint32_t>((x * 5 + y * 3 + (x * y) % 17) % 256); }

TEST_F(ThresholdRequests, LoadedChannelsScreenAsTheSameDataInMemory) {
    struct Case {
        uint64_t channel;
        uint64_t originX, originY;
        int32_t align;
        int64_t offset;
    };
    // The entries combine origins with the web alignments. The third places 40 rows at the far end
    // of 50 nozzles with offset -4, so its first row uses web row 50 - 40 + 4 = 14; the second is
    // centred and starts at web row 5.
    const Case cases[] = {{0, 0, 0, 0, 0}, {0, 17, 3, 1, 0}, {0, 2, 9, 2, -4},  {8, 0, 0, 0, 0},
                          {8, 5, 1, 0, 0}, {9, 0, 0, 0, 0},  {9, 400, 30, 0, 0}};
    for (const Case &c : cases) {
        ScreenOptions options = screenOptions(c.channel, c.originX, c.originY);
        options.nozzleAlign = c.align;
        options.nozzleOffset = c.offset;
        Raster viaRequest(120, 40);
        viaRequest.fill(scene);
        ASSERT_EQ(screenThroughRequest(viaRequest, options), TesseraOk) << c.channel;

        TestScreenset s;
        buildInMemory(s);
        Raster inMemory(120, 40);
        inMemory.fill(scene);
        ASSERT_EQ(screen(*s, inMemory, options), TesseraOk);
        EXPECT_EQ(viaRequest.bytes, inMemory.bytes)
            << "channel " << c.channel << " origin " << c.originX << "," << c.originY << " align " << c.align;
    }
}

TEST_F(ThresholdRequests, BandsThroughRequestsMatchTheWholePage) {
    for (uint64_t channel : {0, 9}) {
        Raster page(200, 96);
        page.fill(scene);
        ASSERT_EQ(screenThroughRequest(page, screenOptions(channel)), TesseraOk);
        for (uint64_t top = 0; top < 96; top += 12) {
            Raster band(200, 12);
            band.fill([&](uint64_t x, uint64_t y) { return scene(x, y + top); });
            // Web rows follow the band's own rows: the nozzle offset places the band on the head.
            ScreenOptions options = screenOptions(channel, 0, top);
            options.nozzleOffset = static_cast<int64_t>(top);
            ASSERT_EQ(screenThroughRequest(band, options), TesseraOk);
            EXPECT_EQ(region(band, 0, 0, 200, 12), region(page, 0, top, 200, 12)) << channel << " band at " << top;
        }
    }
}

TEST_F(ThresholdRequests, ConcurrentRequestsGiveTheSameOutput) {
    // The expected bytes are made one request at a time before any thread starts, in the channel
    // order 0, 8, 9 that `which` indexes below.
    std::vector<std::vector<uint8_t>> expected;
    for (uint64_t channel : {0, 8, 9}) {
        Raster r(300, 60);
        r.fill(scene);
        ASSERT_EQ(screenThroughRequest(r, screenOptions(channel, 7, 7)), TesseraOk);
        expected.push_back(r.bytes);
    }
    // Each thread writes only its own element, so no lock is needed. The element type is int
    // because vector<bool> would pack several threads' flags into shared storage.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // t is captured by value since the loop goes on changing it; the rest is captured by
        // reference and lives until the threads are joined.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                // Threads start at different channels and move on each round: thread 0 takes 0, 8,
                // 9, 0, 8 and thread 1 takes 8, 9, 0, 8, 9. Requests for different channels can
                // thus overlap with requests for the same one.
                const size_t which = static_cast<size_t>(t + round) % 3;
                const uint64_t channel = which == 0 ? 0 : which == 1 ? 8 : 9;
                Raster r(300, 60);
                r.fill(scene);
                if (screenThroughRequest(r, screenOptions(channel, 7, 7)) != TesseraOk || r.bytes != expected[which]) {
                    ++mismatches[t];
                }
            }
        });
    }
    // The counters may be read only after all threads have been joined.
    for (std::thread &t : threads)
        t.join();
    for (int t = 0; t < 6; ++t)
        EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

} // namespace
} // namespace tessera::testing::threshold
