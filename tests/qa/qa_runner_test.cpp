// The QA runner: script lines and their settings, the fields of a test line with their defaults,
// the three kinds of expected outcome, the library life of each run and the exact report lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "frame/context.h"
#include "frame/tessera.h"
#include "qa/qa_script.h"
#include "support/library_fixture.h"

namespace tessera {
namespace {

namespace fs = std::filesystem;
using testing::writeFile;

// Everything written to standard output (file descriptor 1) while `body` runs.
std::string captureStdout(const std::function<void()> &body) {
    // Text already buffered belongs to the real output; without this flush it would end up in the
    // sink and in the captured text.
    std::fflush(stdout);
    // The duplicate keeps the real output open while descriptor 1 points at the sink, so that it
    // can be put back afterwards.
    const int saved = ::dup(1);
    std::FILE *sink = std::tmpfile();
    if (saved < 0 || !sink) {
        ADD_FAILURE() << "cannot redirect standard output";
        return {};
    }
    ::dup2(::fileno(sink), 1);
    body();
    // Output of the body may still sit in the stdio buffer. It has to be flushed before descriptor
    // 1 is switched back, or it would be missing from the captured text and appear on the real
    // output.
    std::fflush(stdout);
    ::dup2(saved, 1);
    ::close(saved);
    std::string text;
    // Descriptor 1 and the sink share one file offset, which the body's output has moved to the
    // end, so reading must start again from the front.
    std::rewind(sink);
    char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof chunk, sink)) > 0)
        text.append(chunk, got);
    // Closing a file made by tmpfile also deletes it.
    std::fclose(sink);
    return text;
}

// Times differ from run to run: every decimal fraction (digits, ".", digits) becomes "T" before a
// report is compared.
std::string maskTimes(const std::string &text) {
    // Positions past the end count as no digit, so the scan below may look at end + 1 without a
    // check of its own.
    auto digit = [&](size_t i) { return i < text.size() && text[i] >= '0' && text[i] <= '9'; };
    std::string masked;
    for (size_t i = 0; i < text.size();) {
        size_t end = i;
        while (digit(end))
            ++end;
        // Both sides of the point need a digit: "time=0.012 secs" becomes "time=T secs", while a
        // point followed by other text is kept.
        if (end > i && end < text.size() && text[end] == '.' && digit(end + 1)) {
            end += 1;
            while (digit(end))
                ++end;
            masked += 'T';
            i = end;
        } else if (end > i) {
            // A run of digits without a fraction is copied whole, so counts, status values and
            // result codes are still compared exactly.
            masked.append(text, i, end - i);
            i = end;
        } else {
            masked += text[i++];
        }
    }
    return masked;
}

// A scratch directory with a valid start-up file, one with a syntax error, and a screenset
// directory without a config.txt (every screening request for it fails with 3).
class QaRunner : public ::testing::Test {
  protected:
    void SetUp() override {
        // The paths are made here and the files written below, before each test. The second line
        // of the bad file lacks its equals sign, so start-up gets past the first line before it
        // fails.
        startup_ = (root_ / "startup.ini").string();
        badStartup_ = (root_ / "bad.ini").string();
        empty_ = (root_ / "empty").string();
        writeFile(startup_, "maxThreads = 4\n");
        writeFile(badStartup_, "maxThreads = 4\nmaxScreensets 2\n");
        fs::create_directory(empty_);
    }

    void TearDown() override {
        // A start-up that failed part-way leaves the library started; the next test needs it stopped.
        if (libraryContext) TesseraShutdown();
    }

    // A context as a host prepares it for tsQASingleTest.
    QaContext hostContext(const std::string &startup, int32_t verbose = 0) const {
        // Every field starts at zero, which tests rely on: an empty errorText or expected means
        // the runner wrote nothing there, and a zero timingRepeat counts as unset.
        QaContext context;
        std::memset(&context, 0, sizeof context);
        context.verbose = verbose;
        std::snprintf(context.startupFile, sizeof context.startupFile, "%s", startup.c_str());
        return context;
    }

