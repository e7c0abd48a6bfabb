// Calibration data: text tables, raw web tables and TIFF images in both forms and both Photometric
// readings, and the choice of loader per channel after config.txt.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstring>
#include <limits>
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

// Tests calibration loading at two levels. CalibrationLoaders hands bytes in memory straight to
// one loader and inspects channel 0 of a freshly reset record, while CalibrationFiles writes files
// and a configuration and loads the whole screenset, so that the choice of file and the order of
// channels count too. Within a loader test later loads go into the same record, so checks on what
// a refusal leaves behind depend on the loads before it. The last test follows odd table values
// all the way to printed levels.
const uint8_t *bytesOf(const std::string &s) { return reinterpret_cast<const uint8_t *>(s.data()); }

// The identity curve: entry i holds i / 255, so entry 51 is 0.2 and entry 255 exactly 1.
std::vector<float> ramp() {
    std::vector<float> v;
    for (int i = 0; i < 256; ++i)
        v.push_back(static_cast<float>(i) / 255.0f);
    return v;
}

// Sets one IFD entry of a little-endian TIFF written by libtiff to `value`.
std::string withTag(std::string tiff, uint16_t tag, uint32_t value) {
    // Each byte goes through uint8_t because char may be signed; a byte such as 0xC8 would
    // otherwise widen to a negative number and spoil the upper bits.
    auto u16 = [&](size_t at) { return static_cast<uint16_t>(uint8_t(tiff[at]) | uint8_t(tiff[at + 1]) << 8); };
    auto u32 = [&](size_t at) { return uint32_t{u16(at)} | uint32_t{u16(at + 2)} << 16; };
    // Bytes 4 to 7 of a TIFF header hold the offset of the first directory.
    const size_t ifd = u32(4);
    for (size_t e = 0; e < u16(ifd); ++e) {
        // A directory opens with a 2-byte count, then come entries of 12 bytes each: entry 3
        // starts 2 + 36 = 38 bytes in.
        const size_t entry = ifd + 2 + 12 * e;
        if (u16(entry) != tag) continue;
        // An entry holds the tag, the type at byte 2, the count at 4 and the value at 8. Type 3 is
        // a 2-byte number; anything else is written as 4 bytes, so this suits only tags with a
        // single 2-byte or 4-byte value held in the entry.
        const size_t width = u16(entry + 2) == 3 ? 2 : 4;
        for (size_t b = 0; b < width; ++b)
            tiff[entry + 8 + b] = static_cast<char>((value >> (8 * b)) & 0xff);
        return tiff;
    }
    // Marks the test as failed but does not end it; the caller gets the image back unchanged.
    ADD_FAILURE() << "no tag " << tag;
    return tiff;
}

class CalibrationLoaders : public ::testing::Test {
  protected:
    // The setting is made before the reset, which receives the address of settings_.
    void SetUp() override {
        settings_.unencryptedCalibrations = true;
        resetScreenset(*record_, "dir/", &settings_, 1);
    }
    // Frees the table that a web load left in channel 0. Tests that load no web arrive here with a
    // null pointer.
    void TearDown() override { tracedFree(record_->channels[0].threshold.webTable); }
    const ThresholdPart &part() const { return record_->channels[0].threshold; }
    int32_t web(const std::string &bytes) { return loadWebTable(*record_, 0, bytesOf(bytes), bytes.size()); }
    // With webForm false the image must be a single row for calibrationTable; with true each image
    // row becomes a row of webTable.
    int32_t tiff(const std::string &bytes, bool webForm) {
        return loadTiffCalibration(*record_, 0, bytesOf(bytes), bytes.size(), webForm);
    }

    LibrarySettings settings_{};
    std::unique_ptr<Screenset> record_ = std::make_unique<Screenset>();
};

