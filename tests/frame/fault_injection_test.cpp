// Faults injected through the exported interface: a heap call failing at every position of a screenset
// load and of a request on each engine (every heap call the program's code makes, traced or not, is
// counted), and a file operation failing (open refused, short read, size that read does not deliver) at
// every call of a load. Each gives its documented code, leaves nothing allocated and the raster
// untouched, and the library loads and screens the same screenset afterwards.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/heap_counter.h"
#include "frame/platform.h"
#include "frame/trace.h"
#include "screenset/data_decode.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace tessera::testing {
namespace {

// Memory trace to a file, one slot so that every start-up loads afresh, and demonstration cipher
// parameters (they protect nothing) for the encrypted cell and calibration files.
constexpr const char *kSettings = "debugFilename = '@trace'\ndebug = 'memory'\nmaxScreensets = 1\n"
                                  "calibrationKeyWord = 'Kalibr'\nthresholdKeyWord = 'Mlt'\n"
                                  "passphraseSuffix = '0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0'\n"
                                  "cipherSalt = 'a1b2c3d4e5f60718'\n";

// ---- file operations with one planned fault ----

enum class FileFault { None, OpenFails, ShortRead, SizeZero, SizeTooLarge };

struct FileCall {
    char kind; // 's' size, 'o' open, 'r' read, 'c' close
    std::string path;
};

std::mutex callMutex;
std::vector<FileCall> calls;              // every call since the plan was set
int64_t faultPosition = -1;               // index into calls
FileFault plannedFault = FileFault::None; // what happens at that call
std::vector<std::pair<void *, std::string>> openPaths;

void setPlan(int64_t position, FileFault fault) {
    std::lock_guard<std::mutex> guard(callMutex);
    calls.clear();
    faultPosition = position;
    plannedFault = fault;
}

// Records the call and tells whether it is the one to fail.
bool record(char kind, const std::string &path) {
    std::lock_guard<std::mutex> guard(callMutex);
    calls.push_back({kind, path});
    return static_cast<int64_t>(calls.size()) - 1 == faultPosition;
}

std::string pathOf(void *handle) {
    std::lock_guard<std::mutex> guard(callMutex);
    for (const auto &[h, path] : openPaths) {
        if (h == handle) return path;
    }
    return "?";
}

void *faultyOpen(const char *path) {
    if (record('o', path) && plannedFault == FileFault::OpenFails) return nullptr;
    void *handle = platform::builtinFileAccess().open(path);
    if (handle) {
        std::lock_guard<std::mutex> guard(callMutex);
        openPaths.emplace_back(handle, path);
    }
    return handle;
}

uint64_t faultyRead(void *handle, void *buffer, uint64_t count) {
    const bool fault = record('r', pathOf(handle)) && plannedFault == FileFault::ShortRead;
    return platform::builtinFileAccess().read(handle, buffer, fault && count ? count - 1 : count);
}

void faultyClose(void *handle) {
    record('c', pathOf(handle));
    {
        std::lock_guard<std::mutex> guard(callMutex);
        for (auto it = openPaths.begin(); it != openPaths.end(); ++it) {
            if (it->first == handle) {
                openPaths.erase(it);
                break;
            }
        }
    }
    platform::builtinFileAccess().close(handle);
}

uint64_t faultySize(const char *path) {
    const uint64_t size = platform::builtinFileAccess().size(path);
    if (!record('s', path)) return size;
    if (plannedFault == FileFault::SizeZero) return 0;
    if (plannedFault == FileFault::SizeTooLarge && size) return size + 1;
    return size;
}

const FileAccess kFaultyFiles{faultyOpen, faultyRead, faultyClose, faultySize};

// ---- the screensets ----

std::string encrypted(DataKind kind, const std::string &plaintext) {
    std::string container;
    EXPECT_TRUE(encodeDataFile(libraryContext->settings, kind, reinterpret_cast<const uint8_t *>(plaintext.data()),
                               plaintext.size(), container));
    return container;
}

struct FaultScreenset {
    const char *name;
    std::string config;
    // Data files and calibration files: (file name, bytes, calibration or not).
    std::vector<std::tuple<std::string, std::string, bool>> files;
};

// Every engine, every kind of data file: plane bins, encrypted cells, shared and own drop tables, a text
// table, an encrypted raw web, and the image passes switched on.
FaultScreenset dataFileScreenset() {
    PlaneBinShape hybra;
    hybra.droplets = {0.3, 0.9};
    hybra.level = [](int k, int position) { return static_cast<uint8_t>((k + position * 40) / 100 % 3); };
    std::vector<int> cell(16);
    for (int i = 0; i < 16; ++i)
        cell[i] = (i * 7) % 16;
    const std::string cellText = cellFile(4, 4, 16, cell, 4);
    const std::string bands = "dropLevels = [0.0, 0.5, 0.5, 1.0]\n";
    std::vector<float> lin(256);
    for (int i = 0; i < 256; ++i)
        lin[i] = static_cast<float>(i) / 255.0f;
    return {"data files",
            "maxChannel = 6\ncalibrationMethod = 'Mixed'\nimageFiltering = true\ndetailScale = 1.5\n"
            "decoherenceLimit = 8\ndropFile = 'drop.bin'\n"
            "[0]\nscreenType = 'Quantize'\nmaxDrops = 2\n"
            "[1]\nscreenType = 'Varian'\nmaxDrops = 1\nbinfile = 'varian.bin'\n"
            "[2]\nscreenType = 'Hybra'\nmaxDrops = 2\nbinfile = 'hybra.bin'\n"
            "[3]\nscreenType = 'Vitra'\nmaxDrops = 1\n" +
                bands +
                "binfile = 'cell.enc'\nlinData = 'lin.txt'\nfailedNozzles = [3]\n"
                "[4]\nscreenType = 'Corla'\nmaxDrops = 1\n" +
                bands +
                "binfile = 'cell.enc'\nwebData = 'web.enc'\n"
                "[5]\nscreenType = 'Sorrel'\nmaxDrops = 1\n" +
                bands +
                "binfile = 'cell.enc'\ndropFile = 'own.bin'\n"
                "[6]\nscreenType = 'Userset'\nmaxDrops = 1\n" +
                bands + "binfile = 'cell.enc'\n",
            {{"varian.bin", planeBinFile(PlaneBinShape{}), false},
             {"hybra.bin", planeBinFile(hybra), false},
             {"cell.enc", encrypted(DataKind::ThresholdCell, cellText), false},
             {"drop.bin", dropTable([](int row, int column) { return static_cast<uint8_t>(row > column); }), false},
             {"own.bin", dropTable([](int row, int) { return static_cast<uint8_t>(row > 511); }), false},
             {"lin.txt", textTable(lin), true},
             {"web.enc", encrypted(DataKind::Calibration, rawWebTable({lin, lin, lin})), true}}};
}

// Calibrations from encrypted TIFF images, table and web form.
FaultScreenset tiffScreenset() {
    const std::string bands = "dropLevels = [0.0, 0.5, 0.5, 1.0]\n";
    const std::string cellText = cellFile(2, 2, 4, {0, 2, 3, 1}, 2);
    auto sample = [](uint32_t row, uint32_t column) { return static_cast<uint16_t>(column * 257 - row); };
    return {"TIFF calibrations",
            "maxChannel = 1\ncalibrationMethod = 'Mixed'\ntiffCalibration = true\ndropFile = 'drop.bin'\n"
            "[all]\nscreenType = 'Vitra'\nmaxDrops = 1\n" +
                bands +
                "[0]\nbinfile = 'cell.enc'\nlinData = 'table.tif'\n"
                "[1]\nbinfile = 'cell.enc'\nwebData = 'web.tif'\n",
            {{"cell.enc", encrypted(DataKind::ThresholdCell, cellText), false},
             {"drop.bin", dropTable([](int row, int column) { return static_cast<uint8_t>(row > column); }), false},
             {"table.tif", encrypted(DataKind::Calibration, tiffImage(256, 1, 16, 0, sample)), true},
             {"web.tif", encrypted(DataKind::Calibration, tiffImage(256, 3, 16, 1, sample)), true}}};
}

// The two screenset directories, written once (the encrypted files need a started library's settings).
struct Screensets {
    ScreensetDir dataFiles;
    ScreensetDir tiff;
    std::vector<FaultScreenset> specs;