    std::string script(const std::string &name, const std::string &text) const {
        const std::string path = (root_ / name).string();
        writeFile(path, text);
        return path;
    }

    // root_ refers to the path held by dir_, and members are initialised in the order of their
    // declaration, so dir_ has to stay above it.
    testing::TempDir dir_;
    const fs::path &root_ = dir_.path();
    std::string startup_;
    std::string badStartup_;
    std::string empty_;
};

TEST_F(QaRunner, ScriptLinesAreClassifiedAfterCleaning) {
    // Leading blanks go, and carriage returns and line feeds go wherever they stand, even inside
    // the line.
    EXPECT_EQ(cleanQaLine(" \t0x1,a\r,b\r\n"), "0x1,a,b");
    EXPECT_EQ(classifyQaLine(cleanQaLine("   \r\n")), QaLineKind::Ignored);
    EXPECT_EQ(classifyQaLine(cleanQaLine("\t# verbose = 2")), QaLineKind::Ignored);
    // A line need not hold a known setting word to be classified as a setting; applyQaSetting
    // later accepts unknown ones without changing anything.
    EXPECT_EQ(classifyQaLine(cleanQaLine("  anything = 1")), QaLineKind::Setting);
    EXPECT_EQ(classifyQaLine(cleanQaLine("0x1234,dir")), QaLineKind::Test);
}

TEST_F(QaRunner, SettingWordsAreSearchedInTheirOrder) {
    struct Case {
        const char *line;
        int32_t verbose;
        int32_t timingRepeat;
        const char *startupFile;
    };
    // Each case starts from verbose 1, timingRepeat 7 and startup "old", so those values in a row
    // mean that the setting was left alone. Numbers are read from the front of the value: trailing
    // text is ignored, no number gives 0, and too large a number stops at INT32_MAX. The file name
    // loses its leading blanks but keeps the trailing ones.
    const Case cases[] = {
        {"verbose = 2", 2, 7, "old"},
        {"verbose=-3 and more", -3, 7, "old"},
        {"verbose = none", 0, 7, "old"},
        {"verbose = 99999999999", INT32_MAX, 7, "old"},
        {"timingRepeat =  4", 1, 4, "old"},
        {"startup =  /some where/settings.ini  ", 1, 7, "/some where/settings.ini  "},
        // The whole line is searched, so a file name holding a setting word decides the setting.
        {"startup = /etc/verbose.ini", 0, 7, "old"},
        {"startup = /etc/timingRepeat5", 1, 0, "old"},
        {"unknown = 3", 1, 7, "old"},
    };
    for (const Case &c : cases) {
        QaContext context = hostContext("old", 1);
        context.timingRepeat = 7;
        EXPECT_TRUE(applyQaSetting(c.line, context)) << c.line;
        EXPECT_EQ(context.verbose, c.verbose) << c.line;
        EXPECT_EQ(context.timingRepeat, c.timingRepeat) << c.line;
        EXPECT_STREQ(context.startupFile, c.startupFile) << c.line;
    }
}

TEST_F(QaRunner, OverlongStartupNameIsRefusedNotCut) {
    QaContext context = hostContext("old");
    // The field holds 1023 characters and the terminator; one character more is refused.
    EXPECT_TRUE(applyQaSetting("startup = " + std::string(1023, 'a'), context));
    EXPECT_EQ(std::strlen(context.startupFile), 1023u);
    EXPECT_FALSE(applyQaSetting("startup = " + std::string(1024, 'a'), context));
    // The earlier name is cleared too, so a refused line does not leave the previous start-up file
    // in force.
    EXPECT_STREQ(context.startupFile, "");

    // In a script the refused line counts as a failure.
    const std::string path = script("long.qa", "verbose = 1\nstartup = " + std::string(2000, 'b') + "\n");
    // Starts at 1, the opposite of the expected result, so that the check cannot pass on an
    // untouched variable.
    uint8_t passed = 1;
    const std::string out = captureStdout([&] { passed = tsQATest(path.c_str()); });
    EXPECT_EQ(passed, 0);
    // No test line ran, so the single failure counted here comes from the setting.
    EXPECT_EQ(maskTimes(out), "qaTest complete: 0 OK, 1 Fail in T secs\n");
}

