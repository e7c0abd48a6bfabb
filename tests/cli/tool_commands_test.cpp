// The program's frame (help, command-line mistakes, version) and the commands that pass through to one
// library call each: testraster, count, qa, install, encrypt.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <filesystem>
#include <sstream>

#include "cli_run.h"
#include "frame/context.h"
#include "package/package_test_support.h"
#include "screenset/data_decode.h"
#include "support/library_fixture.h"

namespace tessera::clitest {
namespace {

using tessera::testing::readFile;
using tessera::testing::ScreensetDir;
using tessera::testing::StartedLibrary;
using tessera::testing::TempDir;
using tessera::testing::writeFile;

bool oneLine(const std::string &text) { return std::count(text.begin(), text.end(), '\n') == 1; }

std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// The output line whose first word is `first`.
std::vector<std::string> lineStartingWith(const std::string &out, const std::string &first) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto split = words(line);
        if (!split.empty() && split[0] == first) return split;
    }
    return {};
}

TEST(Program, EverySubcommandHasHelp) {
    for (const char *command : {"screen", "info", "check", "qa", "install", "encrypt", "testraster", "count"}) {
        SCOPED_TRACE(command);
        const RunResult run = runTessera({command, "--help"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(std::string("Usage: tessera ") + command), std::string::npos) << run.out;
    }
    const RunResult run = runTessera({"--version"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out, "tessera 2.6.1.106\nlibtessera 2.6.1.106\n");
}

TEST(Program, CommandLineMistakesExitWithStatusTwo) {
    const std::vector<std::vector<std::string>> mistakes = {
        {},
        {"frobnicate"},
        {"screen"},
        {"count", "/no/such/image.tif"},
        {"testraster", "out.tif", "--pattern", "7"},
        {"encrypt", "--kind", "both", "--startup", "/dev/null", "/dev/null", "out"},
    };
    for (const auto &arguments : mistakes) {
        SCOPED_TRACE(arguments.empty() ? std::string("no arguments") : arguments[0]);
        const RunResult run = runTessera(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.err.rfind("tessera: ", 0), 0u) << run.err;
        EXPECT_TRUE(oneLine(run.err)) << run.err;
    }
}

TEST(TestRasterCommand, WritesTheLibrarysPattern) {
    TempDir work;
    const std::string path = work.file("raster.tif");
    for (int32_t pattern = 0; pattern < 6; ++pattern) {
        for (uint64_t bits : {8, 16}) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + ", " + std::to_string(bits) + " bits");
            const RunResult run =
                runTessera({"testraster", path, "--pattern", std::to_string(pattern), "--width", "29", "--height", "13",
                            "--bits", std::to_string(bits), "--value1", "7", "--value2", "300"});
            ASSERT_EQ(run.status, 0) << run.err;
            const TiffSamples written = readTiffSamples(path);
            EXPECT_EQ(written.photometric, PHOTOMETRIC_MINISWHITE);
            EXPECT_EQ(written.bits, bits);
            ASSERT_EQ(written.channels.size(), 1u);
            EXPECT_EQ(written.channels[0], testRasterSamples(29, 13, bits, pattern, 7, 300));
            RasterDescriptor *raster = tsCreateTestRaster(29, 13, 29 * bits / 8, bits, pattern, 7, 300);
            char checksum[32];
            std::snprintf(checksum, sizeof checksum, "checksum 0x%08x\n", tsChecksum(raster));
            tsDestroyTestRaster(raster);
            EXPECT_NE(run.out.find(checksum), std::string::npos) << run.out;
        }
    }
    EXPECT_EQ(runTessera({"testraster", path, "--pattern", "noise", "--width", "29", "--height", "13"}).status, 0);
    EXPECT_EQ(readTiffSamples(path).channels[0], testRasterSamples(29, 13, 8, 5, 0, 0));
}

