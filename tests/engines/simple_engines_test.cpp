// The dispatch with its traces, QUANTIZE at both depths and VARIAN's run-wise walk, on jobs filled
// directly from an in-memory screenset.
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engines/screening_job.h"
#include "frame/context.h"
#include "screenset/screenset.h"
#include "support/library_fixture.h"

namespace tessera {
namespace {

using testing::StartedLibrary;

// Runs QUANTIZE and VARIAN through runScreeningEngine on small byte buffers and checks pixels,
// padding, result codes and trace text. The fixture owns one screenset, of which channel 0 alone
// is used, the options and the memory of the VARIAN planes. A test first starts a StartedLibrary,
// then fills channel 0, then calls run(), which picks up libraryContext at that moment. Screening
// is in place, so a test that needs the input afterwards has to copy it beforehand.
class SimpleEngines : public ::testing::Test {
protected:
    SimpleEngines() : screenset_(std::make_unique<Screenset>()) {
        // Runs before a test starts its library, hence the null settings and the fixed id 1.
        resetScreenset(*screenset_, "/nowhere/", nullptr, 1);
        options_.size = sizeof options_;
    }

    ChannelEntry &channel() { return screenset_->channels[0]; }

    int32_t run(std::vector<uint8_t> &pixels, uint64_t width, uint64_t height, uint64_t stride, uint64_t bits) {
        ScreeningJob job{};
        job.width = width;
        job.height = height;
        job.stride = stride;
        job.bitsPerPixel = bits;
        // One buffer serves as input and output, so a refused job can be checked by comparing the
        // buffer with its old contents.
        job.input = job.output = pixels.data();
        job.context = libraryContext;
        job.screenset = screenset_.get();
        job.channelEntry = &screenset_->channels[0];
        job.options = &options_;
        return runScreeningEngine(job);
    }

    // A VARIAN tile whose plane v holds v + tile column + 10 x tile row (mod 256).
    void makeVarianTile(int32_t width, int32_t height, int32_t stride) {
        channel().screenType = ScreenTypeVarian;
        PlanePart &p = channel().plane;
        p.tileWidth = width;
        p.tileHeight = height;
        p.tileStride = stride;
        // Each plane takes stride x width bytes. For the 5 x 3 tile with stride 8 that is 40
        // bytes, of which the three rows span the first 24.
        planes_.assign(256 * static_cast<size_t>(stride * width), 0);
        p.levelPlaneBlock = planes_.data(); // borrowed: the test screenset is never released
        for (int v = 0; v < 256; ++v) {
            uint8_t *plane = planes_.data() + static_cast<size_t>(v) * stride * width;
            p.levelPlanes[v] = plane;
            // Plane 0 keeps the zeros from assign; filled like the others it would hold c + 10 *
            // r, and an input of 0 would no longer stand for no ink.
            if (v == 0) continue;
            for (int r = 0; r < height; ++r)
                for (int c = 0; c < width; ++c) plane[r * stride + c] = static_cast<uint8_t>(v + c + 10 * r);
        }
    }