// Covers Windows and Unix line ends, blank lines between the values, and words after a number,
// which are ignored. The values must come back exactly, not just closely.
TEST_F(CalibrationLoaders, TextTablesReadOneValuePerLineWhateverTheLineEnds) {
    const std::vector<float> values = ramp();
    for (const char *lineEnd : {"\r\n", "\n", "\n\n", "\r\n\r\n", "  trailing words\n"}) {
        ChannelEntry &channel = record_->channels[0];
        // Cleared on every round, so that a loader which wrote nothing could not pass on the
        // values left by the line end before.
        std::memset(channel.threshold.calibrationTable, 0, sizeof channel.threshold.calibrationTable);
        const std::string text = textTable(values, lineEnd);
        ASSERT_EQ(loadTextTable(channel, bytesOf(text), text.size()), TesseraOk) << lineEnd;
        EXPECT_EQ(part().calibrationKind, CalibrationKindTable);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(part().calibrationTable[i], values[i]) << i;
    }
    const std::string shortTable = textTable(std::vector<float>(255, 0.5f));
    // A marker value: if the loader stored numbers before it had counted all 256, the 7 would be
    // gone after the refusal.
    record_->channels[1].threshold.calibrationTable[0] = 7.0f;
    EXPECT_EQ(loadTextTable(record_->channels[1], bytesOf(shortTable), shortTable.size()), TesseraErrBadCalibration);
    EXPECT_EQ(record_->channels[1].threshold.calibrationTable[0], 7.0f); // nothing written
    EXPECT_EQ(record_->channels[1].threshold.calibrationKind, CalibrationKindNone);
    const std::string word = textTable(ramp()) + "x";
    // A first line without a number fails the table although 256 good lines follow. The size adds
    // 2 for the "x" and its line end, and the joined string lives until the call has returned.
    EXPECT_EQ(loadTextTable(record_->channels[1], bytesOf("x\n" + word), word.size() + 2), TesseraErrBadCalibration);
}

// Line 7 of a table holds the text; every other line 0.5. `value` is what the C conversion "%f" reads
// there (the text fails the table when it reads none).
struct LeadingNumber {
    std::string text;
    // When false, the whole table must be refused and value is not looked at.
    bool read;
    float value;
};

TEST_F(CalibrationLoaders, TextTablesReadTheLeadingNumberAsTheCConversionDoes) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // As with "%f", the longest start of a number is taken and must then be complete: "infx" gives
    // infinity, but "infin" is a broken "infinity" and fails, as does "0x" with no digits.
    // 16777217 is 2^24 + 1, which a float cannot hold, so it rounds to 16777216. The long fraction
    // is 1e-301 times 1e300, hence 0.1; cutting off its digits would give 0.
    const LeadingNumber cases[] = {
        {"  +0.25", true, 0.25f},
        {"1,5", true, 1.0f}, // a decimal point whatever the locale, so the comma ends the number
        {"0x1p-1", true, 0.5f},
        {"-0X.8P1 hexadecimal", true, -1.0f},
        {"0x.", true, 0.0f},
        {"inf", true, inf},
        {"-Infinity and more", true, -inf},
        {"infx", true, inf},
        {"nan", true, nan},
        {"nan(17)", true, nan},
        {"1e400", true, inf},  // beyond single precision
        {"1e-50", true, 0.0f}, // below it
        {"16777217", true, 16777216.0f},
        // Longer than any short buffer: the exact value of the whole run of digits.
        {"0." + std::string(300, '0') + "1e300", true, 0.1f},
        {std::string(200, '0') + "1", true, 1.0f},
        {"0x", false, 0},
        {"0xg", false, 0},
        {"infin", false, 0},
        {".", false, 0},
        {"+-1", false, 0},
        {"x1", false, 0},
    };
    std::vector<std::string> lines(256, "0.5");
    // Copied into a string because the next setlocale call may overwrite the text this pointer
    // refers to.
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // Under a decimal comma a reader that follows the locale would take "1,5" as 1.5 and stop at
    // the point in "0.5". The result is null if the locale is not installed; the cases still run,
    // and the skip at the end says so.
    const bool commaLocale = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    for (const LeadingNumber &c : cases) {
        lines[7] = c.text;
        std::string text;
        for (const std::string &line : lines)
            text += line + "\n";
        ChannelEntry &channel = record_->channels[0];
        channel.threshold.calibrationKind = CalibrationKindNone;
        const int32_t result = loadTextTable(channel, bytesOf(text), text.size());
        if (!c.read) {
            EXPECT_EQ(result, TesseraErrBadCalibration) << c.text;
            continue;
        }
        ASSERT_EQ(result, TesseraOk) << c.text.substr(0, 40);
        const float got = part().calibrationTable[7];
        // NaN compares unequal to everything, itself included, so it needs a test of its own.
        if (std::isnan(c.value)) {
            EXPECT_TRUE(std::isnan(got)) << c.text;
        } else {
            EXPECT_EQ(got, c.value) << c.text.substr(0, 40);
            // Negative zero equals zero, so the comparison above would not notice a wrong sign on
            // it.
            EXPECT_EQ(std::signbit(got), std::signbit(c.value)) << c.text;
        }
        // The next line must still read 0.5, which shows that the odd text used up its own line
        // and no more.
        EXPECT_EQ(part().calibrationTable[8], 0.5f);
    }
    std::setlocale(LC_NUMERIC, saved.c_str());
    // The skip leaves the test at once, so the locale is restored before it.
    if (!commaLocale) GTEST_SKIP() << "no decimal-comma locale installed: read under the host's own locale only";
}

