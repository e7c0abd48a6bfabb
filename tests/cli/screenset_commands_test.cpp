// tessera info and tessera check: a screenset described channel by channel, and a load that either
// succeeds or is explained by its result, its file and the key or line that stopped it.
#include <gtest/gtest.h>

#include <sstream>

#include "cli_run.h"
#include "support/screenset_builder.h"

namespace tessera::clitest {
namespace {

using tessera::testing::ScreensetDir;
using tessera::testing::TempDir;
using tessera::testing::writeFile;

// The encrypt command and the check command read the same text, so a file written under it can be
// decoded under it. Every line ends in a newline, which lets a test put other settings in front.
constexpr const char *kCipherSettings = "calibrationKeyWord = 'Kalibr'\n"
                                        "thresholdKeyWord = 'Mlt'\n"
                                        "passphraseSuffix = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'\n"
                                        "cipherSalt = 'a1b2c3d4e5f60718'\n";

// A newline at the end of the text does not add an empty last line: "a\nb\n" gives two lines, and
// an empty text gives none.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The table line whose first column is `channels`, split into its columns.
std::vector<std::string> tableRow(const std::string &out, const std::string &channels) {
    for (const std::string &line : lines(out)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        // The first word must match as a whole, so asking for "0" does not find the row "0-1". A
        // blank line leaves the word empty and is passed over.
        if (first != channels) continue;
        // Columns are split at white space, so a cell that contains spaces comes back as several
        // items: a tile of "12 x 12" is three.
        std::vector<std::string> columns{first};
        for (std::string word; words >> word;)
            columns.push_back(word);
        return columns;
    }
    // No such row gives an empty list. An equality check then fails with the output shown, while
    // .at(2) throws, which gtest reports as a failure of the test.
    return {};
}

TEST(InfoCommand, ListsEachChannelOrRunOfAlikeChannels) {
    ScreensetDir mixed;
    writeMixedScreenset(mixed);
    RunResult run = runTessera({"info", mixed.name()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The row holds the channel, the screen type, maxDrops and then the file, tile and calibration
    // cells, where "-" stands for one that does not apply.
    EXPECT_EQ(tableRow(run.out, "0"), (std::vector<std::string>{"0", "QUANTIZE", "3", "-", "-", "-", "-"})) << run.out;
    EXPECT_EQ(tableRow(run.out, "1"),
              (std::vector<std::string>{"1", "VARIAN", "3", "tile.bin", "12", "x", "12", "-", "-"}))
        << run.out;
    EXPECT_EQ(tableRow(run.out, "3"), (std::vector<std::string>{"3", "QUANTIZE", "7", "-", "-", "-", "-"})) << run.out;

    // Alike channels share a row.
    ScreensetDir runs;
    // Six channels, 0 to 5, of which only channel 2 departs from the shared settings. Channels 0-1
    // and 3-5 are alike but not neighbours, so they stay two rows.
    runs.config("maxChannel = 5\nscreenType = 'Quantize'\nmaxDrops = 1\n[2]\nmaxDrops = 7\n");
    run = runTessera({"info", runs.name()});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(tableRow(run.out, "0-1").at(2), "1") << run.out;
    EXPECT_EQ(tableRow(run.out, "2").at(2), "7") << run.out;
    EXPECT_EQ(tableRow(run.out, "3-5").at(2), "1") << run.out;

    // Threshold channels show their built-in tile, and the drop table and calibration config.txt names.
    ScreensetDir vitra;
    // The table's contents do not matter here, only the file's name in the listing, so every entry
    // is 0.
    vitra.write("drops.bin", tessera::testing::dropTable([](int, int) { return uint8_t{0}; }));
    vitra.write("lin2.txt", tessera::testing::textTable(std::vector<float>(256, 0.5f)));
    // The top settings give all three channels the same drop table, hence "(shared)". Only channel
    // 2 gets a calibration file, so row 0 ends in "-" and row 2 in "table lin2.txt".
    vitra.config("maxChannel = 2\ncalibrationMethod = 'Table'\nscreenType = 'Vitra'\nmaxDrops = 1\n"
                 "dropLevels = [0.0, 1.0, 0.0, 1.0]\ndropFile = 'drops.bin'\n[2]\nlinData = 'lin2.txt'\n");
    run = runTessera({"info", vitra.name()});
    ASSERT_EQ(run.status, 0) << run.err;
    // Found under "0" alone: channels 0 and 1 have the same settings in config.txt and still do
    // not share a row.
    EXPECT_EQ(tableRow(run.out, "0"),
              (std::vector<std::string>{"0", "VITRA", "1", "built-in", "tile", "8", "-", "drops.bin", "(shared)", "-"}))
        << run.out;
    EXPECT_EQ(tableRow(run.out, "2"), (std::vector<std::string>{"2", "VITRA", "1", "built-in", "tile", "10", "-",
                                                                "drops.bin", "(shared)", "table", "lin2.txt"}))
        << run.out;
}

TEST(CheckCommand, SaysTheScreensetLoadsAndWhatItRead) {
    ScreensetDir mixed;
    writeMixedScreenset(mixed);
    const RunResult run = runTessera({"check", mixed.name()});
    ASSERT_EQ(run.status, 0) << run.err;
    // A successful load reports the range of channels and the full path of each data file it read.
    EXPECT_NE(run.out.find("loads: channels 0-3"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("read " + mixed.file("tile.bin")), std::string::npos) << run.out;
}

// A drop table that every channel shares is read for each of them, and listed once.
TEST(CheckCommand, ListsEachDataFileOnce) {
    ScreensetDir shared;
    shared.write("drops.bin", tessera::testing::dropTable([](int, int) { return uint8_t{0}; }));
    shared.config("maxChannel = 2\nscreenType = 'Vitra'\nmaxDrops = 1\ndropLevels = [0.0, 1.0, 0.0, 1.0]\n"
                  "dropFile = 'drops.bin'\n");
    const RunResult run = runTessera({"check", shared.name()});
    ASSERT_EQ(run.status, 0) << run.err;
    // The indent and the newline are part of the search text, so only a whole line counts and a
    // longer path that merely contains this one does not.
    const std::string line = "  read " + shared.file("drops.bin") + "\n";
    const size_t first = run.out.find(line);
    ASSERT_NE(first, std::string::npos) << run.out;
    // The second search starts one character after the first hit; finding nothing proves that the
    // line stands there once, although three channels use the file.
    EXPECT_EQ(run.out.find(line, first + 1), std::string::npos) << run.out;
}

TEST(CheckCommand, NamesWhatStopsTheLoad) {
    struct Case {
        const char *name;
        std::string config;
        const char *expected;
    };
    const std::vector<Case> cases = {
        {"value of the wrong kind", "screenType = 'Quantize'\n# comment\nmaxDrops = 3.5\n",
         "TesseraErrBadSetting (a settings line is malformed, or a value has the wrong kind, range or length): "
         "config.txt line 3: key 'maxDrops' = 3.5"},
        {"unknown key", "screenType = 'Quantize'\nmaxDrop = 3\n", "TesseraErrUnknownKey"},
        {"unknown key named", "screenType = 'Quantize'\nmaxDrop = 3\n", "config.txt line 2: key 'maxDrop' = 3"},
        {"malformed line", "screenType = 'Quantize'\nmaxDrops 3\n",
         "config.txt line 2: a line without \"=\": maxDrops 3"},
        {"table beyond maxChannel", "maxChannel = 2\n[3]\nscreenType = 'Quantize'\n", "config.txt line 2: table [3]"},
        {"missing data file", "screenType = 'Varian'\nmaxDrops = 1\n[1]\nbinfile = 'absent.bin'\n",
         "TesseraErrNoDataFile (a threshold or drop-table file is missing or empty): data file "},
        {"missing data file named by its key", "screenType = 'Varian'\nmaxDrops = 1\n[1]\nbinfile = 'absent.bin'\n",
         "absent.bin, named by config.txt line 4: key 'binfile' = absent.bin"},
        {"threshold channel without its drop levels",
         "maxChannel = 1\nscreenType = 'Corla'\nmaxDrops = 3\n[1]\ndropLevels = [0.0, 1.0]\n",
         "end of config.txt: channel 0 (Corla) has 0 dropLevels ranges where maxDrops 3 needs 4"},
        {"missing calibration file",
         "calibrationMethod = 'Table'\nscreenType = 'Vitra'\nmaxDrops = 1\ndropLevels = [0.0, 1.0, 0.0, "
         "1.0]\n[4]\nlinData = 'lin.txt'\n",
         "TesseraErrNoCalibrationFile (a calibration file is missing or empty): calibration file lin.txt of channel 4 "
         "is missing"},
        {"no config.txt", "", "TesseraErrNoSettingsFile (a settings file is missing or empty): "},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScreensetDir dir;
        // An empty string stands for a folder without any config.txt, not for an empty file.
        if (!c.config.empty()) dir.config(c.config);
        const RunResult run = runTessera({"check", dir.name()});
        EXPECT_EQ(run.status, 1);
        // The message must begin with the command and the screenset, and the count below holds the
        // whole explanation to one line.
        EXPECT_EQ(run.err.find("tessera check: screenset '" + dir.name() + "' does not load: "), 0u) << run.err;
        EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
}

// An encrypted cell file loads under the start-up file's cipher settings and fails to decode without them.
TEST(CheckCommand, DecodesEncryptedFilesWithTheStartupSettings) {
    TempDir work;
    writeFile(work.file("startup.txt"), kCipherSettings);
    writeFile(work.file("cell.txt"), tessera::testing::cellFile(2, 2, 4, {0, 1, 2, 3}, 2));
    ScreensetDir dir;
    // The encrypted file goes straight into the screenset's folder while the plain one stays in
    // the work folder, so check can only load the encrypted form.
    const RunResult encrypt = runTessera({"encrypt", "--kind", "threshold", "--startup", work.file("startup.txt"),
                                          work.file("cell.txt"), dir.file("cell.enc")});
    ASSERT_EQ(encrypt.status, 0) << encrypt.err;
    dir.config("maxChannel = 1\nscreenType = 'Vitra'\nmaxDrops = 1\ndropLevels = [0.0, 1.0, 0.0, 1.0]\n[1]\nbinfile = "
               "'cell.enc'\n");

    RunResult run = runTessera({"check", dir.name(), "--startup", work.file("startup.txt")});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("read " + dir.file("cell.enc")), std::string::npos) << run.out;

    // The user's own trace settings do not take the trace away from check.
    writeFile(work.file("traced.txt"), std::string("debug = 'calls'\ndebugFilename = 'stdout'\n") + kCipherSettings);
    run = runTessera({"check", dir.name(), "--startup", work.file("traced.txt")});
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_EQ(run.out.find("TesseraStartup called"), std::string::npos) << run.out;

    // The screenset is unchanged and only --startup is gone, so the failure comes from the cipher
    // settings that are no longer given.
    run = runTessera({"check", dir.name()});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("TesseraErrDecodeFailed (an encrypted data file could not be decoded): data file " +
                           dir.file("cell.enc") + ", named by config.txt line 6: key 'binfile' = cell.enc"),
              std::string::npos)
        << run.err;

    // Here the start-up file itself is at fault: maxThreads takes a number and gets a word. check
    // has to name that key rather than blame the cell file, which also lacks its cipher settings
    // in this run.
    writeFile(work.file("bad.txt"), "maxThreads = 'four'\n");
    run = runTessera({"check", dir.name(), "--startup", work.file("bad.txt")});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("TesseraErrBadSetting"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("key 'maxThreads' = four"), std::string::npos) << run.err;
}

} // namespace
} // namespace tessera::clitest
