// Files that cannot be opened or read whole, and memory that runs out anywhere in a load: each ends
// the load with its code and leaves no block and no half-loaded slot behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <mutex>
#include <set>
#include <string>

#include "frame/context.h"
#include "frame/platform.h"
#include "frame/trace.h"
#include "screenset/screenset.h"
#include "screenset_fixture.h"

namespace tessera::testing {
namespace {

// Built-in file operations, except that paths containing "unopenable" do not open and files whose
// path contains "short" deliver one byte less than asked.
std::mutex shortMutex;
// Handles opened from a path with "short" in it. A read receives the handle and no path, so the
// open has to remember which ones to cut. The mutex guards each access to the set.
std::set<void *> shortHandles;

void *faultyOpen(const char *path) {
    const std::string p = path;
    // Refused before the real open, so there is no handle that would have to be closed again.
    if (p.find("unopenable") != std::string::npos) return nullptr;
    void *handle = platform::builtinFileAccess().open(path);
    // A failed open is not recorded, as a null handle will not be closed and would stay in the
    // set.
    if (handle && p.find("short") != std::string::npos) {
        std::lock_guard<std::mutex> guard(shortMutex);
        shortHandles.insert(handle);
    }
    return handle;
}
uint64_t faultyRead(void *handle, void *buffer, uint64_t count) {
    bool shortRead;
    {
        // The lock covers the lookup alone; the read itself runs outside it and does not hold up
        // other files.
        std::lock_guard<std::mutex> guard(shortMutex);
        shortRead = shortHandles.count(handle) != 0;
    }
    // A request for 1048576 bytes asks for 1048575. The test of count keeps a request for 0 bytes
    // at 0, where subtracting 1 would wrap round to the largest 64-bit number.
    return platform::builtinFileAccess().read(handle, buffer, shortRead && count ? count - 1 : count);
}
void faultyClose(void *handle) {
    {
        std::lock_guard<std::mutex> guard(shortMutex);
        // Forgotten before the real close, because a closed handle's value may be given to the
        // next open, which must not inherit the mark or lose its own.
        shortHandles.erase(handle);
    }
    platform::builtinFileAccess().close(handle);
}
// Reports the true size, so the loader asks for the whole file and the shortfall shows up in the
// read.
uint64_t faultySize(const char *path) { return platform::builtinFileAccess().size(path); }
const FileAccess kFaultyFiles{faultyOpen, faultyRead, faultyClose, faultySize};

TEST(FileFailures, UnopenableAndShortFilesEndTheLoadWithTheirCodes) {
    StartedLibrary library(std::string(kTraceToFile) + kPlainFiles, &kFaultyFiles);
    ASSERT_EQ(library.startResult(), TesseraOk);
    ScreensetDir dir;
    const std::string table = dropTable([](int, int) { return 0; });
    for (const char *name : {"unopenable.bin", "short.bin"})
        dir.write(name, table);
    for (const char *name : {"unopenable.txt", "short.txt"})
        dir.write(name, textTable(std::vector<float>(256, 0.5f)));
    struct Case {
        std::string config;
        int32_t code;
    };
    // The files exist and have valid content, so the size test passes and the codes come from the
    // open or the read, not from a missing file or a bad table.
    const Case cases[] = {
        {"dropFile = 'unopenable.bin'\n", TesseraErrOpenFailed},
        {"dropFile = 'short.bin'\n", TesseraErrReadFailed},
        {"calibrationMethod = 'Table'\n[0]\nlinData = 'unopenable.txt'\n", TesseraErrOpenFailed},
        {"calibrationMethod = 'Table'\n[0]\nlinData = 'short.txt'\n", TesseraErrReadFailed},
    };
    const size_t mark = library.traceText().size();
    for (const Case &c : cases) {
        dir.config(c.config);
        Screenset *s = nullptr;
        EXPECT_EQ(acquireLocked(dir.name(), &s), c.code) << c.config;
    }
    // config.txt itself.
    for (const char *sub : {"unopenable/", "short/"})
        dir.write(std::string(sub) + "config.txt", "maxDrops = 1\n");
    // The path test looks at the whole path, so a folder name is enough to make the config.txt
    // inside it fail.
    Screenset *s = nullptr;
    EXPECT_EQ(acquireLocked(dir.name() + "unopenable/", &s), TesseraErrOpenFailed);
    EXPECT_EQ(acquireLocked(dir.name() + "short/", &s), TesseraErrReadFailed);
    // None of these loads succeeded, so there is nothing to give back, and any block still held
    // was left by a failed load.
    EXPECT_TRUE(unreleasedBlocks(library.traceText().substr(mark)).empty());
}

// The built-in size query reports what the file system reports for any existing path, a directory
// too, so a directory named in place of a file passes the size test and then fails its read.
TEST(FileFailures, ADirectoryInPlaceOfAFileFailsItsRead) {
    ScreensetDir dir;
    dir.write("folder/inside.txt", "x");
    dir.write("five.bin", "12345");
    dir.write("empty.bin", "");
    struct stat folder {};
    // What a directory reports as its size depends on the file system, so it is asked here instead
    // of written as a number.
    ASSERT_EQ(::stat(dir.file("folder").c_str(), &folder), 0);
    const FileAccess &files = platform::builtinFileAccess();
    EXPECT_EQ(files.size(dir.file("folder").c_str()), static_cast<uint64_t>(folder.st_size));
    EXPECT_EQ(files.size(dir.file("five.bin").c_str()), 5u);
    EXPECT_EQ(files.size(dir.file("empty.bin").c_str()), 0u);
    // Missing and empty files both count as size 0, which is why the loader cannot tell them apart
    // by size.
    EXPECT_EQ(files.size(dir.file("missing.bin").c_str()), 0u);
    // A file system that reports no size for a directory makes it count as missing instead.
    auto readFails = [&](int32_t missingCode) { return folder.st_size > 0 ? TesseraErrReadFailed : missingCode; };

    StartedLibrary library(kPlainFiles);
    ASSERT_EQ(library.startResult(), TesseraOk);
    const struct {
        std::string config;
        int32_t code;
    } cases[] = {
        {"dropFile = 'folder'\n", readFails(TesseraErrNoDataFile)},
        {"calibrationMethod = 'Table'\n[0]\nlinData = 'folder'\n", readFails(TesseraErrNoCalibrationFile)},
    };
    for (const auto &c : cases) {
        dir.config(c.config);
        Screenset *s = nullptr;
        EXPECT_EQ(acquireLocked(dir.name(), &s), c.code) << c.config;
    }
    // Writing a file below nested/config.txt makes config.txt itself a directory.
    dir.write("nested/config.txt/inside.txt", "x");
    Screenset *s = nullptr;
    EXPECT_EQ(acquireLocked(dir.name() + "nested/", &s), readFails(TesseraErrNoSettingsFile));
    // Shut down by hand, since the next lines start the library again with a directory as its
    // settings file.
    library.shutdown();

    EXPECT_EQ(TesseraStartup(dir.file("folder").c_str(), nullptr), readFails(TesseraErrNoSettingsFile));
    // A shutdown after the failed start still has to return TesseraOk.
    EXPECT_EQ(TesseraShutdown(), TesseraOk);
}

#if defined(TESSERA_FAULT_INJECTION)
TEST(FileFailures, RunningOutOfMemoryAnywhereInALoadLeavesNothingBehind) {
    StartedLibrary library(std::string(kTraceToFile) + kPlainFiles);
    ASSERT_EQ(library.startResult(), TesseraOk);
    ScreensetDir dir;
    dir.write("drop.bin", dropTable([](int, int) { return 1; }));
    dir.write("varian.bin", planeBinFile(PlaneBinShape{}));
    dir.write("cell.txt", cellFile(2, 2, 4, {0, 1, 2, 3}, 2));
    dir.write("lin.txt", textTable(std::vector<float>(256, 0.5f)));
    dir.write("web.bin", rawWebTable({std::vector<float>(256, 0.5f)}));
    // The settings bring in a shared table, a table of a channel's own, a plane file, a cell, a
    // text table and a web table, so the failing allocation can fall within any of these readers.
    dir.config("maxChannel = 3\ncalibrationMethod = 'Mixed'\ndropFile = 'drop.bin'\n"
               "[0]\nscreenType = 'Hybra'\nmaxDrops = 1\nbinfile = 'varian.bin'\n"
               "[1]\nscreenType = 'Sorrel'\nmaxDrops = 0\ndropLevels = [0.0, 1.0]\nbinfile = 'cell.txt'\n"
               "dropFile = 'drop.bin'\nlinData = 'lin.txt'\n[2]\nwebData = 'web.bin'\n");
    const size_t mark = library.traceText().size();
    // Each round fails a later allocation, counted from 0. The loop has no upper limit: it ends
    // with the first position beyond the allocations a load makes, where the load succeeds.
    for (int64_t position = 0;; ++position) {
        failAllocationAt(position);
        Screenset *s = nullptr;
        const int32_t result = acquireLocked(dir.name(), &s);
        // Switched off before anything is checked, so that the test's own calls are not hit.
        failAllocationAt(-1);
        if (result == TesseraOk) {
            giveBackLocked(s);
            unloadLocked(s);
            // Proves that the injection took effect: at least positions 0 to 5 must have failed
            // before a load went through.
            ASSERT_GT(position, 5);
            break;
        }
        ASSERT_EQ(result, TesseraErrNoMemory) << position;
        // No screenset is loaded at this point, so every slot must carry -1; another stamp would
        // mean that the failed load still occupies one.
        for (int i = 0; i < libraryContext->maxScreensets; ++i)
            ASSERT_EQ(libraryContext->screensets[i].useStamp, -1);
    }
    // Checked once for all rounds: the trace since the mark covers the failed loads and the final
    // successful one, which was unloaded.
    EXPECT_TRUE(unreleasedBlocks(library.traceText().substr(mark)).empty());
}
#endif

} // namespace
} // namespace tessera::testing
