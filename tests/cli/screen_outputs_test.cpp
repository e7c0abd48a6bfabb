// tessera screen never loses or half-writes a user's file: an output that is the input is refused, every
// mistake of the command line is refused before an output is touched, and a run that fails or is
// killed leaves the old output as it was.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "cli_run.h"

// The process's own environment, handed on to the program that posix_spawn starts below.
extern char **environ;

namespace tessera::clitest {
namespace {

using tessera::testing::readFile;
using tessera::testing::ScreensetDir;
using tessera::testing::TempDir;
using tessera::testing::writeFile;

// Every test starts from a valid input and two old outputs with known contents. A refused or
// failed run must leave those outputs alone, and a complete run must replace them.
class ScreenOutputs : public ::testing::Test {
  protected:
    void SetUp() override {
        writeMixedScreenset(screenset);
        writeTiff(input(), 24, 16, 8, PHOTOMETRIC_MINISWHITE, {testRasterSamples(24, 16, 8, 5, 0, 0)});
        // Plain words that are neither a TIFF nor a PNG, so even a partly written output differs
        // from them.
        writeFile(levels(), "old levels");
        writeFile(preview(), "old preview");
    }
    std::string input() const { return work.file("in.tif"); }
    std::string levels() const { return work.file("levels.tif"); }
    std::string preview() const { return work.file("preview.png"); }
    std::vector<std::string> screen(std::vector<std::string> options) const {
        // The options go after the four fixed words: screen({"--zoom", "4"}) gives screen,
        // SCREENSET, INPUT, OUTPUT, --zoom, 4. The vector is a copy, so the caller's list does not
        // change.
        options.insert(options.begin(), {"screen", screenset.name(), input(), levels()});
        return options;
    }
    // The outputs hold what they held and nothing else appeared beside them.
    void expectUntouched(const std::vector<std::string> &names) const {
        EXPECT_EQ(readFile(levels()), "old levels");
        EXPECT_EQ(readFile(preview()), "old preview");
        // The names must have been listed before the run, after the test made its own extra files;
        // a temporary file left behind shows up as one name too many.
        EXPECT_EQ(folderNames(work.path().string()), names);
    }