TEST_F(CalibrationLoaders, RawWebTablesScaleEachRowAndStayWithinTheScale) {
    std::vector<std::vector<float>> rows(3, ramp());
    rows[1][10] = 2.0f;  // above 1: kept at calibrationScale
    rows[1][11] = -0.5f; // below 0: kept at 0
    rows[2][12] = 0.5f;  // 511.5 rounds up
    ASSERT_EQ(web(rawWebTable(rows)), TesseraOk);
    EXPECT_EQ(part().calibrationKind, CalibrationKindWeb);
    ASSERT_EQ(part().webRowCount, 3);
    // Steps of 51 hit the fifths of the range: entry 51 is 1023 x 0.2 + 0.5 = 205.1, stored as
    // 205.
    for (int k = 0; k < 256; k += 51)
        EXPECT_EQ(part().webTable[k], static_cast<uint16_t>(1023.0f * (k / 255.0f) + 0.5));
    // Rows lie one after another, 256 entries each, so column c of row r is at 256 x r + c.
    EXPECT_EQ(part().webTable[256 + 10], 1023);
    EXPECT_EQ(part().webTable[256 + 11], 0);
    EXPECT_EQ(part().webTable[512 + 12], 512);
    EXPECT_EQ(part().webTable[512 + 255], 1023);

    // One byte more than whole rows of 256 values is refused, and the row count of the earlier
    // load must survive the refusal.
    EXPECT_EQ(web(rawWebTable(rows) + "x"), TesseraErrBadCalibration);
    EXPECT_EQ(part().webRowCount, 3);
}

TEST_F(CalibrationLoaders, TiffTablesReadSamplesAsStoredOrInverted) {
    // 257 x c spreads 0..255 over the full 16 bits: 128 becomes 32896 and 255 becomes 65535.
    auto sample = [](uint32_t, uint32_t c) { return static_cast<uint16_t>(c == 0 ? 0 : c == 255 ? 65535 : 257 * c); };
    // Photometric 1 means that 0 is black, so samples count light and the loader inverts them:
    // stored 0 reads as 1.0.
    ASSERT_EQ(tiff(tiffImage(256, 1, 16, 1, sample), false), TesseraOk);
    EXPECT_EQ(part().calibrationKind, CalibrationKindTable);
    EXPECT_EQ(part().calibrationTable[0], 1.0f);
    EXPECT_EQ(part().calibrationTable[255], 0.0f);
    // With Photometric 0 the samples already count ink and are only divided by 65535. This load
    // goes over the inverted table from above.
    ASSERT_EQ(tiff(tiffImage(256, 1, 16, 0, sample), false), TesseraOk);
    EXPECT_EQ(part().calibrationTable[0], 0.0f);
    EXPECT_EQ(part().calibrationTable[128], 128 * 257 / 65535.0f);
    EXPECT_EQ(part().calibrationTable[255], 1.0f);
}

TEST_F(CalibrationLoaders, TiffWebsGiveOneRowPerImageRow) {
    // Full samples become 1023, the top of the web scale, in all four rows.
    ASSERT_EQ(tiff(tiffImage(256, 4, 16, 0, [](uint32_t, uint32_t) { return 65535; }), true), TesseraOk);
    EXPECT_EQ(part().calibrationKind, CalibrationKindWeb);
    ASSERT_EQ(part().webRowCount, 4);
    for (int i = 0; i < 4 * 256; ++i)
        ASSERT_EQ(part().webTable[i], 1023);
    // Photometric 1 inverts webs as well. Row 0 stores 32768 and row 1 stores 65535, so the first
    // column of each must show about half scale and 0; entry 256 is the start of row 1.
    ASSERT_EQ(tiff(tiffImage(256, 2, 16, 1, [](uint32_t r, uint32_t) { return r ? 65535 : 32768; }), true), TesseraOk);
    EXPECT_EQ(part().webTable[0], 511); // (65535 - 32768) x 1023 / 65535 = 511.49
    EXPECT_EQ(part().webTable[256], 0);
}

// Two kinds of refusal: a sample layout the loader does not read, such as 8 bits or two samples
// per pixel, is a read failure, while a readable image of the wrong width or height is a bad
// calibration.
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
    // Checked once at the end: none of the refusals may leave a kind or a web table in the record.
    EXPECT_EQ(part().calibrationKind, CalibrationKindNone);
    EXPECT_EQ(part().webTable, nullptr);
}

class CalibrationFiles : public ScreensetTest {};

