// Calibration data: text tables, raw web tables and TIFF images in both forms and both Photometric
// readings, and the choice of loader per channel after config.txt.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/trace.h"
#include "screenset/calibration.h"
#include "screenset/screenset.h"
#include "screenset_fixture.h"

namespace tessera::testing {
namespace {

const uint8_t *bytesOf(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

std::vector<float> ramp() {
    std::vector<float> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(static_cast<float>(i) / 255.0f);
    return v;
}

// Sets one IFD entry of a little-endian TIFF written by libtiff to `value`.
std::string withTag(std::string tiff, uint16_t tag, uint32_t value) {
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(tiff[at]) | uint8_t(tiff[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t{u16(at)} | uint32_t{u16(at + 2)} << 16; };
    const size_t ifd = u32(4);
    for (size_t e = 0; e < u16(ifd); ++e) {
        const size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) != tag) continue;
        const size_t width = u16(entry + 2) == 3 ? 2 : 4;
        for (size_t b = 0; b < width; ++b)
            tiff[entry + 8 + b] = static_cast<char>((value >> (8 * b)) & 0xff);
        return tiff;
    }
    ADD_FAILURE() << "no tag " << tag;
    return tiff;
}

class CalibrationLoaders : public ::testing::Test {
  protected:
    void SetUp() override {
        settings_.unencryptedCalibrations = true;
        resetScreenset(*record_, "dir/", &settings_, 1);
    }
    void TearDown() override { tracedFree(record_->channels[0].threshold.webTable); }
    const ThresholdPart &part() const { return record_->channels[0].threshold; }
    int32_t web(const std::string &bytes) { return loadWebTable(*record_, 0, bytesOf(bytes), bytes.size()); }
    int32_t tiff(const std::string &bytes, bool webForm) {
        return loadTiffCalibration(*record_, 0, bytesOf(bytes), bytes.size(), webForm);
    }