TEST_F(QaRunner, TestLineFieldsTakeTheirDefaults) {
    // The directory does not exist, so each line fails after its fields are read and before any run.
    const std::string missing = (root_ / "missing").string();
    struct Case {
        std::string fields;
        uint64_t width, height;
        int32_t pattern;
        uint64_t bits;
        uint16_t value1, value2;
        uint64_t stride, channel, originX, originY;
        int64_t nozzleOffset, outputWidth, outputHeight;
    };
    // Stride is width times bits divided by 8, plus the padding field: 16 pixels of 12 bits give
    // 24, and 7 pixels of 16 bits with padding 3 give 17. Left-out values depend on pattern and
    // depth: pattern 1 gives 100 at 8 bits and 10000 at 12. The two values are cut to 16 bits, so
    // 70000 becomes 4464 and -1 becomes 65535.
    const Case cases[] = {
        {"", 5100, 6100, 3, 8, 0, 0, 5100, 0, 0, 0, 0, 0, 0},
        {",16,16,1", 16, 16, 1, 8, 100, 100, 16, 0, 0, 0, 0, 0, 0},
        {",16,16,4,16", 16, 16, 4, 16, 10000, 10000, 32, 0, 0, 0, 0, 0, 0},
        {",16,16,1,12", 16, 16, 1, 12, 10000, 10000, 24, 0, 0, 0, 0, 0, 0},
        {",16,16,5,16", 16, 16, 5, 16, 0, 0, 32, 0, 0, 0, 0, 0, 0},
        {",16,16,-1,8,9", 16, 16, -1, 8, 9, 0, 16, 0, 0, 0, 0, 0, 0},
        {", 7 ,9,2,16,70000,-1,3,5,6,7,-8,99,20,30", 7, 9, 2, 16, 4464, 65535, 17, 5, 6, 7, -8, 20, 30},
    };
    for (const Case &c : cases) {
        const std::string line = "0x1," + missing + c.fields;
        QaContext context = hostContext(startup_);
        // Nonzero values are planted so that the checks below can tell fields the runner resets
        // from the one it keeps.
        context.options.screenInXDim = 1;
        context.options.nozzleAlign = 2;
        context.options.nozzlesInXDim = 1;
        EXPECT_EQ(tsQASingleTest(line.c_str(), &context), 0) << line;
        EXPECT_STREQ(context.expected, "0x1");
        EXPECT_EQ(context.screenset, missing);
        // The runner fills in the size fields itself, since hostContext left them at zero.
        EXPECT_EQ(context.raster.size, 48u);
        EXPECT_EQ(context.raster.width, c.width) << line;
        EXPECT_EQ(context.raster.height, c.height) << line;
        EXPECT_EQ(context.pattern, c.pattern) << line;
        EXPECT_EQ(context.raster.bitsPerPixel, c.bits) << line;
        EXPECT_EQ(context.value1, c.value1) << line;
        EXPECT_EQ(context.value2, c.value2) << line;
        EXPECT_EQ(context.raster.stride, c.stride) << line;
        EXPECT_EQ(context.options.size, 64u);
        EXPECT_EQ(context.options.channel, c.channel) << line;
        EXPECT_EQ(context.options.originX, c.originX) << line;
        EXPECT_EQ(context.options.originY, c.originY) << line;
        EXPECT_EQ(context.options.nozzleOffset, c.nozzleOffset) << line;
        // Zero is expected even for the last case, so the 99 on that line must not end up in
        // nozzleAlign.
        EXPECT_EQ(context.options.nozzleAlign, 0);
        EXPECT_EQ(context.options.nozzlesInXDim, 0);
        EXPECT_EQ(context.options.screenInXDim, 1) << "screenInXDim keeps the context's value";
        EXPECT_EQ(context.outputWidth, c.outputWidth) << line;
        EXPECT_EQ(context.outputHeight, c.outputHeight) << line;
        EXPECT_EQ(libraryContext, nullptr) << "nothing is run for a missing directory";
    }
}

