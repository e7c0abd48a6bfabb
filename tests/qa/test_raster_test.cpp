// Test rasters of every pattern at both bit depths, and the checksum against zlib's Adler-32.
#include <zlib.h>

#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace tessera {
namespace {

using testing::LibraryTest;
using testing::StartedLibrary;

// Checks rasters from tsCreateTestRaster against exact sample values, and tsChecksum against
// zlib's adler32. Most tests own their raster through make, whose pointer hands it back to
// tsDestroyTestRaster, and read pixels with sample or firstRow. The trace test calls the C
// functions directly, because it compares the exact sequence of calls and allocations. The last
// checksum tests build descriptors over their own memory, which the library must not free.
struct RasterDeleter {
    void operator()(RasterDescriptor *r) const { tsDestroyTestRaster(r); }
};
using TestRaster = std::unique_ptr<RasterDescriptor, RasterDeleter>;

// A refused shape comes back as an empty pointer, which the tests compare with nullptr; unique_ptr
// does not run its deleter on null, so no destroy call follows.
TestRaster make(uint64_t w, uint64_t h, uint64_t stride, uint64_t bits, int32_t pattern, uint16_t v1 = 0,
                uint16_t v2 = 0) {
    return TestRaster(tsCreateTestRaster(w, h, stride, bits, pattern, v1, v2));
}

// Widens either depth to 32 bits so that one comparison serves both. The coordinates are not
// checked against the raster's size.
uint32_t sample(const RasterDescriptor &r, uint64_t x, uint64_t y) {
    const auto *base = static_cast<const uint8_t *>(r.data);
    if (r.bitsPerPixel == 8) return base[y * r.stride + x];
    uint16_t v;
    // Strides count bytes, and at 16 bits the lowest bit is dropped: stride 5 places row 2 at byte
    // 8, not 10. memcpy reads the sample without needing an aligned address.
    std::memcpy(&v, base + y * (r.stride & ~uint64_t{1}) + 2 * x, 2);
    return v;
}

std::vector<uint32_t> firstRow(const RasterDescriptor &r, uint64_t n) {
    std::vector<uint32_t> out;
    for (uint64_t x = 0; x < n; ++x) out.push_back(sample(r, x, 0));
    return out;
}

TEST(TestRasters, PatternsAtBothDepths) {
    auto flat = make(3, 2, 3, 8, -1, 0x1234, 9); // negative patterns are flat; 8 bits use the low byte
    EXPECT_EQ(firstRow(*flat, 3), (std::vector<uint32_t>{0x34, 0x34, 0x34}));
    // Pattern 1 starts with the second value at the origin, so a single pixel shows 200 and never
    // 100.
    EXPECT_EQ(firstRow(*make(1, 1, 1, 8, 1, 100, 200), 1), (std::vector<uint32_t>{200}));
    EXPECT_EQ(firstRow(*make(2, 1, 2, 8, 1, 100, 200), 2), (std::vector<uint32_t>{200, 100}));
    auto vramp = make(2, 256, 2, 8, 2);
    for (uint64_t y = 0; y < 256; ++y) EXPECT_EQ(sample(*vramp, 1, y), y);
    // Pattern 2 varies by row only, so a single row stays 0 across its whole width.
    EXPECT_EQ(firstRow(*make(4, 1, 4, 8, 2), 4), (std::vector<uint32_t>(4, 0)));
    EXPECT_EQ(firstRow(*make(2, 1, 4, 16, 3), 2), (std::vector<uint32_t>{0, 32768}));
    // The ramp scales by the width and truncates: 999999 x 256 / 1000000 = 255.99 gives 255, so
    // the last column does not wrap to 0.
    auto hramp = make(1000000, 1, 1000000, 8, 3);
    EXPECT_EQ(sample(*hramp, 999999, 0), 255u);
    // With sides of 1 or 2 every pixel lies on the edge, so the inner value 500 must not appear.
    for (uint64_t side : {1, 2}) {
        auto frame = make(side, side, side * 2, 16, 4, 10000, 500);
        for (uint64_t y = 0; y < side; ++y)
            for (uint64_t x = 0; x < side; ++x) EXPECT_EQ(sample(*frame, x, y), 10000u);
    }
    // At 3 x 3 the centre is the one pixel off the edge, and so the only one with the second
    // value.
    auto frame = make(3, 3, 3, 8, 4, 1, 2);
    EXPECT_EQ(sample(*frame, 1, 1), 2u);
    EXPECT_EQ(sample(*frame, 2, 1), 1u);
    // The noise is pinned to literal values, so it must repeat from run to run; each depth has its
    // own list.
    EXPECT_EQ(firstRow(*make(6, 1, 6, 8, 5), 6), (std::vector<uint32_t>{228, 183, 82, 163, 50, 131}));
    EXPECT_EQ(firstRow(*make(6, 1, 12, 16, 5), 6), (std::vector<uint32_t>{3649, 60277, 62758, 2616, 25382, 34866}));
}

TEST(TestRasters, NoiseDoesNotDependOnStride) {
    auto a = make(7, 5, 7, 8, 5);
    auto b = make(7, 5, 13, 8, 5);
    // The checksum leaves padding out, so equal sums at strides 7 and 13 stand for equal pixels.
    EXPECT_EQ(tsChecksum(a.get()), tsChecksum(b.get()));
}

TEST(TestRasters, OddSixteenBitStridePlacesRowsWholeSamplesApart) {
    auto r = make(2, 3, 5, 16, 2);
    const auto *bytes = static_cast<const uint8_t *>(r->data);
    uint16_t row2;
    std::memcpy(&row2, bytes + 2 * 4, 2); // row 2 at 2 x (5 - 1) bytes
    // Row y of a ramp over 3 rows holds y x 65536 / 3 truncated, so row 2 holds 43690.
    EXPECT_EQ(row2, 2u * 65536u / 3u);
}

// Pattern 6 is one past the last, 12 bits is no supported depth, and 4 samples of 16 bits need 8
// bytes where the stride gives 7. A side may reach 1000000 but not 1000001, and may not be 0.
TEST(TestRasters, RefusedShapes) {
    EXPECT_EQ(make(4, 4, 4, 8, 6), nullptr);
    EXPECT_EQ(make(4, 4, 4, 12, 0), nullptr);
    EXPECT_EQ(make(4, 4, 7, 16, 0), nullptr);
    EXPECT_EQ(make(1000001, 1, 1000001, 8, 0), nullptr);
    EXPECT_EQ(make(0, 4, 4, 8, 0), nullptr);
    EXPECT_NE(make(1, 1000000, 1, 8, 0), nullptr);
}

using TestRasterTrace = LibraryTest;

TEST_F(TestRasterTrace, CallsAndMemoryLines) {
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'calls memory'\n");
    // Start-up may already have written to the trace, so only the text after this point is
    // compared.
    const size_t before = lib.traceText().size();
    EXPECT_EQ(tsCreateTestRaster(4, 4, 4, 8, 6, 0, 0), nullptr);
    // The side limit is applied after the allocation, so this refusal leaves an alloc and a free
    // in the trace, while the bad pattern above leaves only its call line. The size is 48 bytes of
    // descriptor plus 1000001 of pixels.
    EXPECT_EQ(tsCreateTestRaster(1000001, 1, 1000001, 8, 0, 0, 0), nullptr);
    RasterDescriptor *r = tsCreateTestRaster(2, 2, 2, 8, 1, 0, 0);
    tsChecksum(r);
    tsDestroyTestRaster(r);
    tsDestroyTestRaster(nullptr);
    // Addresses change from run to run, so each becomes P before the comparison.
    const std::string text = std::regex_replace(lib.traceText().substr(before), std::regex("0x[0-9a-f]+"), "P");
    EXPECT_EQ(text, "tsCreateTestRaster called: pattern = 6\n"
                    "tsCreateTestRaster called: pattern = 0\n"
                    "tsAlloc(1000049) ==> P\n"
                    "tsFree(P)\n"
                    "tsCreateTestRaster called: pattern = 1\n"
                    "tsAlloc(52) ==> P\n"
                    "tsChecksum called\n"
                    "tsDestroyTestRaster called\n"
                    "tsFree(P)\n"
                    "tsDestroyTestRaster called\n");
}

TEST(Checksum, EqualsAdler32OfTheUsedBytes) {
    for (uint64_t bits : {8u, 16u}) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            // Five bytes of padding follow each row: 37 used of 42 at 8 bits, 74 of 79 at 16. Rows
            // are taken at y x stride, also for the odd stride.
            const uint64_t width = 37, height = 23, used = width * bits / 8, stride = used + 5;
            auto r = make(width, height, stride, bits, pattern, 1000, 60000);
            ASSERT_NE(r, nullptr);
            std::vector<uint8_t> concatenated;
            for (uint64_t y = 0; y < height; ++y) {
                const auto *row = static_cast<const uint8_t *>(r->data) + y * stride;
                concatenated.insert(concatenated.end(), row, row + used);
            }
            EXPECT_EQ(tsChecksum(r.get()), adler32(1, concatenated.data(), static_cast<uInt>(concatenated.size())));
            // Padding never enters the sum.
            static_cast<uint8_t *>(r->data)[used] ^= 0xff;
            EXPECT_EQ(tsChecksum(r.get()), adler32(1, concatenated.data(), static_cast<uInt>(concatenated.size())));
        }
    }
}

