// Screenset data files stored encrypted: threshold cells and binary calibrations are decoded before
// they are parsed, unless the start-up settings say they are kept in the clear; plane bin files and
// text tables never are.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frame/context.h"
#include "screenset/data_decode.h"
#include "screenset/screenset.h"
#include "screenset_fixture.h"

namespace tessera::testing {
namespace {

// Demonstration parameters: they protect nothing and serve only these tests.
constexpr const char *kParameters = "calibrationKeyWord = 'Kalibr'\nthresholdKeyWord = 'Mlt'\n"
                                    "passphraseSuffix = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'\n"
                                    "cipherSalt = 'a1b2c3d4e5f60718'\n";

// Encrypts with the settings of the running library, so it can be called only while one is
// started; the fixture sees to that.
std::string encoded(DataKind kind, const std::string &plain) {
    std::string container;
    EXPECT_TRUE(encodeDataFile(libraryContext->settings, kind, reinterpret_cast<const uint8_t *>(plain.data()),
                               plain.size(), container));
    return container;
}

// A table row of 256 equal values, which makes the expected entry independent of the index within
// the row.
std::vector<float> flat(float v) { return std::vector<float>(256, v); }

// Loads a file named cell, which the tests rewrite between loads, so that the same settings meet
// different content.
constexpr const char *kCellChannel = "[0]\nscreenType = 'Vitra'\nmaxDrops = 0\ndropLevels = [0.0, 1.0]\n"
                                     "binfile = 'cell'\n";

class EncryptedFiles : public ScreensetTest {
  protected:
    // The parameters are given without the setting for files kept in the clear, so the load has to
    // decode.
    EncryptedFiles() : ScreensetTest(kParameters) {}
    const std::string cell_ = cellFile(2, 2, 4, {0, 1, 2, 3}, 2);
};

TEST_F(EncryptedFiles, ThresholdCellsAreDecodedBeforeTheyAreParsed) {
    dir_.write("cell", encoded(DataKind::ThresholdCell, cell_));
    const size_t mark = library_.traceText().size();
    Screenset *s = nullptr;
    ASSERT_EQ(load(kCellChannel, &s), TesseraOk);
    ASSERT_NE(s->channels[0].threshold.thresholds, nullptr);
    // The cell's values run from 0 to 3, and the second one, 1, is expected as 341, a third of
    // 1023. This shows that the plaintext was parsed, not just decoded.
    EXPECT_EQ(s->channels[0].threshold.thresholds[1], 341);
    giveBackLocked(s);
    unloadLocked(s);
    EXPECT_TRUE(unreleasedBlocks(traceSince(mark)).empty());

    // A container of the other kind, and a cell kept in the clear, do not decode.
    dir_.write("cell", encoded(DataKind::Calibration, cell_));
    // The content is a valid cell under the wrong key word, so the error must come from decoding
    // and not from the parser.
    EXPECT_EQ(load(kCellChannel, &s), TesseraErrDecodeFailed);
    dir_.write("cell", cell_);
    EXPECT_EQ(load(kCellChannel, &s), TesseraErrDecodeFailed);
    // This text holds no ciphertext. The decoder's own test accepts a failure or an empty
    // plaintext for such input; the load must report a failed decode.
    dir_.write("cell", "=");
    EXPECT_EQ(load(kCellChannel, &s), TesseraErrDecodeFailed);
}

TEST_F(EncryptedFiles, BinaryCalibrationsAreDecodedAndTextTablesAreNot) {
    dir_.write("web.bin", encoded(DataKind::Calibration, rawWebTable({flat(1.0f), flat(0.5f), flat(0.0f)})));
    dir_.write("web.tif",
               encoded(DataKind::Calibration, tiffImage(256, 1, 16, 0, [](uint32_t, uint32_t) { return 65535; })));
    dir_.write("lin.txt", textTable(flat(0.25f)));
    PlaneBinShape plane;
    dir_.write("varian.bin", planeBinFile(plane));
    Screenset *s = nullptr;
    // A single load mixes an encrypted web table with a text table and a plane file stored in the
    // clear, so the choice to decode has to be made for each file and not once for the screenset.
    ASSERT_EQ(load("maxChannel = 2\ncalibrationMethod = 'Mixed'\n[0]\nwebData = 'web.bin'\n[1]\nlinData = 'lin.txt'\n"
                   "[2]\nscreenType = 'Varian'\nmaxDrops = 1\nbinfile = 'varian.bin'\n",
                   &s),
              TesseraOk);
    EXPECT_EQ(s->channels[0].threshold.webRowCount, 3);
    // A row has 256 entries, so index 256 is the first entry of the second row, whose 0.5 is held
    // as 512.
    EXPECT_EQ(s->channels[0].threshold.webTable[256], 512);
    EXPECT_EQ(s->channels[1].threshold.calibrationTable[9], 0.25f);
    EXPECT_NE(s->channels[2].plane.levelPlaneBlock, nullptr);
    giveBackLocked(s);
    unloadLocked(s);

    // With tiffCalibration on, linData names an image, and the same setting that took a clear text
    // table above now needs an encrypted file.
    ASSERT_EQ(load("tiffCalibration = true\ncalibrationMethod = 'Table'\n[0]\nlinData = 'web.tif'\n", &s), TesseraOk);
    // The image's 16-bit samples are 65535, the largest value, which becomes 1.0.
    EXPECT_EQ(s->channels[0].threshold.calibrationTable[0], 1.0f);
    giveBackLocked(s);
    unloadLocked(s);

    // A text table given where an image is expected does not decode.
    EXPECT_EQ(load("tiffCalibration = true\ncalibrationMethod = 'Table'\n[0]\nlinData = 'lin.txt'\n", &s),
              TesseraErrDecodeFailed);
}

// The calibration word is left out, yet the library starts: the gap shows up when a calibration
// has to be decoded.
TEST(EncryptedFilesUnset, AMissingParameterFailsToDecode) {
    StartedLibrary library("thresholdKeyWord = 'Mlt'\npassphraseSuffix = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'\n"
                           "cipherSalt = 'a1b2c3d4e5f60718'\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    ScreensetDir dir;
    const std::string web = rawWebTable({flat(1.0f)});
    std::string container;
    // Encrypted as a threshold cell because the encoder would refuse the calibration kind without
    // its word. The container is well formed, so its text is not what stops the load.
    ASSERT_TRUE(encodeDataFile(libraryContext->settings, DataKind::ThresholdCell,
                               reinterpret_cast<const uint8_t *>(web.data()), web.size(), container));
    dir.write("web.bin", container);
    dir.config("calibrationMethod = 'Web'\n[0]\nwebData = 'web.bin'\n");
    Screenset *s = nullptr;
    EXPECT_EQ(acquireLocked(dir.name(), &s), TesseraErrDecodeFailed);
}

class ClearFiles : public ScreensetTest {
  protected:
    // Keeps the full parameters and adds the clear-files setting, so the files are left undecoded
    // by choice and not for lack of a key.
    ClearFiles() : ScreensetTest(std::string(kParameters) + kPlainFiles) {}
};

TEST_F(ClearFiles, FilesKeptInTheClearAreParsedAsStored) {
    dir_.write("cell", encoded(DataKind::ThresholdCell, cellFile(2, 2, 4, {0, 1, 2, 3}, 2)));
    Screenset *s = nullptr;
    // The code is the parser's and not the decoder's: the container text reached the parser as
    // stored, though the parameters could have decoded it. The web table below shows the same for
    // calibrations.
    EXPECT_EQ(load(kCellChannel, &s), TesseraErrBadThresholdFile);
    dir_.write("web.bin", encoded(DataKind::Calibration, rawWebTable({flat(1.0f)})));
    EXPECT_EQ(load("calibrationMethod = 'Web'\n[0]\nwebData = 'web.bin'\n", &s), TesseraErrBadCalibration);
    dir_.write("cell", cellFile(2, 2, 4, {0, 1, 2, 3}, 2));
    ASSERT_EQ(load(kCellChannel, &s), TesseraOk);
    giveBackLocked(s);
}

} // namespace
} // namespace tessera::testing