    Screensets() {
        StartedLibrary library(kSettings);
        specs = {dataFileScreenset(), tiffScreenset()};
        write(dataFiles, specs[0]);
        write(tiff, specs[1]);
    }
    static void write(const ScreensetDir &dir, const FaultScreenset &shape) {
        dir.config(shape.config);
        for (const auto &[name, bytes, calibration] : shape.files)
            dir.write(name, bytes);
    }
    const ScreensetDir &dir(int which) const { return which == 0 ? dataFiles : tiff; }
};

const Screensets &screensets() {
    static const Screensets sets;
    return sets;
}

// The code a load gives when the file at `path` is missing or empty.
int32_t missingCode(const FaultScreenset &shape, const std::string &path) {
    if (path.size() >= 10 && path.compare(path.size() - 10, 10, "config.txt") == 0) return TesseraErrNoSettingsFile;
    for (const auto &[name, bytes, calibration] : shape.files) {
        if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
            return calibration ? TesseraErrNoCalibrationFile : TesseraErrNoDataFile;
        }
    }
    ADD_FAILURE() << "a load read a file it does not name: " << path;
    return -1;
}

// Blocks still allocated after shutdown, besides the thread slot table (released after the trace closes).
size_t leakedBlocks(const StartedLibrary &library) { return unreleasedBlocks(library.traceText()).size() - 1; }