// Adler-32 of no bytes is 1, its starting value. Each descriptor points at a single byte, so
// reading a whole row would run past it.
TEST(Checksum, EmptyRastersSumToOne) {
    uint8_t pixel = 9;
    RasterDescriptor noRows{48, 4, 0, 4, 8, &pixel};
    RasterDescriptor noColumns{48, 0, 4, 4, 8, &pixel};
    EXPECT_EQ(tsChecksum(&noRows), 1u);
    EXPECT_EQ(tsChecksum(&noColumns), 1u);
    EXPECT_EQ(tsChecksum(nullptr), 1u);
}

TEST(Checksum, LongRowsReduceCorrectly) {
    // 0xff bytes make the sums wrap many times within one row.
    std::vector<uint8_t> bytes(3 * 1000000, 0xff);
    // The stride equals the width, so the rows lie end to end and one adler32 call over the vector
    // covers the same bytes. In one row the plain sum reaches 255000000, thousands of times the
    // modulus 65521, and the running sum of sums would pass 32 bits unless reduced along the way.
    RasterDescriptor r{48, 1000000, 3, 1000000, 8, bytes.data()};
    EXPECT_EQ(tsChecksum(&r), adler32(1, bytes.data(), static_cast<uInt>(bytes.size())));
}

} // namespace
} // namespace tessera