TEST_F(QaRunner, MalformedTestLinesFailAndLeaveTheContext) {
    const std::string lines[] = {
        "0x1",                                                    // one text
        ",",                                                      // two empty texts
        "0x1,",                                                   // empty screenset
        "," + empty_,                                             // empty expected outcome
        "0x1," + empty_ + ",16,abc",                              // not an integer
        "0x1," + empty_ + ",16,16,",                              // empty trailing field
        "0x1," + empty_ + ",1,2,3,4,5,6,7,8,9,10,11,12,13,14,15", // a seventeenth field
        "0x1," + empty_ + ",16,16,4294967296",                    // pattern beyond 32 bits
        "0x1," + empty_ + ",99999999999999999999",                // beyond 64 bits
        std::string(1024, '7') + ":X," + empty_,                  // expected outcome too long to hold
        "0x1," + std::string(1024, 'a'),                          // screenset too long to hold
    };
    for (const std::string &line : lines) {
        QaContext context = hostContext(startup_);
        // A marker value. A return of 0 alone would prove little, because a well-formed checksum
        // line for the empty screenset fails as well; an unchanged width shows that the line was
        // refused before anything was stored.
        context.raster.width = 4242;
        // The message is cut to 60 characters because two of the lines are over a thousand long.
        EXPECT_EQ(tsQASingleTest(line.c_str(), &context), 0) << line.substr(0, 60);
        EXPECT_EQ(context.raster.width, 4242u) << line.substr(0, 60);
        EXPECT_STREQ(context.expected, "");
    }
    // 1023 characters still fit: the line is read, then fails on the missing directory.
    QaContext context = hostContext(startup_);
    const std::string longest = "0x1," + std::string(1023, 'a');
    EXPECT_EQ(tsQASingleTest(longest.c_str(), &context), 0);
    EXPECT_EQ(std::strlen(context.screenset), 1023u);
}

TEST_F(QaRunner, ExpectedOutcomeKindsAreTriedInOrder) {
    struct Case {
        const char *field;
        QaTestKind kind;
        uint32_t checksum;
        double perfLimit;
        const char *second;
    };
    // The order is checksum, then error, then timing. A "0x" anywhere wins, even beside a colon,
    // and its digits end at the first character that is not hexadecimal; no digits or more than 32
    // bits is invalid. A colon wins over a star, so "2*a:b" is an error test. Timing splits at the
    // first star, and an absent limit reads as 0.
    const Case cases[] = {
        {"0x00AbCdEf", QaTestKind::Checksum, 0xabcdef, 0, ""},
        {"sum 0x12zz", QaTestKind::Checksum, 0x12, 0, ""},
        {"0x12:TesseraScreen", QaTestKind::Checksum, 0x12, 0, ""},
        {"0x", QaTestKind::Invalid, 0, 0, ""},
        {"0x123456789", QaTestKind::Invalid, 0, 0, ""},
        {"18:TesseraScreen", QaTestKind::Error, 0, 0, ""},
        {"2*a:b", QaTestKind::Error, 0, 0, ""},
        {"1.25*/tmp/other*x", QaTestKind::Timing, 0, 1.25, "/tmp/other*x"},
        {"*/tmp/other", QaTestKind::Timing, 0, 0, "/tmp/other"},
        {"passes", QaTestKind::Invalid, 0, 0, ""},
    };
    for (const Case &c : cases) {
        const QaExpectation e = classifyExpected(c.field);
        EXPECT_EQ(e.kind, c.kind) << c.field;
        EXPECT_EQ(e.checksum, c.checksum) << c.field;
        EXPECT_EQ(e.perfLimit, c.perfLimit) << c.field;
        EXPECT_EQ(e.secondScreenset, c.second) << c.field;
    }
}

