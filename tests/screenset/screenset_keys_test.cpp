// The configuration keys of config.txt: kinds, scopes, ranges and effects, table headers and the
// end-of-file check of threshold channels.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "frame/context.h"
#include "screenset/screenset.h"
#include "screenset/screenset_keys.h"
#include "screenset_fixture.h"

namespace tessera::testing {
namespace {

// Runs config text through the key handler and inspects the record it fills, with no registry and
// no config file on disk. Each apply call first resets the one shared record, so nothing carries
// over between calls, and then feeds the text to the settings parser, which hands over items in
// order. The order of lines therefore matters: a key acts under the table, maxChannel and
// calibrationMethod that earlier lines have set. The end of the text triggers a last check of the
// threshold channels. Refusals are judged by their code and by a byte snapshot of the record.
class ScreensetKeys : public ::testing::Test {
  protected:
    // "dir/" becomes the front part of stored file paths, as the calibration test shows.
    int32_t apply(const std::string &text) { return applyConfig(*record_, "dir/", text, &settings_); }
    const ChannelEntry &channel(int c) const { return record_->channels[c]; }

    LibrarySettings settings_{};
    std::unique_ptr<Screenset> record_ = std::make_unique<Screenset>();
};

// Keys placed before any table are copied into channels 0 to maxChannel at the moment they are
// read.
TEST_F(ScreensetKeys, KeysBeforeAnyTableReachChannelsUpToTheMaxChannelInForce) {
    ASSERT_EQ(apply("maxDrops = 2\n"), TesseraOk);
    EXPECT_EQ(channel(0).maxDrops, 2);
    EXPECT_EQ(channel(255).maxDrops, 2);

    // maxDrops lands in channels 0 to 3. Raising maxChannel to 200 afterwards does not spread it
    // to channel 4, which keeps its defaults.
    ASSERT_EQ(apply("maxChannel = 3\nmaxDrops = 2\nscreenType = 'Quantize'\nmaxChannel = 200\n"), TesseraOk);
    EXPECT_EQ(channel(3).maxDrops, 2);
    EXPECT_EQ(channel(3).screenType, ScreenTypeQuantize);
    EXPECT_EQ(channel(4).maxDrops, 0);
    EXPECT_EQ(channel(4).screenType, ScreenTypeNone);
    EXPECT_EQ(record_->maxChannel, 200u);
}

// A header selects the target of the keys below it, until the next header. [all] reaches channel
// 4, which has no table of its own, and "[5 extra]" is read as channel 5, the words after the
// number being ignored.
TEST_F(ScreensetKeys, TablesAddressOneChannelOrAll) {
    ASSERT_EQ(apply("maxChannel = 5\n[2]\nmaxDrops = 4\n[all]\nscreenProportion = 0.5\n[5 extra]\nmaxDrops = 1\n"),
              TesseraOk);
    EXPECT_EQ(channel(2).maxDrops, 4);
    EXPECT_EQ(channel(1).maxDrops, 0);
    EXPECT_EQ(channel(5).maxDrops, 1);
    EXPECT_FLOAT_EQ(channel(4).threshold.screenProportion, 0.5f);
    EXPECT_EQ(record_->currentChannel, 5);
}

// One or more config lines, the last of them the refused one, and the code it must give.
struct RefusedCase {
    const char *config;
    int32_t code;
};

class RefusedKeys : public ScreensetKeys, public ::testing::WithParamInterface<RefusedCase> {};

// The last line is the refused one; it must leave the record as the lines before it left it.
TEST_P(RefusedKeys, FailWithTheirCodeAndWriteNothing) {
    const std::string config = GetParam().config;
    // The search starts at size - 2 to step over the final newline. For "maxChannel = 2\n[3]\n",
    // 19 characters long, it finds the newline at 14, so the lines before are the first 15
    // characters. A single line gives npos and an empty text.
    const size_t lastLine = config.rfind('\n', config.size() - 2);
    const std::string before = lastLine == std::string::npos ? "" : config.substr(0, lastLine + 1);
    ASSERT_EQ(apply(before), TesseraOk);
    const std::string expected = snapshot(*record_);
    // apply resets the record and replays the earlier lines as well, so both snapshots start from
    // the same state and differ only if the refused line wrote something.
    EXPECT_EQ(apply(config), GetParam().code) << config;
    EXPECT_EQ(snapshot(*record_), expected) << config;
}

// Values of the wrong kind, with no conversion between kinds: screenProportion refuses the integer
// 1 and maxDrops refuses 3.0. The file keys of a channel stand under [0] because they are refused
// outside a table anyway, which would hide the kind check.
INSTANTIATE_TEST_SUITE_P(
    Kinds, RefusedKeys,
    ::testing::Values(RefusedCase{"nozzlesInXDim = 1\n", 7}, RefusedCase{"screenInXDim = 'true'\n", 7},
                      RefusedCase{"tileCalibration = 1.0\n", 7}, RefusedCase{"imageFiltering = 0\n", 7},
                      RefusedCase{"decoherenceLimit = 1.5\n", 7}, RefusedCase{"black100 = 1\n", 7},
                      RefusedCase{"serpentine = 1\n", 7}, RefusedCase{"maxChannel = 3.0\n", 7},
                      RefusedCase{"calibrationMethod = 1\n", 7}, RefusedCase{"screenProportion = 1\n", 7},
                      RefusedCase{"detailScale = 2\n", 7}, RefusedCase{"screenType = 3\n", 7},
                      RefusedCase{"maxDrops = 3.0\n", 7}, RefusedCase{"[0]\nbinfile = 1\n", 7},
                      RefusedCase{"dropFile = true\n", 7}, RefusedCase{"outputDropTable = 1\n", 7},
                      RefusedCase{"dropLevels = [0, 1]\n", 7}, RefusedCase{"tiffCalibration = 'yes'\n", 7},
                      RefusedCase{"[0]\nlinData = 1\n", 7}, RefusedCase{"[0]\nwebData = [1]\n", 7}));

// Right kind, wrong value or place. maxChannel refuses 0 and 256, names are case-sensitive,
// dropLevels needs pairs, a table may not exceed maxChannel, and binfile, linData and webData need
// a table. An unknown key gets its own code, 9, and "MaxChannel" counts as unknown.
INSTANTIATE_TEST_SUITE_P(
    Values, RefusedKeys,
    ::testing::Values(RefusedCase{"maxChannel = 0\n", 7}, RefusedCase{"maxChannel = 256\n", 7},
                      RefusedCase{"maxChannel = -1\n", 7}, RefusedCase{"calibrationMethod = 'web'\n", 7},
                      RefusedCase{"screenType = 'vitra'\n", 7}, RefusedCase{"dropLevels = [0.0, 0.5, 0.5]\n", 7},
                      RefusedCase{"maxChannel = 2\n[3]\n", 7}, RefusedCase{"[x]\n", 7}, RefusedCase{"[-1]\n", 7},
                      RefusedCase{"binfile = 'cell.txt'\n", 7}, RefusedCase{"linData = 'lin.txt'\n", 7},
                      RefusedCase{"webData = 'web.bin'\n", 7}, RefusedCase{"MaxChannel = 3\n", 9},
                      RefusedCase{"[0]\nunknown = 1\n", 9}));

TEST_F(ScreensetKeys, ValuesTakeTheirStoredForm) {
    ASSERT_EQ(apply("decoherenceLimit = 300\ndetailScale = 2.5\nscreenProportion = 0.1\n"
                    "dropLevels = [0.0, 0.25, 0.25, 1.0]\nfailedNozzles = [3, 7, 9]\n"),
              TesseraOk);
    // Stored in a signed 8-bit form without a range check: 300 - 256 = 44, and below 200 - 256 =
    // -56.
    EXPECT_EQ(record_->decoherenceLimit, 44);
    EXPECT_TRUE(record_->detailEnhance);
    EXPECT_EQ(record_->detailScale, 2.5f);
    EXPECT_EQ(channel(7).threshold.screenProportion, 0.1f);
    // Four values make two low/high pairs, 0.0 to 0.25 and 0.25 to 1.0; index 1 is the second
    // pair.
    EXPECT_EQ(channel(7).threshold.dropLevelCount, 2);
    EXPECT_EQ(channel(7).threshold.dropLevelLow[1], 0.25f);
    EXPECT_EQ(channel(7).threshold.dropLevelHigh[1], 1.0f);
    EXPECT_EQ(channel(7).threshold.failedNozzleCount, 3u);
    EXPECT_EQ(channel(7).threshold.failedNozzles[2], 9);

    // detailScale also takes a bool: true turns the enhancement on at scale 1.0. A single integer
    // for failedNozzles is accepted but adds no nozzle.
    ASSERT_EQ(apply("decoherenceLimit = 200\ndetailScale = true\nfailedNozzles = 5\n"), TesseraOk);
    EXPECT_EQ(record_->decoherenceLimit, -56);
    EXPECT_TRUE(record_->detailEnhance);
    EXPECT_EQ(record_->detailScale, 1.0f);
    EXPECT_EQ(channel(0).threshold.failedNozzleCount, 0u);

    // Listed in the order of their stored values, which run from 1 to 7.
    const char *types[] = {"Hybra", "Varian", "Vitra", "Corla", "Quantize", "Sorrel", "Userset"};
    for (int t = 0; t < 7; ++t) {
        // The maxDrops and dropLevels lines satisfy the end-of-text check: 0 drops need one range,
        // and [0.0, 1.0] is one. Without them the threshold types would be refused.
        ASSERT_EQ(apply(std::string("maxChannel = 1\n[1]\nscreenType = '") + types[t] +
                        "'\nmaxDrops = 0\n"
                        "dropLevels = [0.0, 1.0]\n"),
                  TesseraOk);
        EXPECT_EQ(channel(1).screenType, t + 1);
    }
    // Here the position in the list is the stored value itself, starting at 0.
    const char *methods[] = {"None", "Table", "Web", "Mixed"};
    for (uint32_t m = 0; m < 4; ++m) {
        ASSERT_EQ(apply(std::string("calibrationMethod = '") + methods[m] + "'\n"), TesseraOk);
        EXPECT_EQ(record_->calibrationMethod, m);
    }
}

// A calibration key that the method does not cover is accepted and ignored, so the parse still
// succeeds and the source stays 0. A source of 1 means linData was taken, 2 webData.
TEST_F(ScreensetKeys, CalibrationFilesAreHonouredOnlyUnderTheirMethod) {
    ASSERT_EQ(apply("calibrationMethod = 'None'\n[0]\nlinData = 'lin.txt'\nwebData = 'web.bin'\n"), TesseraOk);
    EXPECT_EQ(channel(0).calibrationSource, 0u);
    ASSERT_EQ(apply("calibrationMethod = 'Web'\n[0]\nlinData = 'lin.txt'\n"), TesseraOk);
    EXPECT_EQ(channel(0).calibrationSource, 0u);
    ASSERT_EQ(apply("calibrationMethod = 'Table'\n[0]\nwebData = 'web.bin'\nlinData = 'lin.txt'\n"), TesseraOk);
    EXPECT_EQ(channel(0).calibrationSource, 1u);
    EXPECT_STREQ(channel(0).calibrationPath, "dir/lin.txt");
    // Under 'Mixed' both keys count and the later one replaces the earlier, so channel 0 ends with
    // the web file. Channel 1 names just a table and keeps source 1.
    ASSERT_EQ(apply("calibrationMethod = 'Mixed'\n[0]\nlinData = 'lin.txt'\nwebData = 'web.bin'\n[1]\n"
                    "linData = 'lin1.txt'\n"),
              TesseraOk);
    EXPECT_EQ(channel(0).calibrationSource, 2u);
    EXPECT_STREQ(channel(0).calibrationPath, "dir/web.bin");
    EXPECT_EQ(channel(1).calibrationSource, 1u);
}

// The number of ranges must be maxDrops + 1, counting level 0: maxDrops = 3 needs eight values,
// and six make only three ranges.
TEST_F(ScreensetKeys, ThresholdChannelsNeedOneDropLevelRangePerLevel) {
    EXPECT_EQ(apply("[all]\nscreenType = 'Vitra'\nmaxDrops = 3\n"
                    "dropLevels = [0.0, 0.1, 0.1, 0.4, 0.4, 0.7, 0.7, 1.0]\n"),
              TesseraOk);
    EXPECT_EQ(apply("[all]\nscreenType = 'Vitra'\nmaxDrops = 3\ndropLevels = [0.0, 0.1, 0.1, 0.4, 0.4, 1.0]\n"),
              TesseraErrBadSetting);
    // Channel 4 lies above maxChannel and is never checked; channel 3 is.
    EXPECT_EQ(apply("[4]\nscreenType = 'Corla'\nmaxChannel = 3\n"), TesseraOk);
    // Channel 3 has no dropLevels at all, while even maxDrops = 0 needs one range.
    EXPECT_EQ(apply("maxChannel = 3\n[3]\nscreenType = 'Sorrel'\n"), TesseraErrBadSetting);
    // Plane and unset channels are not checked.
    EXPECT_EQ(apply("[0]\nscreenType = 'Hybra'\nmaxDrops = 3\n"), TesseraOk);
    // maxDrops + 1 without overflow at the top of the range.
    EXPECT_EQ(apply("screenType = 'Userset'\nmaxDrops = 2147483647\ndropLevels = [0.0, 1.0]\n"), TesseraErrBadSetting);
}

} // namespace
} // namespace tessera::testing
