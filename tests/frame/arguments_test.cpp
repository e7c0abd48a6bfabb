// Argument checks of the exported functions, in the order they are made.
#include <string>

#include <gtest/gtest.h>

#include "support/library_fixture.h"

namespace tessera {
namespace {

using testing::LibraryTest;
using testing::StartedLibrary;
using testing::TempDir;
using testing::writeFile;

// Fixture whose descriptors all point at the same small buffer. Tests that claim larger rasters
// rely on the call returning before any pixel is read.
class Arguments : public LibraryTest {
protected:
    // Stores 48 in the size field, the value the record size check accepts; tests of that check
    // overwrite it afterwards. The other fields pass through unchecked, so callers can build
    // invalid descriptors.
    RasterDescriptor raster(uint64_t w, uint64_t h, uint64_t stride, uint64_t bits) {
        return RasterDescriptor{48, w, h, stride, bits, pixels_.data()};
    }
    ScreenOptions options(uint64_t size = 64) {
        ScreenOptions o{};
        o.size = size;
        return o;
    }
    // The vector constructor zero-fills these 64 bytes, and CountDropsNeedsNoStartup depends on
    // that. A 4 by 4 raster at 8 bits uses the first 16.
    std::vector<uint8_t> pixels_ = std::vector<uint8_t>(64);
    TempDir dir_;
};

TEST_F(Arguments, ScreenChecksInOrder) {
    RasterDescriptor r = raster(4, 4, 4, 8);
    ScreenOptions o = options();
    const char *dir = dir_.path().c_str();
    // Has to run before the StartedLibrary below exists; the same arguments get past this check
    // once it does.
    EXPECT_EQ(TesseraScreen(dir, &r, &o), TesseraErrInvalidArgument); // not started
    StartedLibrary lib;
    EXPECT_EQ(TesseraScreen(nullptr, &r, &o), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraScreen(dir, nullptr, &o), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraScreen(dir, &r, nullptr), TesseraErrInvalidArgument);
    const std::string file = dir_.file("plain");
    writeFile(file, "x");
    // The path exists but names a regular file, so it is refused as an argument rather than
    // reported as a missing settings file.
    EXPECT_EQ(TesseraScreen(file.c_str(), &r, &o), TesseraErrInvalidArgument);
    // Record sizes come before the descriptor check.
    RasterDescriptor bad = raster(0, 4, 4, 12);
    // Two things are wrong at once: 63 is one below the accepted options size, and bad has zero
    // width and 12 bits. The code returned tells which check ran first.
    ScreenOptions small = options(63);
    EXPECT_EQ(TesseraScreen(dir, &bad, &small), TesseraErrRecordSize);
    // The options are good now and the descriptor is one byte short, so this isolates its own size
    // check, still ahead of the zero width.
    bad.size = 47;
    EXPECT_EQ(TesseraScreen(dir, &bad, &o), TesseraErrRecordSize);
    bad.size = 48;
    EXPECT_EQ(TesseraScreen(dir, &bad, &o), TesseraErrInvalidArgument);
}

TEST_F(Arguments, NameLengthLimit) {
    StartedLibrary lib;
    RasterDescriptor r = raster(4, 4, 4, 8);
    ScreenOptions o = options();
    // A directory name padded with "/./" segments to exactly 1021 and 1022 characters.
    std::string name = dir_.path().string();
    while (name.size() + 2 <= 1021) name += "/.";
    // The loop adds two characters at a time and stops at 1020 or 1021, depending on parity. A
    // 30-character path reaches 1020 and needs this slash; a 31-character path lands on 1021
    // directly.
    if (name.size() < 1021) name += "/";
    ASSERT_EQ(name.size(), 1021u);
    // The directory is empty, so the call still fails; the test only requires that the length is
    // not the reason. One more slash then crosses the limit.
    EXPECT_NE(TesseraScreen(name.c_str(), &r, &o), TesseraErrInvalidArgument);
    name += "/";
    EXPECT_EQ(TesseraScreen(name.c_str(), &r, &o), TesseraErrInvalidArgument);
}

struct DescriptorCase {
    uint64_t width, height, stride, bits;
    bool nullData;
    bool valid;
};

class Descriptors : public Arguments, public ::testing::WithParamInterface<DescriptorCase> {};

TEST_P(Descriptors, CheckedLikeTheInterfaceSays) {
    const DescriptorCase &c = GetParam();
    StartedLibrary lib;
    // Built by hand because raster() cannot produce a null data pointer.
    RasterDescriptor r{48, c.width, c.height, c.stride, c.bits, c.nullData ? nullptr : pixels_.data()};
    ScreenOptions o = options();
    // An empty directory has no config.txt: a valid descriptor reaches the lookup and gets 3.
    EXPECT_EQ(TesseraScreen(dir_.path().c_str(), &r, &o),
              c.valid ? TesseraErrNoSettingsFile : TesseraErrInvalidArgument);
    // Takes its depth from the case, so differing depths never explain the refusal. The stride is
    // exactly two pixels: 2 bytes at 8 bits, 4 at 16. In the 12-bit row the source has the bad
    // depth too.
    RasterDescriptor source{48, 2, 2, 2 * c.bits / 8, c.bits, pixels_.data()};
    if (!c.valid) {
        EXPECT_EQ(TesseraScaleAndScreen(dir_.path().c_str(), &source, &r, &o), TesseraErrInvalidArgument);
    }
}

// Rows sit on both sides of each limit. Width, height and stride may reach 1000000 but not
// 1000001. Eight pixels of 16 bits need 8 * 16 / 8 = 16 bytes of stride, so 16 passes and 15
// fails.
INSTANTIATE_TEST_SUITE_P(Table, Descriptors,
                         ::testing::Values(DescriptorCase{1000000, 1000000, 1000000, 8, false, true},
                                           DescriptorCase{1000001, 1, 1000001, 8, false, false},
                                           DescriptorCase{1, 1000001, 1, 8, false, false},
                                           DescriptorCase{1, 1, 1000001, 8, false, false},
                                           DescriptorCase{8, 1, 16, 16, false, true},
                                           DescriptorCase{8, 1, 15, 16, false, false},
                                           DescriptorCase{4, 4, 4, 12, false, false},
                                           DescriptorCase{4, 4, 8, 16, true, false},
                                           DescriptorCase{0, 4, 4, 8, false, false},
                                           DescriptorCase{4, 0, 4, 8, false, false},
                                           DescriptorCase{4, 4, 0, 8, false, false}));

TEST_F(Arguments, ScaleChecksInOrder) {
    StartedLibrary lib;
    RasterDescriptor s = raster(2, 2, 2, 8);
    RasterDescriptor d = raster(4, 4, 4, 8);
    ScreenOptions o = options();
    const char *dir = dir_.path().c_str();
    EXPECT_EQ(TesseraScaleAndScreen(dir, nullptr, &d, &o), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraScaleAndScreen(dir, &s, nullptr, &o), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraScaleAndScreen(dir, &s, &d, nullptr), TesseraErrInvalidArgument);
    RasterDescriptor badDest = raster(0, 4, 4, 8);
    // The destination also has zero width, so getting the record size code proves that sizes are
    // compared before dimensions here as well.
    badDest.size = 40;
    EXPECT_EQ(TesseraScaleAndScreen(dir, &s, &badDest, &o), TesseraErrRecordSize);
    ScreenOptions small = options(0);
    EXPECT_EQ(TesseraScaleAndScreen(dir, &s, &d, &small), TesseraErrRecordSize);
    // Valid by itself, since 2 pixels of 16 bits fill the 4-byte stride; only the comparison with
    // the 8-bit destination can refuse it.
    RasterDescriptor wide = raster(2, 2, 4, 16);
    EXPECT_EQ(TesseraScaleAndScreen(dir, &wide, &d, &o), TesseraErrInvalidArgument); // bit depths differ
}

TEST_F(Arguments, QueryChecks) {
    ScreenInfo info{};
    const char *dir = dir_.path().c_str();
    EXPECT_EQ(TesseraQueryScreen(dir, 0, &info), TesseraErrInvalidArgument); // not started
    StartedLibrary lib;
    EXPECT_EQ(TesseraQueryScreen(nullptr, 0, &info), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraQueryScreen(dir, 0, nullptr), TesseraErrInvalidArgument);
    // With every argument good, the query gets as far as the empty directory and reports the
    // absent settings file.
    EXPECT_EQ(TesseraQueryScreen(dir, 0, &info), TesseraErrNoSettingsFile);
}

TEST_F(Arguments, CountDropsNeedsNoStartup) {
    uint64_t counts[256] = {};
    RasterDescriptor r = raster(4, 4, 4, 8);
    EXPECT_EQ(TesseraCountDrops(nullptr, counts), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraCountDrops(&r, nullptr), TesseraErrInvalidArgument);
    RasterDescriptor twelve = raster(4, 4, 4, 12);
    EXPECT_EQ(TesseraCountDrops(&twelve, counts), TesseraErrInvalidArgument);
    RasterDescriptor empty = raster(4, 0, 4, 8);
    empty.size = 0; // not checked
    // A non-zero start value shows that the function adds to the caller's counts instead of
    // clearing them: the raster without rows leaves 5, and the next call makes it 5 + 16 = 21.
    counts[0] = 5;
    EXPECT_EQ(TesseraCountDrops(&empty, counts), 0);
    EXPECT_EQ(counts[0], 5u);
    EXPECT_EQ(TesseraCountDrops(&r, counts), 0);
    EXPECT_EQ(counts[0], 21u); // 16 zero pixels added
    // Unlike the raster with no rows, this one has 16 pixels to read, so the null data pointer is
    // refused.
    RasterDescriptor missing{48, 4, 4, 4, 8, nullptr};
    EXPECT_EQ(TesseraCountDrops(&missing, counts), TesseraErrInvalidArgument);
}

TEST(Version, IsTheReleaseNumber) { EXPECT_STREQ(TesseraGetVersion(), "2.6.1.106"); }

} // namespace
} // namespace tessera
