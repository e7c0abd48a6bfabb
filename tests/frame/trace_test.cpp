// Trace destinations, the once-only choice of the stream, and the memory trace of the helpers.
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "frame/context.h"
#include "frame/trace.h"
#include "support/library_fixture.h"

namespace tessera {
namespace {

using testing::LibraryTest;
using testing::readFile;
using testing::StartedLibrary;
using testing::TempDir;

using Trace = LibraryTest;

// Runs `body` with file descriptor `fd` sent to a file, and returns what was written there.
template <typename Body>
std::string capture(int fd, Body body) {
    TempDir dir;
    const std::string path = dir.file("captured");
    std::fflush(nullptr);
    const int saved = dup(fd);
    FILE *sink = std::fopen(path.c_str(), "w");
    dup2(fileno(sink), fd);
    body();
    std::fflush(nullptr);
    dup2(saved, fd);
    close(saved);
    std::fclose(sink);
    return readFile(path);
}

TEST_F(Trace, NoFlagsOpensNothing) {
    StartedLibrary lib("debugFilename = '@trace'\n");
    trace(TraceCalls, "never written\n");
    tsDestroyTestRaster(nullptr);
    EXPECT_EQ(libraryContext->logFile.load(), nullptr);
    EXPECT_FALSE(std::filesystem::exists(lib.traceFile()));
}

TEST_F(Trace, DestinationsByName) {
    EXPECT_EQ(capture(STDOUT_FILENO,
                      [] {
                          StartedLibrary lib("debugFilename = 'stdout'\ndebug = 'calls'\n");
                          tsDestroyTestRaster(nullptr);
                      }),
              "TesseraStartup called\ntsDestroyTestRaster called\nTesseraShutdown called\n");
    EXPECT_EQ(capture(STDERR_FILENO,
                      [] {
                          StartedLibrary lib("debugFilename = 'stderr'\ndebug = 'calls'\n");
                          tsDestroyTestRaster(nullptr);
                      }),
              "TesseraStartup called\ntsDestroyTestRaster called\nTesseraShutdown called\n");
    EXPECT_EQ(capture(STDERR_FILENO,
                      [] { StartedLibrary lib("debugFilename = '/no/such/dir/trace'\ndebug = 'calls'\n"); }),
              "TesseraStartup called\nTesseraShutdown called\n");
    // "stdout " with a blank is a file name.
    TempDir dir;
    const std::string oldCwd = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    {
        StartedLibrary lib("debugFilename = 'stdout '\ndebug = 'calls'\n");
    }
    std::filesystem::current_path(oldCwd);
    EXPECT_EQ(readFile(dir.file("stdout ")), "TesseraStartup called\nTesseraShutdown called\n");
}

TEST_F(Trace, StreamIsChosenOnceUnderConcurrentFirstLines) {
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'memory'\n");
    ASSERT_EQ(lib.startResult(), 0);
    // Start-up wrote memory lines already; switch to a category nothing has written yet and reset the
    // stream so that the first line is written by many threads at once.
    std::fclose(libraryContext->logFile.exchange(nullptr));
    std::filesystem::remove(lib.traceFile());
    libraryContext->debugFlags = TraceCalls;
    std::vector<std::thread> threads;
    for (int i = 0; i < 16; ++i) threads.emplace_back([] { tsDestroyTestRaster(nullptr); });
    for (auto &t : threads) t.join();
    EXPECT_EQ(lib.shutdown(), 0);
    const std::string text = readFile(lib.traceFile());
    size_t lines = 0;
    for (size_t at = text.find("tsDestroyTestRaster called\n"); at != std::string::npos;
         at = text.find("tsDestroyTestRaster called\n", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 16u);
}

TEST_F(Trace, FreeOfNullIsTraced) {
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'memory'\n");
    const size_t before = lib.traceText().size();
    tracedFree(nullptr);
    EXPECT_EQ(lib.traceText().substr(before), "tsFree((nil))\n");
}

// A block whose size does not fit in 64 bits fails like any allocation: its line shows the size
// truncated as usual and a null address. A test raster of such a height and stride is one.
TEST_F(Trace, AnAllocationBeyondSixtyFourBitsShowsANullAddress) {
    StartedLibrary lib("debugFilename = '@trace'\ndebug = 'memory'\n");
    const size_t before = lib.traceText().size();
    const uint64_t height = uint64_t{1} << 33;
    const uint64_t stride = (uint64_t{1} << 31) + 3;
    EXPECT_EQ(tsCreateTestRaster(4, height, stride, 8, 0, 0, 0), nullptr);
    const uint64_t wrapped = height * stride + sizeof(RasterDescriptor);
    EXPECT_EQ(lib.traceText().substr(before),
              "tsAlloc(" + std::to_string(static_cast<int32_t>(static_cast<uint32_t>(wrapped))) + ") ==> (nil)\n");
}

TEST(Clock, ElapsedSecondsAdvances) {
    const double a = elapsedSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    EXPECT_GT(elapsedSeconds(), a);
}

} // namespace
} // namespace tessera