TEST_F(CalibrationFiles, EachChannelLoadsTheFileItsMethodAllows) {
    dir_.write("lin.txt", textTable(ramp()));
    dir_.write("web.bin", rawWebTable({ramp(), ramp()}));
    Screenset *s = nullptr;
    // Channel 0 names both files but the Web method takes only webData. Channel 1 has no web table
    // and stays uncalibrated instead of falling back to its text table.
    ASSERT_EQ(load("maxChannel = 2\ncalibrationMethod = 'Web'\n[0]\nlinData = 'lin.txt'\nwebData = 'web.bin'\n"
                   "[1]\nlinData = 'lin.txt'\n",
                   &s),
              TesseraOk);
    // The count shows that lin.txt was not even opened, for either channel.
    EXPECT_EQ(openCount(dir_.file("lin.txt")), 0);
    EXPECT_EQ(s->channels[0].threshold.calibrationKind, CalibrationKindWeb);
    EXPECT_EQ(s->channels[0].threshold.webRowCount, 2);
    EXPECT_EQ(s->channels[1].threshold.calibrationKind, CalibrationKindNone);
    // The record is given back first and then unloaded, so that the load below reads the new
    // configuration under the same directory name.
    giveBackLocked(s);
    unloadLocked(s);

    // Under Mixed each channel takes the kind of file it names, so channel 0 gets a table and
    // channel 3 a web. The channel sections may leave gaps.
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
    // A file that is absent and a file with too few values give different errors.
    EXPECT_EQ(load("calibrationMethod = 'Table'\n[0]\nlinData = 'missing.txt'\n", &s), TesseraErrNoCalibrationFile);
    EXPECT_EQ(load("calibrationMethod = 'Table'\n[0]\nlinData = 'short.txt'\n", &s), TesseraErrBadCalibration);
    // With TIFF calibration a text table does not open as an image.
    EXPECT_EQ(load("calibrationMethod = 'Table'\ntiffCalibration = true\n[0]\nlinData = 'lin.txt'\n", &s),
              TesseraErrOpenFailed);
    // A failing channel stops the later ones.
    EXPECT_EQ(load("calibrationMethod = 'Table'\n[0]\nlinData = 'short.txt'\n[1]\nlinData = 'lin.txt'\n", &s),
              TesseraErrBadCalibration);
    // The one opening is from the TIFF attempt. Had the last load gone on to channel 1 after
    // channel 0 failed, the count would be 2.
    EXPECT_EQ(openCount(dir_.file("lin.txt")), 1);
}

// A value that is not a number screens as input 0 where it becomes a drop-table row; infinity as the
// largest input.
TEST_F(CalibrationFiles, NanAndInfinityReadFromATextTableScreenAsTheEndsOfTheRange) {
    // Only the first row gives level 0 and only the last gives level 2, with 1 between, so the
    // printed level tells which end of the range a calibration value reached.
    dir_.write("drop.bin", dropTable([](int row, int) {
                   return static_cast<uint8_t>(row == 0 ? 0 : row == 1023 ? 2 : 1);
               }));
    // A cell of one pixel with threshold 0, so the position on the page has no influence on the
    // result.
    dir_.write("cell.txt", cellFile(1, 1, 1, {0}, 1));
    const struct {
        const char *value;
        uint8_t level;
    } cases[] = {{"nan", 0}, {"-nan", 0}, {"inf", 2}, {"-inf", 0}, {"0.5", 1}};
    for (const auto &c : cases) {
        // All 256 entries hold the same text, so every input pixel looks up the same value, and
        // the four different pixels below must print one level.
        std::string lines;
        for (int i = 0; i < 256; ++i)
            lines += std::string(c.value) + "\n";
        dir_.write("lin.txt", lines);
        dir_.config("maxChannel = 1\ncalibrationMethod = 'Table'\ndropFile = 'drop.bin'\nscreenType = 'Vitra'\n"
                    "maxDrops = 2\ndropLevels = [0.0, 0.3, 0.3, 0.6, 0.6, 1.0]\n"
                    "[0]\nbinfile = 'cell.txt'\nlinData = 'lin.txt'\n[1]\nbinfile = 'cell.txt'\n");
        uint8_t pixels[4] = {1, 100, 200, 254};
        RasterDescriptor raster{sizeof(RasterDescriptor), 4, 1, 4, 8, pixels};
        ScreenOptions options{};
        options.size = sizeof options;
        ASSERT_EQ(TesseraScreen(dir_.name().c_str(), &raster, &options), TesseraOk) << c.value;
        for (uint8_t level : pixels)
            EXPECT_EQ(level, c.level) << c.value;
        // TesseraScreen gives no access to the record it loaded, so it is fetched again by
        // directory name in order to be unloaded.
        Screenset *s = nullptr;
        ASSERT_EQ(acquireLocked(dir_.name(), &s), TesseraOk);
        giveBackLocked(s);
        unloadLocked(s); // the next case loads its own table
    }
}

} // namespace
} // namespace tessera::testing
