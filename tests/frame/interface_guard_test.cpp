// The last-resort catch of the exported functions, provoked the one way a C++ exception can arise below
// them: a host's file operation that throws. The call gives 1, the lock, the thread slot and the
// half-loaded screenset are all given back, and the next calls succeed.
#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

#include "frame/interface_guard.h"
#include "frame/platform.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera::testing {
namespace {

bool sizeThrows = false;

uint64_t throwingSize(const char *path) {
    if (sizeThrows) throw std::runtime_error("the host's file operation failed");
    return platform::builtinFileAccess().size(path);
}

FileAccess throwingFiles() {
    FileAccess files = platform::builtinFileAccess();
    files.size = throwingSize;
    return files;
}

using LastResortCatch = LibraryTest;

TEST_F(LastResortCatch, AnExceptionUnderAnExportedFunctionGivesNoMemoryAndLeavesTheLibraryUsable) {
    const FileAccess files = throwingFiles();
    const int64_t before = lastResortCatches();
    ScreensetDir dir;
    dir.config("maxChannel = 1\nscreenType = 'Quantize'\nmaxDrops = 3\n");
    std::vector<uint8_t> pixels(8 * 2, 100);
    RasterDescriptor raster{sizeof(RasterDescriptor), 8, 2, 8, 8, pixels.data()};
    ScreenOptions options{};
    options.size = sizeof options;
    ScreenInfo info{};
    {
        sizeThrows = true;
        StartedLibrary library("debugFilename = '@trace'\ndebug = 'memory'\n", &files);
        EXPECT_EQ(library.startResult(), TesseraErrNoMemory);
        sizeThrows = false;
        EXPECT_EQ(library.shutdown(), TesseraOk);
    }
    StartedLibrary library("debugFilename = '@trace'\ndebug = 'memory'\nmaxThreads = 1\nmaxScreensets = 1\n", &files);
    ASSERT_EQ(library.startResult(), TesseraOk);
    sizeThrows = true;
    EXPECT_EQ(TesseraQueryScreen(dir.name().c_str(), 0, &info), TesseraErrNoMemory);
    EXPECT_EQ(TesseraScreen(dir.name().c_str(), &raster, &options), TesseraErrNoMemory);
    sizeThrows = false;
    expectLastResortCatches(3);
    EXPECT_EQ(lastResortCatches(), before + 3);

    // The one thread slot (taken now by another thread) and the one screenset slot were given back, and
    // the screenset loads afresh.
    std::thread([&] { EXPECT_EQ(TesseraScreen(dir.name().c_str(), &raster, &options), TesseraOk); }).join();
    EXPECT_EQ(pixels[0], 1);
    EXPECT_EQ(TesseraQueryScreen(dir.name().c_str(), 1, &info), TesseraOk);
    EXPECT_EQ(info.maxDrops, 3u);
    library.shutdown();
    EXPECT_EQ(unreleasedBlocks(library.traceText()).size(), 1u) << "only the thread slot table remains";
}

} // namespace
} // namespace tessera::testing