TEST_F(QaRunner, PatternSevenAndInvalidOutcomesFailBeforeAnyLibraryCall) {
    // A library call would show: this start-up file fails part-way and leaves the library started.
    for (const std::string &line : {"0x1," + empty_ + ",16,16,7", "passes," + empty_ + ",16,16"}) {
        // At verbose 2 the runner echoes the line first, so the output shows how far it got.
        QaContext context = hostContext(badStartup_, 2);
        uint8_t passed = 1;
        const std::string out = captureStdout([&] { passed = tsQASingleTest(line.c_str(), &context); });
        EXPECT_EQ(passed, 0);
        EXPECT_EQ(out, "qaLine: <" + line + ">\n") << "no result line for a test that never ran";
        EXPECT_EQ(libraryContext, nullptr);
        EXPECT_STREQ(context.errorText, "");
    }
    // Pattern -1 does run (and so reaches the failing start-up).
    QaContext context = hostContext(badStartup_);
    // With the same start-up file a pattern that is allowed does reach the library, which proves
    // that the checks above would have noticed a call.
    EXPECT_EQ(tsQASingleTest(("0x1," + empty_ + ",16,16,-1").c_str(), &context), 0);
    // The error text is the result code, a colon and the name of the call that failed.
    EXPECT_STREQ(context.errorText, "7:TesseraStartup");
    EXPECT_NE(libraryContext, nullptr);
}

TEST_F(QaRunner, ErrorTestsCompareTheWholeText) {
    struct Case {
        std::string line;
        bool passes;
    };
    // The first four lines meet the same failure, 3 from TesseraScreen, and differ just in the
    // expected text: a trailing blank, another letter case or a missing last letter is enough to
    // fail. The fifth fails earlier, when a raster of 12 bits is requested, so its text names
    // another call.
    const Case cases[] = {
        {"3:TesseraScreen," + empty_ + ",16,16", true},
        {"3:TesseraScreen ," + empty_ + ",16,16", false},
        {"3:tesseraScreen," + empty_ + ",16,16", false},
        {"3:TesseraScree," + empty_ + ",16,16", false},
        {"0:tsCreateTestRaster," + empty_ + ",16,16,3,12", true},
        // A 16-bit scaled output is refused by the scaling call: its stride holds one byte a pixel.
        {"8:TesseraScreen," + empty_ + ",16,16,3,16,0,0,0,0,0,0,0,0,8,8", true},
        {"1:TesseraScreen," + empty_ + ",16,16,3,8,0,0,0,0,0,0,0,0,-8,8", true},
    };
    for (const Case &c : cases) {
        QaContext context = hostContext(startup_);
        EXPECT_EQ(tsQASingleTest(c.line.c_str(), &context), c.passes ? 1 : 0) << c.line;
        EXPECT_EQ(libraryContext, nullptr) << "every run shuts the library down: " << c.line;
    }
}

TEST_F(QaRunner, FailedStartupFailsThatTestAndEveryFollowingOne) {
    const std::string test = "0x1," + empty_ + ",16,16\n";
    // The first test leaves the library started, so each later start-up is refused with 8 instead
    // of 7. The third test expects exactly that and passes.
    const std::string path = script("startup.qa", "verbose = 1\nstartup = " + badStartup_ + "\n" + test + test +
                                                      "8:TesseraStartup," + empty_ + ",16,16\n" + test);
    uint8_t passed = 1;
    const std::string out = captureStdout([&] { passed = tsQATest(path.c_str()); });
    EXPECT_EQ(passed, 0);
    // Three result lines for four tests: at verbose 1 a passing test prints nothing.
    EXPECT_EQ(maskTimes(out), "testTsLib status=0, time=T secs, result=7:TesseraStartup\n"
                              "testTsLib status=0, time=T secs, result=8:TesseraStartup\n"
                              "testTsLib status=0, time=T secs, result=8:TesseraStartup\n"
                              "qaTest complete: 1 OK, 3 Fail in T secs\n");
    EXPECT_NE(libraryContext, nullptr);
    // The library must be stopped before the second script, or its first test would report 8 and
    // never get as far as the missing settings file.
    TesseraShutdown();

    // Without a startup setting the first test meets a missing settings file.
    const std::string bare = script("bare.qa", "verbose = 1\n" + test + test);
    const std::string bareOut = captureStdout([&] { passed = tsQATest(bare.c_str()); });
    EXPECT_EQ(maskTimes(bareOut), "testTsLib status=0, time=T secs, result=3:TesseraStartup\n"
                                  "testTsLib status=0, time=T secs, result=8:TesseraStartup\n"
                                  "qaTest complete: 0 OK, 2 Fail in T secs\n");
}