int32_t query(const ScreensetDir &dir) {
    ScreenInfo info{};
    return TesseraQueryScreen(dir.name().c_str(), 0, &info);
}

std::vector<uint8_t> testPixels() {
    std::vector<uint8_t> pixels(64 * 13);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>((i % 64) * 4 + i / 64);
    return pixels;
}

int32_t screen(const ScreensetDir &dir, uint64_t channel, std::vector<uint8_t> &pixels) {
    RasterDescriptor raster{sizeof(RasterDescriptor), 61, 13, 64, 8, pixels.data()};
    ScreenOptions options{};
    options.size = sizeof options;
    options.channel = channel;
    options.originX = 5;
    options.originY = 3;
    return TesseraScreen(dir.name().c_str(), &raster, &options);
}

// ---- allocation failures in a load ----

class LoadAllocationFailure : public LibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(LoadAllocationFailure, EveryPositionGivesNoMemoryLeaksNothingAndTheLoadThenSucceeds) {
    const ScreensetDir &dir = screensets().dir(GetParam());
    int64_t position = 0;
    int decodeFailures = 0;
    for (;; ++position) {
        StartedLibrary library(kSettings);
        ASSERT_EQ(library.startResult(), TesseraOk);
        startHeapCount(position);
        const int32_t result = query(dir);
        const int64_t made = stopHeapCount().allocations;
        if (result == TesseraOk) {
            ASSERT_LT(made, position + 1) << "a load that met its failed allocation succeeded";
            library.shutdown();
            EXPECT_EQ(leakedBlocks(library), 0u);
            break;
        }
        // Inside the decoder of an encrypted file, running out of memory is a failed decode like any
        // other, which the load reports as 17.
        ASSERT_TRUE(result == TesseraErrNoMemory || result == TesseraErrDecodeFailed)
            << "allocation " << position << " gave " << result;
        if (result == TesseraErrDecodeFailed) ++decodeFailures;
        ASSERT_EQ(query(dir), TesseraOk) << "reload after allocation " << position;
        library.shutdown();
        ASSERT_EQ(leakedBlocks(library), 0u) << "allocation " << position;
    }
    EXPECT_GT(position, 10) << "the load allocated less than expected";
    EXPECT_LT(decodeFailures, position) << "allocations outside the decoder give 1";
}

INSTANTIATE_TEST_SUITE_P(Screensets, LoadAllocationFailure, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param == 0 ? "DataFiles" : "TiffCalibrations"; });

// ---- allocation failures in a request, per engine ----

struct EngineChannel {
    const char *engine;
    uint64_t channel;
    bool allocates; // prepares tiles, level tables or copies for a request
};
void PrintTo(const EngineChannel &c, std::ostream *out) { *out << c.engine << " on channel " << c.channel; }

class EngineAllocationFailure : public LibraryTest, public ::testing::WithParamInterface<EngineChannel> {};