    LibrarySettings settings_{};
    std::unique_ptr<Screenset> record_ = std::make_unique<Screenset>();
};

TEST_F(CalibrationLoaders, TextTablesReadOneValuePerLineWhateverTheLineEnds) {
    const std::vector<float> values = ramp();
    for (const char *lineEnd : {"\r\n", "\n", "\n\n", "\r\n\r\n", "  trailing words\n"}) {
        ChannelEntry &channel = record_->channels[0];
        std::memset(channel.threshold.calibrationTable, 0, sizeof channel.threshold.calibrationTable);
        const std::string text = textTable(values, lineEnd);
        ASSERT_EQ(loadTextTable(channel, bytesOf(text), text.size()), TesseraOk) << lineEnd;
        EXPECT_EQ(part().calibrationKind, CalibrationKindTable);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(part().calibrationTable[i], values[i]) << i;
    }
    const std::string shortTable = textTable(std::vector<float>(255, 0.5f));
    record_->channels[1].threshold.calibrationTable[0] = 7.0f;
    EXPECT_EQ(loadTextTable(record_->channels[1], bytesOf(shortTable), shortTable.size()), TesseraErrBadCalibration);
    EXPECT_EQ(record_->channels[1].threshold.calibrationTable[0], 7.0f); // nothing written
    EXPECT_EQ(record_->channels[1].threshold.calibrationKind, CalibrationKindNone);
    const std::string word = textTable(ramp()) + "x";
    EXPECT_EQ(loadTextTable(record_->channels[1], bytesOf("x\n" + word), word.size() + 2), TesseraErrBadCalibration);
}

TEST_F(CalibrationLoaders, RawWebTablesScaleEachRowAndStayWithinTheScale) {
    std::vector<std::vector<float>> rows(3, ramp());
    rows[1][10] = 2.0f;  // above 1: kept at calibrationScale
    rows[1][11] = -0.5f; // below 0: kept at 0
    rows[2][12] = 0.5f;  // 511.5 rounds up
    ASSERT_EQ(web(rawWebTable(rows)), TesseraOk);
    EXPECT_EQ(part().calibrationKind, CalibrationKindWeb);
    ASSERT_EQ(part().webRowCount, 3);
    for (int k = 0; k < 256; k += 51)
        EXPECT_EQ(part().webTable[k], static_cast<uint16_t>(1023.0f * (k / 255.0f) + 0.5));
    EXPECT_EQ(part().webTable[256 + 10], 1023);
    EXPECT_EQ(part().webTable[256 + 11], 0);
    EXPECT_EQ(part().webTable[512 + 12], 512);
    EXPECT_EQ(part().webTable[512 + 255], 1023);

    EXPECT_EQ(web(rawWebTable(rows) + "x"), TesseraErrBadCalibration);
    EXPECT_EQ(part().webRowCount, 3);
}

TEST_F(CalibrationLoaders, TiffTablesReadSamplesAsStoredOrInverted) {
    auto sample = [](uint32_t, uint32_t c) { return static_cast<uint16_t>(c == 0 ? 0 : c == 255 ? 65535 : 257 * c); };
    ASSERT_EQ(tiff(tiffImage(256, 1, 16, 1, sample), false), TesseraOk);
    EXPECT_EQ(part().calibrationKind, CalibrationKindTable);
    EXPECT_EQ(part().calibrationTable[0], 1.0f);
    EXPECT_EQ(part().calibrationTable[255], 0.0f);
    ASSERT_EQ(tiff(tiffImage(256, 1, 16, 0, sample), false), TesseraOk);
    EXPECT_EQ(part().calibrationTable[0], 0.0f);
    EXPECT_EQ(part().calibrationTable[128], 128 * 257 / 65535.0f);
    EXPECT_EQ(part().calibrationTable[255], 1.0f);
}

TEST_F(CalibrationLoaders, TiffWebsGiveOneRowPerImageRow) {
    ASSERT_EQ(tiff(tiffImage(256, 4, 16, 0, [](uint32_t, uint32_t) { return 65535; }), true), TesseraOk);
    EXPECT_EQ(part().calibrationKind, CalibrationKindWeb);
    ASSERT_EQ(part().webRowCount, 4);
    for (int i = 0; i < 4 * 256; ++i)
        ASSERT_EQ(part().webTable[i], 1023);
    ASSERT_EQ(tiff(tiffImage(256, 2, 16, 1, [](uint32_t r, uint32_t) { return r ? 65535 : 32768; }), true), TesseraOk);
    EXPECT_EQ(part().webTable[0], 511); // (65535 - 32768) x 1023 / 65535 = 511.49
    EXPECT_EQ(part().webTable[256], 0);
}

TEST_F(CalibrationLoaders, TiffsOfAnotherShapeAreRefused) {
    auto flat = [](uint32_t, uint32_t) { return 100; };
    const std::string good = tiffImage(256, 1, 16, 0, flat);
    EXPECT_EQ(tiff(tiffImage(256, 1, 8, 0, flat), false), TesseraErrReadFailed);
    EXPECT_EQ(tiff(withTag(good, 277, 2), false), TesseraErrReadFailed); // SamplesPerPixel
    EXPECT_EQ(tiff(withTag(good, 284, 2), false), TesseraErrReadFailed); // PlanarConfig
    EXPECT_EQ(tiff(tiffImage(255, 1, 16, 0, flat), false), TesseraErrBadCalibration);
    EXPECT_EQ(tiff(tiffImage(256, 2, 16, 0, flat), false), TesseraErrBadCalibration);
    // A web without rows: recent libtiff refuses to open it (4), the loader refuses it otherwise (16).
    const int32_t noRows = tiff(withTag(good, 257, 0), true);
    EXPECT_TRUE(noRows == TesseraErrOpenFailed || noRows == TesseraErrBadCalibration) << noRows;
    EXPECT_EQ(tiff("not an image at all", false), TesseraErrOpenFailed);
    EXPECT_EQ(part().calibrationKind, CalibrationKindNone);
    EXPECT_EQ(part().webTable, nullptr);
}

class CalibrationFiles : public ScreensetTest {};

TEST_F(CalibrationFiles, EachChannelLoadsTheFileItsMethodAllows) {
    dir_.write("lin.txt", textTable(ramp()));
    dir_.write("web.bin", rawWebTable({ramp(), ramp()}));
    Screenset *s = nullptr;
    ASSERT_EQ(load("maxChannel = 2\ncalibrationMethod = 'Web'\n[0]\nlinData = 'lin.txt'\nwebData = 'web.bin'\n"
                   "[1]\nlinData = 'lin.txt'\n",
                   &s),
              TesseraOk);
    EXPECT_EQ(openCount(dir_.file("lin.txt")), 0);
    EXPECT_EQ(s->channels[0].threshold.calibrationKind, CalibrationKindWeb);
    EXPECT_EQ(s->channels[0].threshold.webRowCount, 2);
    EXPECT_EQ(s->channels[1].threshold.calibrationKind, CalibrationKindNone);
    giveBackLocked(s);
    unloadLocked(s);

    ASSERT_EQ(load("calibrationMethod = 'Mixed'\n[0]\nlinData = 'lin.txt'\n[3]\nwebData = 'web.bin'\n", &s), TesseraOk);
    EXPECT_EQ(s->channels[0].threshold.calibrationKind, CalibrationKindTable);
    EXPECT_EQ(s->channels[0].threshold.calibrationTable[255], 1.0f);
    EXPECT_EQ(s->channels[3].threshold.calibrationKind, CalibrationKindWeb);
    giveBackLocked(s);
}

TEST_F(CalibrationFiles, FailuresEndTheLoad) {
    dir_.write("lin.txt", textTable(ramp()));
    dir_.write("short.txt", textTable(std::vector<float>(255, 0.5f)));
    Screenset *s = nullptr;
    EXPECT_EQ(load("calibrationMethod = 'Table'\n[0]\nlinData = 'missing.txt'\n", &s), TesseraErrNoCalibrationFile);
    EXPECT_EQ(load("calibrationMethod = 'Table'\n[0]\nlinData = 'short.txt'\n", &s), TesseraErrBadCalibration);
    // With TIFF calibration a text table does not open as an image.
    EXPECT_EQ(load("calibrationMethod = 'Table'\ntiffCalibration = true\n[0]\nlinData = 'lin.txt'\n", &s),
              TesseraErrOpenFailed);
    // A failing channel stops the later ones.
    EXPECT_EQ(load("calibrationMethod = 'Table'\n[0]\nlinData = 'short.txt'\n[1]\nlinData = 'lin.txt'\n", &s),
              TesseraErrBadCalibration);
    EXPECT_EQ(openCount(dir_.file("lin.txt")), 1);
}

} // namespace
} // namespace tessera::testing
