// Plane bin files: header values with their defaults, the tone curve, the inflated planes, and the
// shapes and blocks that are refused.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "screenset/data_files.h"
#include "screenset/screenset.h"
#include "support/screenset_builder.h"

namespace tessera::testing {
namespace {

int32_t parse(ChannelEntry &channel, const std::string &file) {
    return parsePlaneBinFile(channel, file.c_str(), file.size());
}

class PlaneBinFile : public ::testing::Test {
  protected:
    void SetUp() override { channel_->maxDrops = 1; }
    std::unique_ptr<ChannelEntry> channel_ = std::make_unique<ChannelEntry>();
};

TEST_F(PlaneBinFile, FillsThePlanePartFromHeaderAndBlocks) {
    PlaneBinShape shape;
    shape.width = 4;
    shape.stride = 6;
    shape.height = 3;
    shape.droplets = {0.3, 1.7};
    shape.extraHeader = "SwitchOverTile = 40\r\nGapTune = 0.8\r\nGapTune2 = -1\r\nGapTune3 = 0.5\r\n"
                       "PairsAllowed = 0.25\r\n";
    shape.level = [](int k, int i) { return static_cast<uint8_t>((k + i) % 3); };
    channel_->maxDrops = 2;
    ASSERT_EQ(parse(*channel_, planeBinFile(shape)), TesseraOk);

    const PlanePart &p = channel_->plane;
    EXPECT_EQ(p.tileWidth, 4);
    EXPECT_EQ(p.tileHeight, 3);
    EXPECT_EQ(p.dropletSize[0], 0.3);
    EXPECT_EQ(p.dropletSize[1], 1.0); // limited to 1.0
    EXPECT_EQ(p.dropThreshold[0], 0.15);
    EXPECT_EQ(p.dropThreshold[1], (0.3 + 1.0) / 2);
    EXPECT_EQ(p.dropThreshold[2], 0.5);
    EXPECT_EQ(p.dropThreshold[3], 0.0);
    EXPECT_EQ(p.switchOverTile, 40);
    EXPECT_EQ(p.gapTune[0], 0.8);
    EXPECT_EQ(p.gapTune[1], 0.8); // negative: keeps the GapTune value
    EXPECT_EQ(p.gapTune[2], 0.5);
    EXPECT_EQ(p.pairsAllowed, 0.25);
    EXPECT_EQ(p.twoAwayAllowed, 0.0);
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(p.toneCurve[i], kDefaultToneCurve[i]);
    // The rows the engines read (3 of the file's 4 rows of 6 bytes, 4 bytes of each) lie by tile row,
    // then by input value.
    ASSERT_NE(p.levelPlaneBlock, nullptr);
    EXPECT_EQ(p.tileStride, 256 * 4);
    for (int k = 0; k < 256; ++k) {
        EXPECT_EQ(p.levelPlanes[k], p.levelPlaneBlock + 4 * k);
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 4; ++c) {
                const int expected = k == 0 ? 0 : (k + 6 * r + c) % 3;
                ASSERT_EQ(p.levelPlanes[k][r * p.tileStride + c], expected) << k << " " << r << " " << c;
            }
        }
    }
    tracedFree(p.levelPlaneBlock);
}

TEST_F(PlaneBinFile, DefaultsAndTheCurveBlock) {
    PlaneBinShape shape;
    for (int i = 0; i < 256; ++i)
        shape.curve.push_back(i / 255.0);
    ASSERT_EQ(parse(*channel_, planeBinFile(shape)), TesseraOk);
    const PlanePart &p = channel_->plane;
    EXPECT_EQ(p.switchOverTile, 16);
    EXPECT_EQ(p.gapTune[0], 1.0);
    EXPECT_EQ(p.gapTune[2], 1.0);
    EXPECT_EQ(p.toneCurve[0], 0.0);
    EXPECT_EQ(p.toneCurve[128], 128 / 255.0);
    EXPECT_EQ(p.toneCurve[255], 1.0);
    tracedFree(p.levelPlaneBlock);
}

TEST_F(PlaneBinFile, DropletCountMustEqualMaxDrops) {
    PlaneBinShape shape;
    shape.droplets = {0.2, 0.4};
    EXPECT_EQ(parse(*channel_, planeBinFile(shape)), TesseraErrBadThresholdFile);
    channel_->maxDrops = 0; // maxDrops given after binfile
    shape.droplets = {};
    EXPECT_EQ(parse(*channel_, planeBinFile(shape)), TesseraErrBadThresholdFile);
    shape.droplets = {0.2, -0.4, 0.6}; // a negative value ends the list
    channel_->maxDrops = 1;
    std::string file = planeBinFile(shape);
    EXPECT_EQ(parse(*channel_, file), TesseraOk);
    tracedFree(channel_->plane.levelPlaneBlock);
}