    std::unique_ptr<Screenset> screenset_;
    ScreenOptions options_{};
    // Backs the levelPlanes pointers of channel 0, so it must not be resized between
    // makeVarianTile and run().
    std::vector<uint8_t> planes_;
};

TEST_F(SimpleEngines, QuantizeEveryEightBitValue) {
    StartedLibrary lib;
    channel().screenType = ScreenTypeQuantize;
    for (int32_t maxDrops : {1, 3, 7, 255}) {
        channel().maxDrops = maxDrops;
        std::vector<uint8_t> pixels(256);
        for (int v = 0; v < 256; ++v) pixels[v] = static_cast<uint8_t>(v);
        ASSERT_EQ(run(pixels, 256, 1, 256, 8), 0);
        // The 256 inputs split evenly over maxDrops + 1 levels. With maxDrops = 3, 63 gives 252 >>
        // 8 = 0, 64 gives 256 >> 8 = 1 and 255 gives 1020 >> 8 = 3; with 255 each value maps to
        // itself.
        for (uint32_t v = 0; v < 256; ++v) ASSERT_EQ(pixels[v], ((maxDrops + 1u) * v) >> 8) << maxDrops << " " << v;
        EXPECT_EQ(pixels[255], maxDrops);
    }
}

TEST_F(SimpleEngines, QuantizeSixteenBitsLeavesPaddingAndTouchesEveryRowOnce) {
    StartedLibrary lib;
    channel().screenType = ScreenTypeQuantize;
    channel().maxDrops = 3;
    // Values on both sides of the level changes for 4 * v >> 16: 16383 gives 0 and 16384 gives 1,
    // 49151 gives 2 and 49152 gives 3.
    const uint16_t values[] = {0, 16383, 16384, 32768, 49151, 49152, 65535};
    // An odd stride: 16-bit rows lie stride - 1 bytes apart, as for every other 16-bit raster.
    const uint64_t width = 7, height = 3, stride = 2 * width + 3, step = stride - 1;
    std::vector<uint8_t> pixels(height * stride, 0xee);
    for (uint64_t y = 0; y < height; ++y) std::memcpy(pixels.data() + y * step, values, sizeof values);
    ASSERT_EQ(run(pixels, width, height, stride, 16), 0);
    // A row quantized twice would show, since its 3 would fall to 0.
    const uint16_t expected[] = {0, 0, 1, 2, 2, 3, 3};
    for (uint64_t y = 0; y < height; ++y) {
        uint16_t row[7];
        std::memcpy(row, pixels.data() + y * step, sizeof row);
        EXPECT_EQ(std::vector<uint16_t>(row, row + 7), std::vector<uint16_t>(expected, expected + 7)) << y;
        // Rows hold 14 pixel bytes and start 16 bytes apart, so bytes 14 and 15 must keep the
        // filler.
        for (uint64_t b = 2 * width; b < step; ++b) EXPECT_EQ(pixels[y * step + b], 0xee);
    }
}

TEST_F(SimpleEngines, VarianRepeatsWithTilePeriodFromAnyOrigin) {
    StartedLibrary lib;
    makeVarianTile(5, 3, 8);
    const uint64_t width = 23, height = 7, stride = 25;
    // Covers origins inside the tile, on multiples of its width, and near the top of the 64-bit
    // range, where origin plus x wraps around.
    for (uint64_t originX : {uint64_t{0}, uint64_t{1}, uint64_t{5}, uint64_t{15}, uint64_t{3}, ~uint64_t{0} - 2}) {
        for (uint64_t originY : {uint64_t{0}, uint64_t{4}, ~uint64_t{0}}) {
            options_.originX = originX;
            options_.originY = originY;
            std::vector<uint8_t> pixels(height * stride, 0x55);
            for (uint64_t y = 0; y < height; ++y)
                for (uint64_t x = 0; x < width; ++x) pixels[y * stride + x] = static_cast<uint8_t>(1 + (x + y) % 50);
            // run() overwrites the pixels, and the expected values below need the input.
            std::vector<uint8_t> input = pixels;
            ASSERT_EQ(run(pixels, width, height, stride, 8), 0);
            for (uint64_t y = 0; y < height; ++y) {
                for (uint64_t x = 0; x < width; ++x) {
                    // The origin is reduced before x is added so that the sum cannot wrap. The
                    // largest originX is 2^64 - 3, which is 3 modulo 5; at x = 3 the column is (3
                    // + 3) % 5 = 1, while the wrapped sum would give 0.
                    const uint64_t r = (originY % 3 + y) % 3, c = (originX % 5 + x) % 5;
                    // Input 1 at tile column 4 and row 2 becomes 1 + 4 + 20 = 25. Inputs run from
                    // 1 to 50, so plane 0 is not involved and no sum exceeds 255.
                    ASSERT_EQ(pixels[y * stride + x], static_cast<uint8_t>(input[y * stride + x] + c + 10 * r))
                        << originX << "," << originY << " at " << x << "," << y;
                }
                for (uint64_t b = width; b < stride; ++b) ASSERT_EQ(pixels[y * stride + b], 0x55);
            }
        }
    }
}

TEST_F(SimpleEngines, VarianZeroInputGivesZeroAndSixteenBitsAreRefused) {
    StartedLibrary lib;
    makeVarianTile(4, 4, 4);
    std::vector<uint8_t> pixels(64, 0);
    ASSERT_EQ(run(pixels, 8, 8, 8, 8), 0);
    EXPECT_EQ(pixels, std::vector<uint8_t>(64, 0));
    std::vector<uint8_t> wide(64, 9);
    // The tile is in place, so the refusal comes from the depth and not from missing planes, which
    // have an error code of their own.
    EXPECT_EQ(run(wide, 4, 8, 8, 16), TesseraErrUnsupported);
    EXPECT_EQ(wide, std::vector<uint8_t>(64, 9));
}

TEST_F(SimpleEngines, VarianWithoutPlaneFileIsRefusedUntouched) {
    StartedLibrary lib;
    // The type is set without makeVarianTile, so the channel has no planes to read.
    channel().screenType = ScreenTypeVarian;
    channel().maxDrops = 3;
    std::vector<uint8_t> pixels(16, 200);
    EXPECT_EQ(run(pixels, 4, 4, 4, 8), TesseraErrNoDataFile);
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 200));
}

