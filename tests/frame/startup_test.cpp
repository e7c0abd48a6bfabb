// Start-up and shutdown: defaults, the start-up keys and their codes, step order in the trace,
// partly built contexts and restarts.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "engines/screening_job.h"
#include "frame/context.h"
#include "frame/heap_counter.h"
#include "screenset/screenset.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera {
namespace {

using testing::LibraryTest;
using testing::StartedLibrary;
using testing::TempDir;
using testing::writeFile;

using Startup = LibraryTest;

// Start-up hands out zeroed slots with only the use stamp written, so a free record must be all
// zero bytes besides it; a field given a non-zero default would break that silently.
TEST(StartupSlots, FreeScreensetRecordIsZeroBesideItsUseStamp) {
    auto bytes = std::make_unique<unsigned char[]>(sizeof(Screenset));
    std::memset(bytes.get(), 0xA5, sizeof(Screenset));
    auto *record = new (bytes.get()) Screenset();
    EXPECT_EQ(record->useStamp, -1);
    record->useStamp = 0;
    const unsigned char *first = bytes.get();
    const unsigned char *nonZero = std::find_if(first, first + sizeof(Screenset), [](unsigned char b) { return b != 0; });
    EXPECT_EQ(nonZero - first, static_cast<std::ptrdiff_t>(sizeof(Screenset)));
}

TEST_F(Startup, NullPathStartsWithEveryDefault) {
    ASSERT_EQ(TesseraStartup(nullptr, nullptr), 0);
    ASSERT_NE(libraryContext, nullptr);
    EXPECT_EQ(libraryContext->maxScreensets, 16);
    EXPECT_EQ(libraryContext->settings.maxThreads, 16);
    EXPECT_EQ(threadSlotTable->slotCount, 16);
    EXPECT_EQ(libraryContext->debugFlags, 0u);
    EXPECT_EQ(libraryContext->maxCacheBytes, 104857600u);
    EXPECT_TRUE(libraryContext->settings.realTime);
    EXPECT_FALSE(libraryContext->settings.unencryptedMLT);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(libraryContext->screensets[i].useStamp, -1);
    EXPECT_EQ(TesseraStartup(nullptr, nullptr), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraShutdown(), 0);
    EXPECT_EQ(TesseraShutdown(), TesseraErrInvalidArgument);
}

struct KeyCase {
    const char *settings;
    int32_t code;
};

class StartupKeys : public LibraryTest, public ::testing::WithParamInterface<KeyCase> {};

TEST_P(StartupKeys, GiveTheirCodes) {
    StartedLibrary lib(GetParam().settings);
    EXPECT_EQ(lib.startResult(), GetParam().code) << GetParam().settings;
}

INSTANTIATE_TEST_SUITE_P(
    Table, StartupKeys,
    ::testing::Values(KeyCase{"maxThreads = 4\nmaxScreensets = 2\n", 0}, KeyCase{"[any]\n", 7},
                      KeyCase{"maxthreads = 4\n", 9}, KeyCase{"maxThreads = '4'\n", 7},
                      KeyCase{"maxThreads = -1\n", 7}, KeyCase{"maxScreensets = -3\n", 7},
                      KeyCase{"debug = 1.5\n", 7}, KeyCase{"realTime = 1\n", 7},
                      KeyCase{"unencryptedMLT = true\nunencryptedCalibrations = false\n", 0},
                      KeyCase{"cipherSalt = '0011223344556677'\n", 0}, KeyCase{"cipherSalt = '00112233445566'\n", 7},
                      KeyCase{"cipherSalt = '00112233445566zz'\n", 7}, KeyCase{"cipherName = 5\n", 7},
                      KeyCase{"calibrationKeyWord = 'abcdef'\nthresholdKeyWord = 'abc'\n", 0}));

TEST_F(Startup, KeyValuesAreStored) {
    StartedLibrary lib("maxCacheBytes = -1\ndebug = 255\nmaxThreads = 3\nmaxThreads = 5\nrealTime = false\n"
                       "debugFilename = 'stdout'\ncipherSalt = '00ff10203040a0b0'\n");
    ASSERT_EQ(lib.startResult(), 0);
    EXPECT_EQ(libraryContext->maxCacheBytes, 4294967295u);
    EXPECT_EQ(libraryContext->debugFlags, 255u);
    EXPECT_EQ(libraryContext->settings.maxThreads, 5); // the last value wins
    EXPECT_EQ(threadSlotTable->slotCount, 5);
    EXPECT_FALSE(libraryContext->settings.realTime);
    const uint8_t salt[8] = {0x00, 0xff, 0x10, 0x20, 0x30, 0x40, 0xa0, 0xb0};
    EXPECT_EQ(std::memcmp(libraryContext->settings.cipherSalt, salt, 8), 0);
}

TEST_F(Startup, DebugWordsAreFoundAnywhere) {
    const std::pair<const char *, uint64_t> cases[] = {
        {"debug = 'calls,memory'\n", 66}, {"debug = 'callsmemory'\n", 66}, {"debug = 'screenset'\n", 4},
        {"debug = ''\n", 0},              {"debug = 255\n", 255},          {"debug = -1\n", 0xffffffffu}};
    for (const auto &[text, flags] : cases) {
        StartedLibrary lib(std::string("debugFilename = 'stdout'\n") + text);
        ASSERT_EQ(lib.startResult(), 0) << text;
        EXPECT_EQ(libraryContext->debugFlags, flags) << text;
    }
}

TEST_F(Startup, MissingFileThenRestart) {
    EXPECT_EQ(TesseraStartup("/nonexistent/startup.toml", nullptr), TesseraErrNoSettingsFile);
    // The failed start-up left the context installed; only shutdown clears it.
    EXPECT_EQ(TesseraStartup(nullptr, nullptr), TesseraErrInvalidArgument);
    RasterDescriptor raster{48, 1, 1, 1, 8, nullptr};
    uint8_t pixel = 0;
    raster.data = &pixel;
    ScreenOptions options{};
    options.size = 64;
    TempDir dir;
    EXPECT_EQ(TesseraScreen(dir.path().c_str(), &raster, &options), TesseraErrNoThreadSlot);
    ScreenInfo info{};
    EXPECT_EQ(TesseraQueryScreen(dir.path().c_str(), 0, &info), TesseraErrInvalidArgument);
    EXPECT_EQ(TesseraShutdown(), 0);
    EXPECT_EQ(TesseraStartup(nullptr, nullptr), 0);
    EXPECT_EQ(TesseraShutdown(), 0);
}

// Replaces every address in a memory trace with a stable token.
std::string withoutAddresses(const std::string &text) {
    return std::regex_replace(text, std::regex("0x[0-9a-f]+|\\(nil\\)"), "P");
}

TEST_F(Startup, TraceShowsStepsInOrder) {
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'calls memory'\nmaxThreads = 2\nmaxScreensets = 3\n");
    ASSERT_EQ(lib.startResult(), 0);
    EXPECT_EQ(lib.shutdown(), 0);
    const std::string slotTable = std::to_string(sizeof(ThreadSlotTable) + 2 * sizeof(ThreadSlot));
    const std::string screensets = std::to_string(3 * sizeof(Screenset));
    const std::string jobs = std::to_string(2 * sizeof(ScreeningJob));
    const std::string expected = "tsFree(P)\n"                       // the settings file's buffer
                                 "tsAlloc(" + slotTable + ") ==> P\n" // the thread slot table
                                 "TesseraStartup called\n"
                                 "tsAlloc(" + screensets + ") ==> P\n"
                                 "tsAlloc(" + jobs + ") ==> P\n"
                                 "TesseraShutdown called\n"
                                 "tsFree(P)\n"  // screenset slots
                                 "tsFree(P)\n"  // jobs
                                 "tsFree(P)\n"; // the context itself
    EXPECT_EQ(withoutAddresses(lib.traceText()), expected);
}

// Whichever allocation of a start-up fails, the start-up gives 1, and shutdown writes the release lines
// of the screenset slots and of the jobs (of null when they are missing) before that of the context,
// and leaves nothing but the thread slot table behind.
TEST_F(Startup, ShutdownAfterAFailedAllocationReleasesBothArraysInOrder) {
    int64_t position = 0;
    int partlyBuilt = 0;
    int traced = 0;
    for (;; ++position) {
        TempDir dir;
        writeFile(dir.file("startup.toml"),
                  testing::withTracePath("debugFilename = '@trace'\ndebug = 'calls memory'\n", dir));
        const std::string settings = dir.file("startup.toml");
        testing::startHeapCount(position);
        const int32_t result = TesseraStartup(settings.c_str(), nullptr);
        const testing::HeapCalls calls = testing::stopHeapCount();
        if (result == TesseraOk) {
            EXPECT_LE(calls.allocations, position);
            EXPECT_EQ(TesseraShutdown(), TesseraOk);
            break;
        }
        ASSERT_EQ(result, TesseraErrNoMemory) << position;
        if (!libraryContext) continue; // the context's own block: nothing was started
        ++partlyBuilt;
        ASSERT_EQ(TesseraShutdown(), TesseraOk);
        const std::string trace = testing::readFile(dir.file("trace.txt"));
        if (trace.empty()) continue; // the settings file's buffer: tracing was never switched on
        ++traced;
        const size_t shutdown = trace.find("TesseraShutdown called\n");
        ASSERT_NE(shutdown, std::string::npos) << position;
        EXPECT_EQ(std::regex_replace(trace.substr(shutdown), std::regex("0x[0-9a-f]+"), "P"),
                  "TesseraShutdown called\n"
                  "tsFree((nil))\n" // screenset slots: released by the failed start-up or never there
                  "tsFree((nil))\n" // jobs
                  "tsFree(P)\n")    // the context itself
            << position;
        EXPECT_LE(testing::unreleasedBlocks(trace).size(), 1u) << position;
    }
    // The settings file's buffer, then (traced) the thread slot table, the screenset slots and the jobs.
    EXPECT_EQ(partlyBuilt, 4);
    EXPECT_EQ(traced, 3);
}

TEST_F(Startup, ZeroThreadsStartsAndEveryScreenGets19) {
    StartedLibrary lib("maxThreads = 0\n");
    ASSERT_EQ(lib.startResult(), 0);
    TempDir dir;
    uint8_t pixel = 0;
    RasterDescriptor raster{48, 1, 1, 1, 8, &pixel};
    ScreenOptions options{};
    options.size = 64;
    EXPECT_EQ(TesseraScreen(dir.path().c_str(), &raster, &options), TesseraErrNoThreadSlot);
}

} // namespace
} // namespace tessera