struct ShapeCase {
    int width, stride, height;
};

class RefusedShapes : public PlaneBinFile, public ::testing::WithParamInterface<ShapeCase> {};

// Shapes under which an engine would read outside a plane, or beyond the 1024 limit.
TEST_P(RefusedShapes, AreRefused) {
    PlaneBinShape shape;
    shape.width = GetParam().width;
    shape.stride = GetParam().stride;
    shape.height = GetParam().height;
    const std::string file = planeBinHeader(shape) + "CompressMethod = 1\r\n";
    EXPECT_EQ(parse(*channel_, file), TesseraErrBadThresholdFile);
    EXPECT_EQ(channel_->plane.levelPlaneBlock, nullptr);
}

INSTANTIATE_TEST_SUITE_P(PlaneBinFile, RefusedShapes,
                         ::testing::Values(ShapeCase{1025, 1025, 4}, ShapeCase{4, 1025, 4}, ShapeCase{4, 4, 1025},
                                           ShapeCase{0, 4, 4}, ShapeCase{4, 0, 4}, ShapeCase{4, 4, 0},
                                           ShapeCase{4, 3, 4}, ShapeCase{4, 4, 5}, ShapeCase{-4, 4, 4}));

TEST_F(PlaneBinFile, MissingShapeLabelsAreRefused) {
    EXPECT_EQ(parse(*channel_, "Stride = 4\r\nHeight = 4\r\nDroplet1 = 0.5\r\n"), TesseraErrBadThresholdFile);
    EXPECT_EQ(parse(*channel_, "Width = 4\r\nHeight = 4\r\nDroplet1 = 0.5\r\n"), TesseraErrBadThresholdFile);
}

// Breaks one block of an otherwise valid file: the second, so the search from the first block's end
// is exercised too.
class RefusedBlocks : public PlaneBinFile {
  protected:
    std::string withSecondBlock(const std::string &block) {
        const std::string plane(16, '\1');
        std::string file = planeBinHeader(PlaneBinShape{}) + planeBlock(plane) + block;
        for (int k = 3; k < 256; ++k)
            file += planeBlock(plane);
        return file;
    }
};

TEST_F(RefusedBlocks, EveryMalformedBlockIsRefused) {
    const std::string plane(16, '\2');
    const std::string data = zlibCompress(plane);
    const std::string good = planeBlock(plane);
    ASSERT_EQ(parse(*channel_, withSecondBlock(good)), TesseraOk);
    tracedFree(channel_->plane.levelPlaneBlock);
    channel_->plane.levelPlaneBlock = nullptr;

    const std::string head = "CompressMethod = 1\r\nUncompressedBytes = 16\r\n";
    const std::string cases[] = {
        planeBlock(plane, 2),
        "CompressMethod = 1\r\nUncompressedBytes = 12\r\nCompressedBytes = " + std::to_string(data.size()) + "\r\n" +
            data,
        planeBlock(std::string(12, '\2')),
        head + "CompressedBytes = -1\r\n" + data,
        head + "CompressedBytes = " + std::to_string(data.size() - 3) + "\r\n" + data,
        head + "CompressedBytes = " + std::to_string(data.size()) + "\r\n" + "\xff" + data.substr(1),
    };
    for (const std::string &block : cases) {
        EXPECT_EQ(parse(*channel_, withSecondBlock(block)), TesseraErrBadThresholdFile) << block.substr(0, 60);
        EXPECT_EQ(channel_->plane.levelPlaneBlock, nullptr);
    }
    // Labels are searched from the end of the previous block, so a missing one shows in the last block;
    // so do a count past the end of the file and a file that stops after 254 blocks.
    std::string file = planeBinHeader(PlaneBinShape{});
    for (int k = 1; k < 255; ++k)
        file += planeBlock(plane);
    EXPECT_EQ(parse(*channel_, file), TesseraErrBadThresholdFile);
    EXPECT_EQ(parse(*channel_, file + head + "CompressedBytes = " + std::to_string(data.size() + 1) + "\r\n" + data),
              TesseraErrBadThresholdFile);
    EXPECT_EQ(parse(*channel_, file + "UncompressedBytes = 16\r\nCompressedBytes = " + std::to_string(data.size()) +
                                   "\r\n" + data),
              TesseraErrBadThresholdFile);
    EXPECT_EQ(parse(*channel_, file + head + "CompressedBytes = " + std::to_string(data.size()) + "\r\n" + data),
              TesseraOk);
    tracedFree(channel_->plane.levelPlaneBlock);
}

} // namespace
} // namespace tessera::testing