TEST_F(SimpleEngines, DispatchTracesInOrder) {
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'screen pixels timing'\n");
    channel().screenType = ScreenTypeQuantize;
    channel().maxDrops = 1;
    // With maxDrops = 1 the output is 2 * v >> 8: 200 gives 1, 100 gives 0 and 255 gives 1, as the
    // Out-Pixel lines show.
    std::vector<uint8_t> pixels = {0, 200, 100, 255};
    ASSERT_EQ(run(pixels, 2, 2, 2, 8), 0);
    // The measured time differs from run to run, so it is replaced before the text is compared.
    const std::string text = std::regex_replace(lib.traceText(), std::regex("[0-9]+\\.[0-9]{6} secs"), "T secs");
    EXPECT_EQ(text, "Invoking QUANTIZE screening engine for 2x2x8 raster\n"
                    " In-Pixel(0,0) = 0x00\n In-Pixel(1,0) = 0xc8\n In-Pixel(0,1) = 0x64\n In-Pixel(1,1) = 0xff\n"
                    "Out-Pixel(0,0) = 0x00\nOut-Pixel(1,0) = 0x01\nOut-Pixel(0,1) = 0x00\nOut-Pixel(1,1) = 0x01\n"
                    "engineScreen T secs\n");
}

TEST_F(SimpleEngines, UnsetTypeLogsNoscreenAndFails) {
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'screen timing'\n");
    std::vector<uint8_t> pixels(16, 77);
    EXPECT_EQ(run(pixels, 4, 4, 4, 16), TesseraErrUnknownScreenType);
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 77));
    // The depth is printed in hexadecimal, so 16 bits appear as 10. Timing is switched on, yet a
    // failed dispatch leaves no engineScreen line.
    EXPECT_EQ(lib.traceText(), "Invoking NOSCREEN screening engine for 4x4x10 raster\n");
}

TEST(EngineNames, DisplayNamesByType) {
    const char *expected[] = {"NOSCREEN", "HYBRA", "VARIAN", "VITRA", "CORLA", "QUANTIZE", "SORREL", "USERSET"};
    for (int32_t t = 0; t < 8; ++t) EXPECT_STREQ(engineDisplayName(t), expected[t]);
    // Types just outside the table on either side get the name of the unset type.
    EXPECT_STREQ(engineDisplayName(8), "NOSCREEN");
    EXPECT_STREQ(engineDisplayName(-1), "NOSCREEN");
}

} // namespace
} // namespace tessera