TEST_P(EngineAllocationFailure, EveryPositionGivesNoMemoryWithTheRasterUntouched) {
    const ScreensetDir &dir = screensets().dir(0);
    const std::vector<uint8_t> input = testPixels();
    std::vector<uint8_t> expected = input;
    {
        StartedLibrary library(kSettings);
        ASSERT_EQ(library.startResult(), TesseraOk);
        const int32_t reference = screen(dir, GetParam().channel, expected);
        if (reference == TesseraErrUnknownScreenType) GTEST_SKIP() << GetParam().engine << " is not built yet";
        ASSERT_EQ(reference, TesseraOk);
    }
    int64_t position = 0;
    for (;; ++position) {
        StartedLibrary library(kSettings);
        ASSERT_EQ(library.startResult(), TesseraOk);
        ASSERT_EQ(query(dir), TesseraOk); // loaded before the switch is armed: only the request is counted
        std::vector<uint8_t> pixels = input;
        startHeapCount(position);
        const int32_t result = screen(dir, GetParam().channel, pixels);
        stopHeapCount();
        if (result == TesseraOk) {
            EXPECT_EQ(pixels, expected);
            library.shutdown();
            EXPECT_EQ(leakedBlocks(library), 0u);
            break;
        }
        ASSERT_EQ(result, TesseraErrNoMemory) << "allocation " << position;
        ASSERT_EQ(pixels, input) << "raster written before allocation " << position << " failed";
        pixels = input;
        ASSERT_EQ(screen(dir, GetParam().channel, pixels), TesseraOk) << "after allocation " << position;
        ASSERT_EQ(pixels, expected);
        library.shutdown();
        ASSERT_EQ(leakedBlocks(library), 0u) << "allocation " << position;
    }
    EXPECT_EQ(position > 0, GetParam().allocates) << "allocations of the request: " << position;
}

INSTANTIATE_TEST_SUITE_P(Engines, EngineAllocationFailure,
                         ::testing::Values(EngineChannel{"Quantize", 0, false}, EngineChannel{"Varian", 1, false},
                                           EngineChannel{"Hybra", 2, true}, EngineChannel{"Vitra", 3, true},
                                           EngineChannel{"Corla", 4, true}, EngineChannel{"Sorrel", 5, true},
                                           EngineChannel{"Userset", 6, true}),
                         [](const auto &info) { return std::string(info.param.engine); });

// ---- file operation faults in a load ----

class LoadFileFault : public LibraryTest, public ::testing::WithParamInterface<int> {};

TEST_P(LoadFileFault, EveryCallGivesItsCodeLeaksNothingAndTheLoadThenSucceeds) {
    const ScreensetDir &dir = screensets().dir(GetParam());
    const FaultScreenset &shape = screensets().specs[GetParam()];
    std::vector<FileCall> clean;
    {
        StartedLibrary library(kSettings, &kFaultyFiles);
        ASSERT_EQ(library.startResult(), TesseraOk);
        setPlan(-1, FileFault::None);
        ASSERT_EQ(query(dir), TesseraOk);
        std::lock_guard<std::mutex> guard(callMutex);
        clean = calls;
    }
    ASSERT_GT(clean.size(), 20u);

    size_t injected = 0;
    for (size_t i = 0; i < clean.size(); ++i) {
        struct Fault {
            FileFault fault;
            int32_t code;
        };
        std::vector<Fault> faults;
        if (clean[i].kind == 'o') faults.push_back({FileFault::OpenFails, TesseraErrOpenFailed});
        if (clean[i].kind == 'r') faults.push_back({FileFault::ShortRead, TesseraErrReadFailed});
        if (clean[i].kind == 's') {
            faults.push_back({FileFault::SizeZero, missingCode(shape, clean[i].path)});
            faults.push_back({FileFault::SizeTooLarge, TesseraErrReadFailed});
        }
        for (const Fault &f : faults) {
            StartedLibrary library(kSettings, &kFaultyFiles);
            ASSERT_EQ(library.startResult(), TesseraOk);
            setPlan(static_cast<int64_t>(i), f.fault);
            const int32_t result = query(dir);
            setPlan(-1, FileFault::None);
            ASSERT_EQ(result, f.code) << "call " << i << " (" << clean[i].kind << " " << clean[i].path << ")";
            ASSERT_EQ(query(dir), TesseraOk) << "reload after a fault at call " << i;
            library.shutdown();
            ASSERT_EQ(leakedBlocks(library), 0u) << "call " << i;
            ++injected;
        }
    }
    EXPECT_GE(injected, clean.size() * 3 / 4);
}

INSTANTIATE_TEST_SUITE_P(Screensets, LoadFileFault, ::testing::Values(0, 1),
                         [](const auto &info) { return info.param == 0 ? "DataFiles" : "TiffCalibrations"; });

} // namespace
} // namespace tessera::testing