TEST_F(QaRunner, VerboseLevelsPrintTheirLines) {
    // Both lines meet the same error. The first asks for it and passes; the second asks for a
    // checksum, which a failed run cannot give.
    const std::string pass = "3:TesseraScreen," + empty_ + ",16,16";
    const std::string fail = "0x1234," + empty_ + ",16,16";
    // Indentation, carriage returns, a comment and an empty line are mixed in on purpose: the
    // echoed lines below must show the cleaned text, and the ignored lines must not be counted.
    const std::string body = "  startup = " + startup_ + "\r\n# comment\n\n \t" + pass + "\r\n" + fail + "\n";
    struct Case {
        const char *verbose;
        std::string report;
    };
    // Zero and below print nothing, 1 prints failed tests and the total, and 2 adds the echo and
    // the result of passing tests. The status tells whether the run succeeded, not whether the
    // test passed: the passing line shows status=0 because it expected an error.
    const Case cases[] = {
        {"0", ""},
        {"-1", ""},
        {"1", "testTsLib status=0, time=T secs, result=3:TesseraScreen\n"
              "qaTest complete: 1 OK, 1 Fail in T secs\n"},
        {"2", "qaLine: <" + pass +
                  ">\n"
                  "testTsLib status=0, time=T secs, result=3:TesseraScreen\n"
                  "qaLine: <" +
                  fail +
                  ">\n"
                  "testTsLib status=0, time=T secs, result=3:TesseraScreen\n"
                  "qaTest complete: 1 OK, 1 Fail in T secs\n"},
    };
    for (const Case &c : cases) {
        const std::string path = script("verbose.qa", std::string("verbose = ") + c.verbose + "\n" + body);
        uint8_t passed = 1;
        const std::string out = captureStdout([&] { passed = tsQATest(path.c_str()); });
        // The verdict does not depend on the verbose level; the failing line fails the script even
        // when nothing is printed.
        EXPECT_EQ(passed, 0) << "verbose " << c.verbose;
        EXPECT_EQ(maskTimes(out), c.report) << "verbose " << c.verbose;
    }
}

TEST_F(QaRunner, ScriptThatCannotBeOpenedFailsSilently) {
    uint8_t passed = 1;
    const std::string missing = (root_ / "none.qa").string();
    const std::string out = captureStdout([&] { passed = tsQATest(missing.c_str()); });
    EXPECT_EQ(passed, 0);
    EXPECT_EQ(out, "");
    // Null arguments count as a failed test too, in both entry points.
    EXPECT_EQ(tsQATest(nullptr), 0);
    EXPECT_EQ(tsQASingleTest(nullptr, nullptr), 0);

    // A script of settings and comments only has nothing that fails.
    const std::string quiet = script("quiet.qa", "# nothing to run\nverbose = 0\n");
    EXPECT_EQ(tsQATest(quiet.c_str()), 1);
}

TEST_F(QaRunner, HostStartedLibraryFailsEveryRunAtStartup) {
    // The runner starts the library for every run, so one that the host has already started makes
    // that start-up fail with 8.
    ASSERT_EQ(TesseraStartup(startup_.c_str(), nullptr), TesseraOk);
    QaContext context = hostContext(startup_);
    EXPECT_EQ(tsQASingleTest(("8:TesseraStartup," + empty_ + ",16,16").c_str(), &context), 1);
    // A successful shutdown here shows that the runner did not stop the library that the host had
    // started.
    EXPECT_EQ(TesseraShutdown(), TesseraOk);
}

