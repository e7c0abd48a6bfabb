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

// Counts line feeds, not lines, so text that lacks its closing line feed fails just as a second
// line does. The tests use it to prove that an error or warning stands alone on the error stream,
// with nothing printed before or after it.
bool oneLine(const std::string &text) { return std::count(text.begin(), text.end(), '\n') == 1; }

// Splits at any run of white space, so what is compared does not depend on how the output pads its
// columns. A blank line gives an empty vector.
std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> result;
    for (std::string word; in >> word;)
        result.push_back(word);
    return result;
}

// The output line whose first word is `first`.
std::vector<std::string> lineStartingWith(const std::string &out, const std::string &first) {
    // The first match wins, and the word has to match as a whole: a search for "1" passes over a
    // line that begins with "10".
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
        const auto split = words(line);
        // A blank line splits into no words, so the emptiness test has to come before split[0].
        if (!split.empty() && split[0] == first) return split;
    }
    // Empty stands for "no such line". The histogram test relies on it to show that no row is
    // printed for level 4.
    return {};
}

// Asks each command for help through its own --help option; HelpNamesValuesInWords reaches the
// same texts through the help command. The command "help" itself is not in this list.
TEST(Program, EverySubcommandHasHelp) {
    for (const char *command : {"screen", "info", "check", "qa", "install", "encrypt", "testraster", "count"}) {
        SCOPED_TRACE(command);
        const RunResult run = runTessera({command, "--help"});
        EXPECT_EQ(run.status, 0);
        EXPECT_NE(run.out.find(std::string("Usage: tessera ") + command), std::string::npos) << run.out;
    }
    const RunResult run = runTessera({"--version"});
    EXPECT_EQ(run.status, 0);
    // The whole output is compared, both lines and their line feeds, so a change of version has to
    // be made here for the program and for the library.
    EXPECT_EQ(run.out, "tessera 2.6.1.106\nlibtessera 2.6.1.106\n");
}