    ScreensetDir screenset;
    TempDir work;
};

TEST_F(ScreenOutputs, AnOutputThatIsTheInputIsRefused) {
    const std::string original = readFile(input());
    // The folder has to exist, because the system resolves sub/../in.tif by walking through sub.
    std::filesystem::create_directories(work.file("sub"));
    // A hard link is a second name for the same file with no path in common, so comparing resolved
    // paths would not find it. The .png name lets the same file be offered as a preview without
    // tripping over the rule on its ending.
    std::filesystem::create_hard_link(input(), work.file("hard.tif"));
    std::filesystem::create_hard_link(input(), work.file("hard.png"));
    std::filesystem::create_symlink(input(), work.file("link.tif"));
    // OUTPUT is INPUT by the same path, by a detour, by a hard link and with INPUT behind a
    // symbolic link; the last case does it through --preview while OUTPUT is a proper file.
    const std::vector<std::vector<std::string>> cases = {
        {"screen", screenset.name(), input(), input()},
        {"screen", screenset.name(), input(), work.file("sub/../in.tif")},
        {"screen", screenset.name(), input(), work.file("hard.tif")},
        {"screen", screenset.name(), work.file("link.tif"), input()},
        {"screen", screenset.name(), input(), levels(), "--preview", work.file("sub/../hard.png")},
    };
    for (const auto &arguments : cases) {
        // Only the preview case has more than four words, and its sixth is the preview path.
        SCOPED_TRACE(arguments[3] + (arguments.size() > 4 ? " " + arguments[5] : std::string()));
        const RunResult run = runTessera(arguments);
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find("is the same file as INPUT"), std::string::npos) << run.err;
        // The input's bytes are compared as well as the message, since a refusal that came after
        // opening the output would already have emptied the input.
        EXPECT_EQ(readFile(input()), original);
        EXPECT_EQ(readFile(levels()), "old levels");
    }
}

TEST_F(ScreenOutputs, MistakesAreRefusedBeforeAnyOutputIsTouched) {
    ScreensetDir twoChannels;
    // maxChannel is the highest channel number, not a count, so 1 means channels 0 and 1. That is
    // two too few for the four-channel picture written next.
    twoChannels.config("maxChannel = 1\nscreenType = 'Quantize'\nmaxDrops = 1\n");
    writeTiff(work.file("cmyk.tif"), 4, 4, 8, PHOTOMETRIC_SEPARATED,
              std::vector<std::vector<uint32_t>>(4, std::vector<uint32_t>(16, 7)));
    // Listed after cmyk.tif is written, so that file belongs to the expected names. The
    // two-channel screenset lies in a folder of its own.
    const std::vector<std::string> expectedNames = folderNames(work.path().string());
    struct Case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const std::string p = preview();
    // Each case has one mistake in an otherwise usable command, so the message can only come from
    // that mistake. For the preview bound, 1000 x 800 at zoom 64 is 64000 x 51200 = 3,276,800,000
    // pixels, hence the 3.3 gigapixels in the text.
    const std::vector<Case> cases = {
        {screen({"--preview", p, "--inks", "purple"}), "--inks: unknown ink colour 'purple'"},
        {screen({"--preview", p, "--inks", "magneta"}), "did you mean 'magenta'?"},
        {screen({"--preview", p, "--inks", "cyan,magenta"}), "--inks names 2 inks for 1 screened channels"},
        {screen({"--zoom", "4"}), "--zoom magnifies the preview: give --preview FILE.png as well"},
        {screen({"--inks", "cyan"}), "--inks colours the preview"},
        {screen({"--preview", p, "--zoom", "65"}), "--zoom 65: give a whole number from 1 to 64"},
        {screen({"--preview", p, "--zoom", "64", "--width", "1000", "--height", "800"}),
         "the preview would be 64000 x 51200 pixels (3.3 gigapixels), above the bound of 2 gigapixels"},
        {screen({"--origin-x", "-5"}), "--origin-x -5: cannot be negative"},
        {screen({"--origin-y", "1e3"}), "--origin-y 1e3: give a whole number"},
        {screen({"--channel", "4"}), "--channel 4: screenset '" + screenset.name() + "' has channels 0-3"},
        {screen({"--channel", "0,,1"}), "--channel 0,,1: an empty item"},
        {screen({"--page", "2"}), "--page 2: '" + input() + "' has 1 page"},
        {screen({"--compress", "zip"}), "--compress zip: choose none, deflate, lzw or packbits"},
        {screen({"--threads", "0"}), "--threads 0: give a whole number from 1 to 256"},
        {{"screen", screenset.name(), input(), work.file("no/levels.tif")},
         "the folder '" + work.file("no") + "' of OUTPUT"},
        {{"screen", screenset.name(), input(), work.file("in.tif/levels.tif")}, "is not a folder"},
        {{"screen", screenset.name(), input(), work.path().string()}, "is a folder: name a file"},
        {{"screen", screenset.name(), input(), work.file("levels.png"), "--channel", "0,1"},
         "a PNG holds one channel of levels and 2 are screened"},
        {{"screen", screenset.name(), input(), work.file("levels.pgm"), "--compress", "lzw"},
         "--compress applies to a levels TIFF"},
        {{"screen", screenset.name(), input(), levels(), "--format", "png"},
         "OUTPUT '" + levels() + "' is named as a TIFF but --format asks for PNG"},
        {{"screen", screenset.name(), input(), levels(), "--preview", work.file("p.tif")},
         "the preview is a PNG: name it .png"},
        {{"screen", screenset.name(), input(), work.file("both.png"), "--preview", work.file("./both.png")},
         "OUTPUT and --preview name the same file"},
        {{"screen", screenset.name(), work.file("absent.tif"), levels()},
         "INPUT '" + work.file("absent.tif") + "' does not exist"},
        {{"screen", screenset.name(), work.file("cmyk.tif"), levels(), "--channel", "0,1"},
         "--channel names 2 screenset channels but '" + work.file("cmyk.tif") + "' has 4 channels (CMYK)"},
        {{"screen", twoChannels.name(), work.file("cmyk.tif"), levels()},
         "'" + work.file("cmyk.tif") + "' has 4 channels (CMYK) but screenset '" + twoChannels.name() +
             "' has 2 (channels 0-1); by default image channel c goes through screenset channel c. --channel maps"},
        {screen({"--channel", "0", "1", "2"}), "lists are written with commas, --channel 0,1,2,3"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.message);
        const RunResult run = runTessera(c.arguments);
        EXPECT_EQ(run.status, 2);
        // The prefix has to be at position 0, and the line count below allows a single line: the
        // user sees one message with nothing before or after it.
        EXPECT_EQ(run.err.find("tessera screen: "), 0u) << run.err;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // Checked after every case rather than once at the end, so the case that touched an output
        // is the one reported.
        expectUntouched(expectedNames);
    }
}

// Polls until a temporary file of the outputs appears beside them; returns its name.
std::string awaitTemporary(const std::string &folder, std::chrono::seconds limit) {
    // The steady clock keeps the limit true even if the system time is changed while the test
    // waits.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        for (const std::string &name : folderNames(folder))
            if (name.find(".tessera-") != std::string::npos) return name;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    // An empty name means that the time ran out. The caller tests for it only after it has stopped
    // and reaped the child.
    return {};
}

// A run killed while it works leaves the old outputs; one ended by SIGTERM or SIGINT also takes its
// temporary files away, and so does a run that fails.
TEST_F(ScreenOutputs, AnEndedRunLeavesTheOldOutputs) {
    // Rewriting the input below keeps its name, so this list stays right for the whole test.
    const std::vector<std::string> names = folderNames(work.path().string());
    // A preview of 480 x 320 pixels zoomed 64 times (630 megapixels) takes long enough to be caught at work.
    writeTiff(input(), 480, 320, 8, PHOTOMETRIC_MINISWHITE, {testRasterSamples(480, 320, 8, 5, 0, 0)});
    // SIGKILL cannot be caught, so that run has no chance to tidy up. The other two can be
    // handled, and the program is expected to remove its temporary files.
    for (int signalNumber : {SIGKILL, SIGTERM, SIGINT}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const std::vector<std::string> arguments = {
            TESSERA_CLI_PROGRAM, "screen",  screenset.name(), input(), levels(),
            "--preview",         preview(), "--zoom",         "64",    "--no-progress"};
        // The pointers lead into the strings of arguments, which must therefore stay alive and
        // unchanged until the spawn. The list has to end in a null pointer.
        std::vector<char *> argv; // NOLINT: posix_spawn takes non-const words
        for (const std::string &argument : arguments)
            argv.push_back(const_cast<char *>(argument.c_str()));
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = 0;
        ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The signal is sent only once a temporary file is seen, which shows that the run has
        // opened an output and is at work.
        const std::string temporary = awaitTemporary(work.path().string(), std::chrono::seconds(20));
        kill(child, signalNumber);
        int status = 0;
        // The child is stopped and waited for before anything is asserted; an ASSERT before this
        // would return from the test and leave the program running.
        waitpid(child, &status, 0);
        ASSERT_FALSE(temporary.empty());
        // Also holds for SIGTERM and SIGINT: after tidying up, the program must still end by the
        // signal, not by an ordinary exit status.
        EXPECT_TRUE(WIFSIGNALED(status)) << "the run ended before it was stopped";
        EXPECT_EQ(readFile(levels()), "old levels");
        EXPECT_EQ(readFile(preview()), "old preview");
        // The test removes what the killed run left. Otherwise the comparison of names would fail,
        // and the next round would find the stale file at once and send its signal too early.
        if (signalNumber == SIGKILL) {
            for (const std::string &name : folderNames(work.path().string()))
                if (name.find(".tessera-") != std::string::npos) std::filesystem::remove(work.file(name));
        }
        EXPECT_EQ(folderNames(work.path().string()), names);
    }
    // Screening fails after the outputs were opened: 16-bit samples through VARIAN.
    writeTiff(input(), 8, 8, 16, PHOTOMETRIC_MINISWHITE, {std::vector<uint32_t>(64, 1000)});
    const RunResult run = runTessera(screen({"--channel", "1", "--preview", preview()}));
    // Status 1 marks a run that failed at work; mistakes of the command line, as in the tests
    // above, give 2.
    EXPECT_EQ(run.status, 1);
    expectUntouched(names);

    // Screening fails in the last bands of a page screened as it is read, while earlier bands are
    // written: levels above 255 cannot go into the 8-bit levels. The run names that failure, not the
    // bands it stopped, and leaves the old levels.
    ScreensetDir deep;
    // A single channel whose full ink gives level 1000, which is legal in the screenset and
    // becomes a failure only when it has to fit into 8 bits.
    deep.config("screenType = 'Quantize'\nmaxDrops = 1000\n");
    const uint32_t width = 3000, height = 400;
    std::vector<uint32_t> dark(size_t{width} * height, 0);
    // The last 20 of the 400 rows, 60,000 samples, are full ink and the 380 rows above are blank.
    // Only the end of the page can fail, by which time earlier bands are on their way.
    std::fill(dark.end() - width * 20, dark.end(), 65535);
    writeTiff(input(), width, height, 16, PHOTOMETRIC_MINISWHITE, {dark});
    // One thread meets the failure in order; with six, other bands may be in work when it happens,
    // and the message must be the same.
    for (const char *threads : {"1", "6"}) {
        const RunResult failed =
            runTessera({"screen", deep.name(), input(), levels(), "--threads", threads});
        EXPECT_EQ(failed.status, 1) << threads;
        EXPECT_NE(failed.err.find("gives level 1000, above the 255 an 8-bit level holds"), std::string::npos)
            << failed.err;
        EXPECT_EQ(readFile(levels()), "old levels");
        EXPECT_EQ(folderNames(work.path().string()), names);
    }
}

TEST_F(ScreenOutputs, ACompleteRunReplacesTheOutputs) {
    const RunResult run = runTessera(screen({"--preview", preview()}));
    ASSERT_EQ(run.status, 0) << run.err;
    // The old contents could not be read as a TIFF at all, so a width of 24 shows that the file
    // was replaced. Without --zoom the preview has one pixel for each sample and is 24 wide too.
    EXPECT_EQ(readTiffSamples(levels()).width, 24u);
    EXPECT_EQ(readPngPixels(preview()).width, 24u);
    // Nothing but the input and the two outputs may remain, so a finished run must not leave
    // temporary files either.
    EXPECT_EQ(folderNames(work.path().string()), (std::vector<std::string>{"in.tif", "levels.tif", "preview.png"}));
}

} // namespace
} // namespace tessera::clitest