// Checksum of the 16 x 16 8-bit horizontal ramp screened by QUANTIZE with three drops, padded or scaled
// as a test line can ask; computed here from the level rule, independently of the runner.
uint32_t quantizedRampChecksum(uint64_t width, uint64_t height, uint64_t bits, uint64_t maxDrops,
                               uint64_t sourceWidth) {
    // Holds the levels row by row without stride padding, because padding does not enter the
    // checksum.
    std::string bytes;
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
            const uint64_t sx = x * sourceWidth / width; // nearest neighbour when scaled
            // Sets the value range, 256 for 8 bits and 65536 for 16, and scales the product back
            // down in the level rule.
            const uint64_t shift = bits == 8 ? 8 : 16;
            // With a source width of 16 and three drops, column 5 has the value 5 * 256 / 16 = 80
            // and the level 4 * 80 >> 8 = 1; column 15 has 240 and reaches level 3, the full drop
            // count.
            const uint64_t value = sx * (uint64_t{1} << shift) / sourceWidth;
            const uint64_t level = ((maxDrops + 1) * value) >> shift;
            bytes.push_back(static_cast<char>(level));
            // A 16-bit level is stored low byte first. Levels do not exceed maxDrops, at most 3
            // here, so the high byte is zero.
            if (bits == 16) bytes.push_back('\0');
        }
    }
    // The inner call with a null buffer returns the starting value that Adler-32 needs.
    return static_cast<uint32_t>(adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef *>(bytes.data()),
                                         static_cast<uInt>(bytes.size())));
}

// Eight digits with leading zeros, the form in which the runner prints a checksum, so the result
// can be compared with report lines as text.
std::string hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08x", value);
    return text;
}

// Two QUANTIZE screensets: three drops on channels 0 and 1, and one drop on every channel.
class QaScreening : public QaRunner {
  protected:
    void SetUp() override {
        // The base set-up is replaced by this override and has to be called: it writes the
        // start-up file that these tests use.
        QaRunner::SetUp();
        quantize_ = (root_ / "quantize").string();
        binary_ = (root_ / "binary").string();
        fs::create_directory(quantize_);
        fs::create_directory(binary_);
        // maxChannel = 1 is what makes channel 2 fail in the tests below; the second screenset
        // sets no such bound.
        writeFile(quantize_ + "/config.txt", "maxChannel = 1\nscreenType = \"Quantize\"\nmaxDrops = 3\n");
        writeFile(binary_ + "/config.txt", "screenType = \"Quantize\"\nmaxDrops = 1\n");
    }

    std::string quantize_;
    std::string binary_;
};

TEST_F(QaScreening, ChecksumAndErrorTestsJudgeTheRun) {
    const std::string ramp8 = hex(quantizedRampChecksum(16, 16, 8, 3, 16));
    struct Case {
        std::string line;
        bool passes;
    };
    // The padded line expects the same sum as the plain one, since padding is left out of it. With
    // output size 8 by 4 every second source column is taken. A sum that is off by one must fail,
    // and the channel 2 error fails a checksum line but passes the line that asks for it.
    const Case cases[] = {
        {ramp8 + "," + quantize_ + ",16,16", true},
        {"ramp " + ramp8 + " screened," + quantize_ + ",16,16,3,8,0,0,5", true}, // stride padding
        {hex(quantizedRampChecksum(16, 16, 16, 3, 16)) + "," + quantize_ + ",16,16,3,16", true},
        {hex(quantizedRampChecksum(16, 16, 8, 1, 16)) + "," + binary_ + ",16,16", true},
        {hex(quantizedRampChecksum(8, 4, 8, 3, 16)) + "," + quantize_ + ",16,16,3,8,0,0,0,0,0,0,0,0,8,4", true},
        {hex(quantizedRampChecksum(16, 16, 8, 3, 16) + 1) + "," + quantize_ + ",16,16", false},
        {ramp8 + "," + quantize_ + ",16,16,3,8,0,0,0,1", true},
        {ramp8 + "," + quantize_ + ",16,16,3,8,0,0,0,2", false}, // channel beyond the screenset
        {"18:TesseraScreen," + quantize_ + ",16,16,3,8,0,0,0,2", true},
        {"3:TesseraScreen," + quantize_ + ",16,16", false}, // the run succeeds
    };
    for (const Case &c : cases) {
        QaContext context = hostContext(startup_);
        EXPECT_EQ(tsQASingleTest(c.line.c_str(), &context), c.passes ? 1 : 0) << c.line;
        EXPECT_EQ(libraryContext, nullptr) << c.line;
    }
}

