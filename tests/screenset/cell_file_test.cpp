// Text cell files: header values, data lines and the scaling of thresholds to 0..1023.
#include <gtest/gtest.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "screenset/data_files.h"
#include "screenset/screenset.h"
#include "support/screenset_builder.h"

namespace tessera::testing {
namespace {

// Feeds the text of cell files to parseCellFile and checks the cell size and thresholds it stores
// in a channel. The cellFile helper builds regular files, while tests on loose or impossible
// layouts write the text by hand. Every test has one fresh channel that its parses share in turn,
// and TearDown frees the threshold array it ends with.
class CellFile : public ::testing::Test {
  protected:
    void TearDown() override { tracedFree(channel_->threshold.thresholds); }
    int32_t parse(const std::string &text) { return parseCellFile(*channel_, text.c_str(), text.size()); }
    // Valid only after a parse that succeeded, since the pointer is null after a refusal.
    std::vector<uint16_t> thresholds() const {
        const ThresholdPart &t = channel_->threshold;
        return std::vector<uint16_t>(t.thresholds, t.thresholds + t.cellWidth * t.cellHeight);
    }
    std::unique_ptr<ChannelEntry> channel_ = std::make_unique<ChannelEntry>();
};

std::vector<int> count(int n) {
    std::vector<int> v(static_cast<size_t>(n));
    std::iota(v.begin(), v.end(), 0);
    return v;
}

TEST_F(CellFile, ScalesValuesByTheDataRange) {
    std::vector<uint16_t> expected;
    // The divisor is the range less one, so that the highest value lands on 1023. Value 1 gives
    // 68.2 + 0.5, cut to 68.
    for (int v = 0; v < 16; ++v)
        expected.push_back(static_cast<uint16_t>(v * 1023.0 / 15 + 0.5));
    ASSERT_EQ(expected[1], 68);
    ASSERT_EQ(expected[15], 1023);
    // Range 16, range 0 and no range line scale alike.
    for (int range : {16, 0, -1}) {
        ASSERT_EQ(parse(cellFile(4, 4, range, count(16), 4)), TesseraOk) << range;
        EXPECT_EQ(channel_->threshold.cellWidth, 4);
        EXPECT_EQ(channel_->threshold.cellHeight, 4);
        EXPECT_EQ(thresholds(), expected) << range;
    }
}

TEST_F(CellFile, ValuesBeyondTheRangeStayAt1023) {
    // With range 16 the value 15 is already 1023; 40 would scale to 2728 and is held at the top.
    ASSERT_EQ(parse(cellFile(2, 1, 16, {15, 40}, 2)), TesseraOk);
    EXPECT_EQ(thresholds(), (std::vector<uint16_t>{1023, 1023}));
    // Here the range less one is 0, which cannot serve as a divisor; the value still has to end at
    // 1023.
    ASSERT_EQ(parse(cellFile(1, 1, 1, {7}, 1)), TesseraOk); // a range of one value
    EXPECT_EQ(thresholds(), (std::vector<uint16_t>{1023}));
}

TEST_F(CellFile, OnlyLinesOfDigitsAndSpacesCarryValues) {
    // Mixes all three line ends. An opening brace before the values is skipped, but a line with a
    // closing brace or a percent sign gives none, so the last value comes from the lone 3.
    const std::string text = "%%CellWidth: 2\r%%CellHeight: 2\r\n%%DataRange: 4\n"
                             "{ 0 1\r\n  { 2\r"
                             "3 4 5 }\n" // ignored whole because of the brace
                             "% 9\n"
                             "3\n}\n";
    ASSERT_EQ(parse(text), TesseraOk);
    // Range 4 makes each step 1023 / 3 = 341.
    EXPECT_EQ(thresholds(), (std::vector<uint16_t>{0, 341, 682, 1023}));
}

TEST_F(CellFile, RefusesCellsItCannotShapeOrFill) {
    // A width or height of -1 leaves out that header line. In the last case 65536 x 65536 is 2^32,
    // which is 0 in 32 bits, so the product must not be trusted at that width.
    const std::string cases[] = {
        cellFile(4, 4, 16, count(17), 4),  // one value too many
        cellFile(4, 4, 16, count(15), 4),  // one value short
        cellFile(-1, 4, 16, count(16), 4), // no width
        cellFile(4, -1, 16, count(16), 4), // no height
        cellFile(0, 4, 16, {}, 4),
        "%%CellWidth: -2\n%%CellHeight: 2\n0 1 2 3\n",
        "%%CellWidth: 65536\n%%CellHeight: 65536\n0 1 2 3\n", // far more values than the text can hold
    };
    for (const std::string &text : cases) {
        EXPECT_EQ(parse(text), TesseraErrBadThresholdFile) << text.substr(0, 60);
        // A refusal must leave no array behind in the channel, which the next case uses again.
        EXPECT_EQ(channel_->threshold.thresholds, nullptr);
    }
}

} // namespace
} // namespace tessera::testing