TEST(CountCommand, PrintsTheLevelHistogramPerChannel) {
    TempDir work;
    writeTiff(work.file("levels.tif"), 2, 2, 8, PHOTOMETRIC_SEPARATED, {{0, 0, 1, 3}, {2, 2, 2, 2}});
    const RunResult run = runTessera({"count", work.file("levels.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lineStartingWith(run.out, "0"), (std::vector<std::string>{"0", "2", "50.00%", "0", "0.00%"})) << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "1"), (std::vector<std::string>{"1", "1", "25.00%", "0", "0.00%"})) << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "2"), (std::vector<std::string>{"2", "0", "0.00%", "4", "100.00%"})) << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "3"), (std::vector<std::string>{"3", "1", "25.00%", "0", "0.00%"})) << run.out;
    EXPECT_TRUE(lineStartingWith(run.out, "4").empty()) << run.out;

    writeFile(work.file("notes.txt"), "P7 is not a greymap");
    const RunResult bad = runTessera({"count", work.file("notes.txt")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not a TIFF, PNG or PGM image"), std::string::npos) << bad.err;
}

TEST(QaCommand, ExitsWithTheScriptsOutcome) {
    TempDir work;
    ScreensetDir withoutConfig;
    ScreensetDir quantize;
    quantize.config("screenType = 'Quantize'\nmaxDrops = 3\n");
    writeFile(work.file("startup.txt"), "# defaults\n");
    const std::string settings = "verbose = 1\nstartup = " + work.file("startup.txt") + "\n";
    writeFile(work.file("pass.qa"), settings + "3:TesseraScreen," + withoutConfig.name() + ",16,16\n");
    RunResult run = runTessera({"qa", work.file("pass.qa")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("qaTest complete: 1 OK, 0 Fail"), std::string::npos) << run.out;

    writeFile(work.file("fail.qa"), settings + "0x00000000," + quantize.name() + ",16,16\n");
    run = runTessera({"qa", work.file("fail.qa")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("tessera qa: '" + work.file("fail.qa") + "': not every test passed"), std::string::npos)
        << run.err;
    EXPECT_TRUE(oneLine(run.err)) << run.err;
}

TEST(InstallCommand, InstallsAPackageOrSaysWhyNot) {
    TempDir work;
    ScreensetDir screenset;
    screenset.config("screenType = \"Vitra\"\ncalibrationMethod = \"None\"\n");
    tessera::packagetest::writeZip(work.file("table.zip"),
                                   {{"config.txt", "calibrationMethod = \"Table\"\n"}, {"lin0.txt", "0.5\n"}});
    RunResult run = runTessera({"install", screenset.name(), work.file("table.zip")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(screenset.file("lin0.txt")), "0.5\n");
    EXPECT_TRUE(std::filesystem::exists(screenset.file("config.txt.bak")));
    EXPECT_NE(readFile(screenset.file("config.txt")).find("Table"), std::string::npos);

    run = runTessera({"install", screenset.name(), work.file("table.zip"), "--web"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("TesseraErrBadSetting"), std::string::npos) << run.err;
    EXPECT_TRUE(oneLine(run.err)) << run.err;
}

TEST(EncryptCommand, WritesWhatTheLibraryDecodes) {
    TempDir work;
    const std::string settings = "calibrationKeyWord = 'Kalibr'\nthresholdKeyWord = 'Mlt'\n"
                                 "passphraseSuffix = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'\n"
                                 "cipherSalt = 'a1b2c3d4e5f60718'\n";
    writeFile(work.file("startup.txt"), settings);
    const std::string plaintext =
        tessera::testing::cellFile(4, 4, 16, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, 4);
    writeFile(work.file("plain.txt"), plaintext);
    for (const auto &[kindWord, kind] :
         {std::pair{"threshold", DataKind::ThresholdCell}, std::pair{"calibration", DataKind::Calibration}}) {
        SCOPED_TRACE(kindWord);
        const RunResult run = runTessera({"encrypt", "--kind", kindWord, "--startup", work.file("startup.txt"),
                                          work.file("plain.txt"), work.file("container.txt")});
        ASSERT_EQ(run.status, 0) << run.err;
        const std::string container = readFile(work.file("container.txt"));
        StartedLibrary library(settings);
        ASSERT_EQ(library.startResult(), TesseraOk);
        TracedPtr<uint8_t> decoded;
        size_t length = 0;
        ASSERT_TRUE(decodeDataFile(libraryContext->settings, kind, reinterpret_cast<const uint8_t *>(container.data()),
                                   container.size(), decoded, length));
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(decoded.get()), length), plaintext);
        const DataKind other = kind == DataKind::Calibration ? DataKind::ThresholdCell : DataKind::Calibration;
        EXPECT_FALSE(decodeDataFile(libraryContext->settings, other,
                                    reinterpret_cast<const uint8_t *>(container.data()), container.size(), decoded,
                                    length));
    }

    writeFile(work.file("nosalt.txt"), "thresholdKeyWord = 'Mlt'\npassphraseSuffix = 'x'\n");
    const RunResult run = runTessera({"encrypt", "--kind", "threshold", "--startup", work.file("nosalt.txt"),
                                      work.file("plain.txt"), work.file("container.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tessera encrypt: the start-up file sets no cipherSalt\n");
}

} // namespace
} // namespace tessera::clitest