TEST_F(QaScreening, PassingTestReportsItsChecksumAtVerboseTwo) {
    const std::string sum = hex(quantizedRampChecksum(16, 16, 8, 3, 16));
    const std::string line = sum + "," + quantize_ + ",16,16";
    // The same passing line runs at both levels: silent at 1, echoed with its result at 2.
    for (int32_t verbose : {1, 2}) {
        QaContext context = hostContext(startup_, verbose);
        uint8_t passed = 0;
        const std::string out = captureStdout([&] { passed = tsQASingleTest(line.c_str(), &context); });
        EXPECT_EQ(passed, 1);
        EXPECT_EQ(maskTimes(out),
                  verbose == 1 ? std::string()
                               : "qaLine: <" + line + ">\ntestTsLib status=1, time=T secs, result=" + sum + "\n");
        // The checksum is left in the context whether or not it is printed.
        EXPECT_EQ(hex(context.checksum), sum);
    }
}

TEST_F(QaScreening, TimingComparisonUnderAMillisecondFails) {
    QaContext context = hostContext(startup_, 1);
    // Asks that the two screensets be compared with a limit of 1.5. A raster of 4 by 4 pixels is
    // screened in less than a millisecond, too short for a comparison.
    const std::string line = "1.5*" + binary_ + "," + quantize_ + ",4,4";
    uint8_t passed = 1;
    const std::string out = captureStdout([&] { passed = tsQASingleTest(line.c_str(), &context); });
    EXPECT_EQ(passed, 0);
    // status=1 beside a failed test: the screening itself succeeded and gave a checksum, and only
    // the comparison was refused.
    EXPECT_EQ(maskTimes(out), "testTsLib status=1, time=T secs, result=" + hex(context.checksum) + "\n");
    EXPECT_TRUE(context.perfTest);
    EXPECT_EQ(context.timingRepeat, 10) << "an unset repetition count becomes 10 and stays";
    EXPECT_EQ(context.perfLimit, 1.5);
}

TEST_F(QaScreening, TimingComparisonPrintsOnePerfLinePerRepetition) {
    // The default raster (5100 x 6100) takes well over a millisecond to screen.
    const std::string path = script("timing.qa", "verbose = 1\ntimingRepeat = 2\nstartup = " + startup_ + "\n" +
                                                     "1.5*" + binary_ + "," + quantize_ + "\n");
    uint8_t passed = 0;
    const std::string out = captureStdout([&] { passed = tsQATest(path.c_str()); });
    EXPECT_EQ(passed, 1);
    // At verbose 1 the perf lines appear although the test passes, unlike the result line of a
    // passing checksum test.
    EXPECT_EQ(maskTimes(out), "perf[0] " + quantize_ + " T secs versus T secs : T(T)\n" + "perf[1] " + quantize_ +
                                  " T secs versus T secs : T(T)\n" + "qaTest complete: 1 OK, 0 Fail in T secs\n");
    // Three decimals for the ratio and for the limit beside it.
    const size_t ratio = out.find(" : ");
    ASSERT_NE(ratio, std::string::npos);
    const size_t limit = out.find('(', ratio);
    EXPECT_EQ(out.substr(limit, 8), "(1.500)\n");
    // The first point after " : " belongs to the ratio; the point and three digits make four
    // characters, after which the parenthesis must follow, as in "1.023(1.500)".
    EXPECT_EQ(out.find('.', ratio) + 4, limit) << out;
}

} // namespace
} // namespace tessera
