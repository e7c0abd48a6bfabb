// Nearest-neighbour scaling before screening, and drop counting.
#include <cstring>
#include <numeric>
#include <vector>

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace tessera {
namespace {

// Scales with a null screenset name: the destination is filled, then the screening step refuses it.
int32_t scaleOnly(const RasterDescriptor &source, RasterDescriptor &destination) {
    ScreenOptions options{};
    options.size = 64;
    // The null name makes an error the expected result, so callers assert
    // TesseraErrInvalidArgument and then read the destination, which holds scaled but unscreened
    // samples.
    return TesseraScaleAndScreen(nullptr, &source, &destination, &options);
}

TEST(Scaling, EnlargesByRepeatingAndShrinksByDropping) {
    std::vector<uint8_t> small = {1, 2, 3, 4};
    std::vector<uint8_t> big(16, 0);
    RasterDescriptor s{48, 2, 2, 2, 8, small.data()};
    RasterDescriptor b{48, 4, 4, 4, 8, big.data()};
    EXPECT_EQ(scaleOnly(s, b), TesseraErrInvalidArgument);
    // Destination column x takes source column x * 2 / 4, rounded down, so columns 0 to 3 read 0,
    // 0, 1, 1; rows follow the same rule.
    EXPECT_EQ(big, (std::vector<uint8_t>{1, 1, 2, 2, 1, 1, 2, 2, 3, 3, 4, 4, 3, 3, 4, 4}));

    std::vector<uint8_t> four(16);
    std::iota(four.begin(), four.end(), 0);
    std::vector<uint8_t> two(4, 0);
    RasterDescriptor f{48, 4, 4, 4, 8, four.data()};
    RasterDescriptor t{48, 2, 2, 2, 8, two.data()};
    EXPECT_EQ(scaleOnly(f, t), TesseraErrInvalidArgument);
    // Shrinking picks samples and does not average: columns and rows 0 and 2 survive, giving 0, 2
    // and 8, 10.
    EXPECT_EQ(two, (std::vector<uint8_t>{0, 2, 8, 10}));
}

TEST(Scaling, SixteenBitRowsUseTheirOwnStrides) {
    // 3 x 3 source, stride 6; 6 x 2 destination, stride 16 with padding left alone.
    std::vector<uint16_t> source = {10, 11, 12, 20, 21, 22, 30, 31, 32};
    // A byte buffer with a non-zero fill lets the test see whether the padding after each row was
    // written.
    std::vector<uint8_t> destination(32, 0xab);
    RasterDescriptor s{48, 3, 3, 6, 16, source.data()};
    RasterDescriptor d{48, 6, 2, 16, 16, destination.data()};
    EXPECT_EQ(scaleOnly(s, d), TesseraErrInvalidArgument);
    for (int y = 0; y < 2; ++y) {
        uint16_t row[6];
        std::memcpy(row, destination.data() + 16 * y, sizeof row);
        const uint16_t base = y == 0 ? 10 : 20; // source rows 0 and 1
        EXPECT_EQ(std::vector<uint16_t>(row, row + 6),
                  (std::vector<uint16_t>{base, base, uint16_t(base + 1), uint16_t(base + 1), uint16_t(base + 2),
                                         uint16_t(base + 2)}));
        // Six 16-bit samples take 12 bytes of the 16-byte stride, so bytes 12 to 15 are padding;
        // the first and last of them are checked.
        EXPECT_EQ(destination[16 * y + 12], 0xab);
        EXPECT_EQ(destination[16 * y + 15], 0xab);
    }
}

TEST(Scaling, ExtremeShrinkReadsInsideTheSource) {
    std::vector<uint8_t> source(1000000, 0);
    source.back() = 7;
    // The 9 differs from both the first source sample, 0, and the last, 7, so the final check also
    // proves that the pixel was written.
    std::vector<uint8_t> one(1, 9);
    RasterDescriptor s{48, 1000000, 1, 1000000, 8, source.data()};
    RasterDescriptor d{48, 1, 1, 1, 8, one.data()};
    EXPECT_EQ(scaleOnly(s, d), TesseraErrInvalidArgument);
    EXPECT_EQ(one[0], 0);
}

TEST(DropCounts, AccumulateOverCalls) {
    std::vector<uint8_t> pixels(10 * 12, 0);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i % 4);
    RasterDescriptor r{48, 10, 10, 12, 8, pixels.data()}; // two padding bytes per row are not counted
    std::vector<uint64_t> counts(256, 0);
    ASSERT_EQ(TesseraCountDrops(&r, counts.data()), 0);
    // 10 x 10 samples give 100; counting the padding would give 120.
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), 100u);
    // The table is not cleared between calls, so the same raster adds another 100.
    ASSERT_EQ(TesseraCountDrops(&r, counts.data()), 0);
    EXPECT_EQ(std::accumulate(counts.begin(), counts.end(), uint64_t{0}), 200u);

    std::vector<uint16_t> wide = {0, 65535, 65535, 3};
    RasterDescriptor w{48, 2, 2, 4, 16, wide.data()};
    // Sample values index the table, so 16-bit rasters need 65536 entries; 65535 below hits the
    // last one.
    std::vector<uint64_t> wideCounts(65536, 0);
    ASSERT_EQ(TesseraCountDrops(&w, wideCounts.data()), 0);
    EXPECT_EQ(wideCounts[65535], 2u);
    EXPECT_EQ(wideCounts[3], 1u);
}

} // namespace
} // namespace tessera