// Each case must end with status 2, keep its message on the error stream and fit on one line.
// Status 2 is kept apart from status 1, which the later tests expect when a well-formed command
// fails at its work, as with a file that is no image.
TEST(Program, CommandLineMistakesExitWithStatusTwo) {
    struct Case {
        std::vector<std::string> arguments;
        const char *message;
    };
    // The messages are searched for as substrings, so a case may give only the part that matters.
    // The paths that have to exist, /tmp and /dev/null, are ones a Unix system has, which lets the
    // test do without files of its own. The first case passes no arguments at all.
    const std::vector<Case> mistakes = {
        {{}, "tessera: give a command: screen, info"},
        {{"frobnicate"}, "tessera: unknown command 'frobnicate'; tessera help lists the commands"},
        {{"scren"}, "tessera: unknown command 'scren'; did you mean 'screen'?"},
        {{"help", "chek"}, "tessera: unknown command 'chek'; did you mean 'check'?"},
        {{"screen"}, "tessera screen: SCREENSET is required"},
        {{"screen", "/tmp", "in.tif", "out.tif", "--orign-x", "3"},
         "tessera screen: unknown option '--orign-x'; did you mean '--origin-x'?"},
        {{"count", "--screnset", "x", "in.tif"},
         "tessera count: unknown option '--screnset'; did you mean '--screenset'?"},
        {{"count", "/no/such/image.tif"}, "tessera count: IMAGE '/no/such/image.tif' does not exist"},
        {{"testraster", "out.tif", "--pattern", "7"},
         "tessera testraster: --pattern 7: choose flat, checker, vramp, hramp, frame or noise"},
        {{"testraster", "out.tif", "--pattern", "cheker"}, "--pattern cheker: did you mean 'checker'?"},
        {{"testraster", "out.tif", "--value1", "300"},
         "tessera testraster: --value1 300: above 255, the fullest ink at 8 bits; give a whole number from 0 to 255"},
        {{"testraster", "out.tif", "--width", "0x10"}, "--width 0x10: give a whole number from 1 to 1000000"},
        {{"encrypt", "--kind", "both", "--startup", "/dev/null", "/dev/null", "out"}, "tessera encrypt: --kind"},
    };
    for (const Case &c : mistakes) {
        SCOPED_TRACE(c.message);
        const RunResult run = runTessera(c.arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(oneLine(run.err)) << run.err;
    }
}

// Help shows every value an option takes in words, and what it shows is accepted.
TEST(Program, HelpNamesValuesInWords) {
    // The list is asserted first, since the searches below mean nothing if the command failed.
    // Each name is looked for after a line feed and two spaces and before a space, so it has to
    // open its own row; a mention inside another command's description does not count.
    const RunResult list = runTessera({"help"});
    ASSERT_EQ(list.status, 0);
    for (const char *command : {"screen", "info", "check", "qa", "install", "encrypt", "testraster", "count", "help"})
        EXPECT_NE(list.out.find(std::string("\n  ") + command + " "), std::string::npos) << command << list.out;
    for (const char *command : {"screen", "info", "check", "qa", "install", "encrypt", "testraster", "count"}) {
        const RunResult run = runTessera({"help", command});
        ASSERT_EQ(run.status, 0) << command;
        EXPECT_NE(run.out.find(std::string("Usage: tessera ") + command), std::string::npos) << run.out;
        // A brace list of values or a bare type name such as INT would leave the reader without
        // the words the option takes, so neither may appear anywhere in a command's help.
        EXPECT_EQ(run.out.find(":{"), std::string::npos) << run.out;
        EXPECT_EQ(run.out.find("INT"), std::string::npos) << run.out;
    }
    // These strings are the exact wording of the help text. Adding a value to an option, or
    // changing the order of its values, means changing them here too.
    const std::string screen = runTessera({"help", "screen"}).out;
    for (const char *words :
         {"--compress none|deflate|lzw|packbits", "--format tiff|png|pgm", "--values auto|ink|light",
          "--nozzle-align offset|centre|end", "--channel C[,C...]", "--bits 8|16", "2 gigapixels"})
        EXPECT_NE(screen.find(words), std::string::npos) << words;
    const std::string testraster = runTessera({"help", "testraster"}).out;
    EXPECT_NE(testraster.find("--pattern flat|checker|vramp|hramp|frame|noise"), std::string::npos) << testraster;
    EXPECT_NE(testraster.find("ink from none at the left to full at the right"), std::string::npos) << testraster;

    TempDir work;
    ScreensetDir mixed;
    writeMixedScreenset(mixed);
    // A 4 x 4 image at 8 bits needs 16 samples, here all 9. What they hold does not matter: the
    // run below checks only that values written as the help shows them are accepted together and
    // end with status 0.
    writeTiff(work.file("in.tif"), 4, 4, 8, PHOTOMETRIC_MINISWHITE, {std::vector<uint32_t>(16, 9)});
    EXPECT_EQ(runTessera({"screen", mixed.name(), work.file("in.tif"), work.file("out.tif"), "--channel", "0,1,2,3",
                          "--nozzle-align", "centre", "--compress", "lzw", "--values", "ink"})
                  .status,
              0);
}

// The defaults draw every pattern visibly, and the ramps run from paper (no ink) at the top or left.
TEST(TestRasterCommand, DefaultsShowThePattern) {
    // All the patterns are written to the same path, so each run has to replace the raster of the
    // one before. The expected samples go row by row from the top left, four to a row.
    TempDir work;
    const std::string path = work.file("raster.tif");
    struct Case {
        const char *pattern;
        std::vector<uint32_t> expected;
    };
    // 4 x 3 rasters.
    const std::vector<Case> cases = {
        {"flat", std::vector<uint32_t>(12, 128)},
        {"checker", {0, 255, 0, 255, 255, 0, 255, 0, 0, 255, 0, 255}},
        {"frame", {255, 255, 255, 255, 255, 0, 0, 255, 255, 255, 255, 255}},
        {"hramp", {0, 64, 128, 192, 0, 64, 128, 192, 0, 64, 128, 192}},
        {"vramp", {0, 0, 0, 0, 85, 85, 85, 85, 170, 170, 170, 170}},
    };
    // Neither --value1 nor --value2 is given, so the expected samples fix the defaults. The ramps
    // stop short of full ink at this size: the last of the 4 columns holds 192 and the last of the
    // 3 rows 170, not 255.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.pattern);
        const RunResult run = runTessera({"testraster", path, "--pattern", c.pattern, "--width", "4", "--height", "3"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readTiffSamples(path).channels[0], c.expected);
    }
}

// Runs the command and the library with the same arguments and compares both the samples and the
// checksum. This covers the six patterns at 8 and at 16 bits, 12 runs in all, on a raster of 29 x
// 13, whose odd sides make it harder for swapped or rounded dimensions to go unnoticed.
TEST(TestRasterCommand, WritesTheLibrarysPattern) {
    TempDir work;
    const std::string path = work.file("raster.tif");
    for (int32_t pattern = 0; pattern < 6; ++pattern) {
        for (uint64_t bits : {8, 16}) {
            SCOPED_TRACE("pattern " + std::to_string(pattern) + ", " + std::to_string(bits) + " bits");
            // 300 does not fit in a byte, so the 16-bit runs also show that values are not cut to
            // 8 bits on the way from the option to the file.
            const uint16_t value2 = bits == 8 ? 200 : 300;
            // Patterns are named; the library's numbers are taken as well.
            const std::vector<std::string> names = {"flat", "checker", "vramp", "hramp", "frame", "noise"};
            // The 8-bit runs pass the name and the 16-bit runs the number, so both spellings are
            // tried for each pattern. The names must stay in the order of the library's numbers:
            // pattern 3 is "hramp" at 8 bits and "3" at 16.
            const std::string name = bits == 8 ? names[static_cast<size_t>(pattern)] : std::to_string(pattern);
            const RunResult named =
                runTessera({"testraster", path, "--pattern", name, "--width", "29", "--height", "13", "--bits",
                            std::to_string(bits), "--value1", "7", "--value2", std::to_string(value2)});
            ASSERT_EQ(named.status, 0) << named.err;
            const TiffSamples written = readTiffSamples(path);
            EXPECT_EQ(written.photometric, PHOTOMETRIC_MINISWHITE);
            EXPECT_EQ(written.bits, bits);
            ASSERT_EQ(written.channels.size(), 1u);
            EXPECT_EQ(written.channels[0], testRasterSamples(29, 13, bits, pattern, 7, value2));
            // The third argument is the length of a row in bytes: 29 at 8 bits and 58 at 16. The
            // raster belongs to the test, so it goes back through tsDestroyTestRaster, and only
            // after its checksum has been taken.
            RasterDescriptor *raster = tsCreateTestRaster(29, 13, 29 * bits / 8, bits, pattern, 7, value2);
            char checksum[32];
            std::snprintf(checksum, sizeof checksum, "checksum 0x%08x\n", tsChecksum(raster));
            tsDestroyTestRaster(raster);
            EXPECT_NE(named.out.find(checksum), std::string::npos) << named.out;
        }
    }
}

TEST(CountCommand, PrintsTheLevelHistogramPerChannel) {
    TempDir work;
    // Two channels of four pixels each. A row of the output is the level, then a count and a share
    // for each channel: level 0 occurs twice in channel 0, which gives 2 and 50.00%, and not at
    // all in channel 1, which gives 0 and 0.00%.
    writeTiff(work.file("levels.tif"), 2, 2, 8, PHOTOMETRIC_SEPARATED, {{0, 0, 1, 3}, {2, 2, 2, 2}});
    const RunResult run = runTessera({"count", work.file("levels.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(lineStartingWith(run.out, "0"), (std::vector<std::string>{"0", "2", "50.00%", "0", "0.00%"})) << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "1"), (std::vector<std::string>{"1", "1", "25.00%", "0", "0.00%"})) << run.out;
    // Level 2 is missing from channel 0 but fills channel 1, so the row is printed with a zero
    // count for the first. Rows end at 3, the highest level found in either channel.
    EXPECT_EQ(lineStartingWith(run.out, "2"), (std::vector<std::string>{"2", "0", "0.00%", "4", "100.00%"})) << run.out;
    EXPECT_EQ(lineStartingWith(run.out, "3"), (std::vector<std::string>{"3", "1", "25.00%", "0", "0.00%"})) << run.out;
    EXPECT_TRUE(lineStartingWith(run.out, "4").empty()) << run.out;
    EXPECT_EQ(run.err, "");

    // The text begins with P and a digit, much as a PGM file does, so the command has to look
    // further than the first letter to turn it down. The arguments are in order, hence status 1
    // and not 2.
    writeFile(work.file("notes.txt"), "P7 is not a greymap");
    const RunResult bad = runTessera({"count", work.file("notes.txt")});
    EXPECT_EQ(bad.status, 1);
    EXPECT_NE(bad.err.find("is not a TIFF, PNG or PGM image"), std::string::npos) << bad.err;
}

// Levels above what the screenset gives mean the image is not its screened output.
TEST(CountCommand, WarnsOfLevelsAboveTheScreensets) {
    // Two runs that must differ: real screened output counts without a warning, though no
    // --screenset is given, while an ordinary picture checked against the same screenset draws
    // one.
    TempDir work;
    ScreensetDir mixed;
    writeMixedScreenset(mixed);
    writeTiff(work.file("in.tif"), 3, 1, 8, PHOTOMETRIC_MINISWHITE, {{0, 128, 255}});
    ASSERT_EQ(
        runTessera({"screen", mixed.name(), work.file("in.tif"), work.file("levels.tif"), "--channel", "2"}).status, 0);
    // The levels TIFF names its screenset and channel: channel 2 gives levels 0 and 1 only.
    RunResult run = runTessera({"count", work.file("levels.tif")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.err, "");
    // Of the samples 0, 2 and 200 only the last lies above level 3, so the warning must speak of 1
    // pixel. It is no more than a warning: the command still ends with status 0.
    writeTiff(work.file("picture.tif"), 3, 1, 8, PHOTOMETRIC_MINISWHITE, {{0, 2, 200}});
    run = runTessera({"count", work.file("picture.tif"), "--screenset", mixed.name()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("warning: channel 0 holds 1 pixels above level 3"), std::string::npos) << run.err;
    EXPECT_TRUE(oneLine(run.err)) << run.err;
}

// Relative screenset and start-up paths are the script's own; a failed line is named with its number,
// what it expected and what came.
TEST(QaCommand, RunsTheScriptFromItsFolderAndNamesFailedLines) {
    TempDir work;
    std::filesystem::create_directories(work.file("qa/sets/quantize"));
    writeFile(work.file("qa/sets/quantize/config.txt"), "screenType = 'Quantize'\nmaxDrops = 3\n");
    writeFile(work.file("qa/startup.txt"), "# defaults\n");
    const std::string head = "verbose = 1\nstartup = startup.txt\n";
    // This line passes only if the outcome is 3:TesseraScreen. It names sets, a folder that exists
    // but has no config.txt of its own; the one written above lies a level deeper, in
    // sets/quantize.
    const std::string good = "3:TesseraScreen,sets\n";
    // The checksum the line gives, taken from a first run that expects another.
    writeFile(work.file("qa/probe.qa"), head + "0x00000000,sets/quantize,16,16\n");
    // The script is named by a relative path here, so the run is given the work folder as well.
    // The failing script further down is named by its full path and needs none.
    RunResult run = runTessera({"qa", "qa/probe.qa"}, {"", work.path().string()});
    ASSERT_EQ(run.status, 1);
    const size_t got = run.out.find("qa/probe.qa:3: expected 0x00000000, got checksum 0x");
    ASSERT_NE(got, std::string::npos) << run.out;
    // The text searched for puts 49 characters before the checksum's "0x", and the checksum is 10
    // long: "0x" and eight hexadecimal digits. A change to the script's name or to the message
    // moves this offset.
    const std::string checksum = run.out.substr(got + 49, 10);

    writeFile(work.file("qa/pass.qa"), head + good + checksum + ",sets/quantize,16,16\n");
    run = runTessera({"qa", "qa/pass.qa"}, {"", work.path().string()});
    EXPECT_EQ(run.status, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("qa/pass.qa: 2 passed, 0 failed"), std::string::npos) << run.out;

    writeFile(work.file("qa/fail.qa"),
              head + "# a comment\n" + good + "18:TesseraScreen,sets/quantize,16,16\n" + "0x1,sets/missing\n");
    run = runTessera({"qa", work.file("qa/fail.qa")});
    EXPECT_EQ(run.status, 1);
    // The checksum is the one learnt from the probe run, so this also shows that the same
    // screenset and size give the same result from one run to the next.
    EXPECT_NE(run.out.find(":5: expected 18:TesseraScreen, got checksum " + checksum), std::string::npos) << run.out;
    EXPECT_NE(run.out.find(":6: not run: the screenset folder 'sets/missing' does not exist"), std::string::npos)
        << run.out;
    // Failed lines are reported on standard output, while the error stream holds the summary
    // alone. The comparison is exact, so nothing else may be written there.
    EXPECT_EQ(run.err, "tessera qa: '" + work.file("qa/fail.qa") + "': 2 of 3 tests failed\n");
}

TEST(InstallCommand, SaysWhatItInstalledAndBackedUp) {
    TempDir work;
    ScreensetDir screenset;
    screenset.config("screenType = \"Vitra\"\ncalibrationMethod = \"None\"\n");
    tessera::packagetest::writeZip(work.file("table.zip"),
                                   {{"config.txt", "calibrationMethod = \"Table\"\n"}, {"lin0.txt", "0.5\n"}});
    tessera::packagetest::writeZip(work.file("data.zip"), {{"lin1.txt", "0.25\n"}});
    tessera::packagetest::writeZip(work.file("web.zip"), {{"config.txt", "calibrationMethod = \"Web\"\n"}});
    writeFile(work.file("notes.zip"), "not a zip archive");

    // The three installs go into the same screenset one after the other, and their order matters:
    // the second expects the lin0.txt that the first one left behind, and so reports a backup the
    // first could not.
    RunResult run = runTessera({"install", screenset.name(), work.file("table.zip")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(readFile(screenset.file("lin0.txt")), "0.5\n");
    EXPECT_NE(readFile(screenset.file("config.txt")).find("Table"), std::string::npos);
    EXPECT_EQ(run.out, "installed Table calibration package " + work.file("table.zip") + " into " + screenset.name() +
                           ": lin0.txt; its settings merged into config.txt; backed up config.txt as config.txt.bak\n");
    // A second time the data file it replaces is backed up too.
    run = runTessera({"install", screenset.name(), work.file("table.zip")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("backed up config.txt as config.txt.bak and lin0.txt as lin0.txt.bak"), std::string::npos)
        << run.out;
    // Without config.txt the package's files are copied and nothing else changes.
    run = runTessera({"install", screenset.name(), work.file("data.zip")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find(": lin1.txt; config.txt unchanged (the package has none); nothing backed up"),
              std::string::npos)
        << run.out;

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // A package that does not fit the way it is installed, or is no archive, ends with status 1. A
    // screenset folder that does not exist counts as a command-line mistake and ends with status
    // 2.
    const std::vector<Case> failures = {
        {{"install", screenset.name(), work.file("web.zip")}, 1, "is a Web package: add --web"},
        {{"install", screenset.name(), work.file("table.zip"), "--web"},
         1,
         "is a Table package: install it without --web"},
        {{"install", screenset.name(), work.file("notes.zip")}, 1, "is not a zip archive"},
        {{"install", work.file("absent"), work.file("table.zip")},
         2,
         "screenset folder '" + work.file("absent") + "' does not exist"},
    };
    for (const Case &c : failures) {
        SCOPED_TRACE(c.message);
        run = runTessera(c.arguments);
        EXPECT_EQ(run.status, c.status);
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_TRUE(oneLine(run.err)) << run.err;
    }
}

TEST(EncryptCommand, WritesWhatTheLibraryDecodes) {
    TempDir work;
    // The same text serves as the command's start-up file and as the library's settings, so both
    // sides work from the same key words, suffix and salt. If they differed, the round trip below
    // would prove nothing.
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
        // The library is started afresh for each kind and has to outlive the calls below, which
        // read their settings from libraryContext. It is declared after the command has run, since
        // the command works from its own start-up file.
        StartedLibrary library(settings);
        ASSERT_EQ(library.startResult(), TesseraOk);
        TracedPtr<uint8_t> decoded;
        size_t length = 0;
        ASSERT_TRUE(decodeDataFile(libraryContext->settings, kind, reinterpret_cast<const uint8_t *>(container.data()),
                                   container.size(), decoded, length));
        // The string is built with an explicit length, so the decoded bytes are compared in full
        // and need no closing zero.
        EXPECT_EQ(std::string(reinterpret_cast<const char *>(decoded.get()), length), plaintext);
        // A container is bound to its kind: what was encrypted as threshold data must not decode
        // as calibration data, nor the other way round.
        const DataKind other = kind == DataKind::Calibration ? DataKind::ThresholdCell : DataKind::Calibration;
        EXPECT_FALSE(decodeDataFile(libraryContext->settings, other,
                                    reinterpret_cast<const uint8_t *>(container.data()), container.size(), decoded,
                                    length));
    }

    // The key word for the kind asked for is present, so the missing cipherSalt is what has to
    // stop the command.
    writeFile(work.file("nosalt.txt"), "thresholdKeyWord = 'Mlt'\npassphraseSuffix = 'x'\n");
    const RunResult run = runTessera({"encrypt", "--kind", "threshold", "--startup", work.file("nosalt.txt"),
                                      work.file("plain.txt"), work.file("container.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "tessera encrypt: the start-up file sets no cipherSalt\n");
}

} // namespace
} // namespace tessera::clitest
