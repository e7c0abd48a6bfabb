// Fuzz target: a whole screenset load, from an in-memory directory read through file operations of the
// target's own: config.txt first, then the data files it names ("@@file <name>" lines; a file named
// "startup" instead sets the start-up switches unencryptedMLT and unencryptedCalibrations). A load
// fails with one of the loader's codes and leaves every slot free, the same way a second time; or it
// succeeds with consistent channel data, and every channel up to the fourth then screens an 8-bit and
// a 16-bit raster (to levels within maxDrops where the channel's data cannot name others). Everything
// is unloaded after each input.
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/platform.h"
#include "frame/raster.h"
#include "frame/tessera.h"
#include "fuzz_support.h"
#include "screenset/registry.h"
#include "screenset/screenset.h"
#include "settings/settings_reader.h"

using namespace tessera;
namespace fs = std::filesystem;

namespace {

// Requests check that the screenset names an existing directory, so the name is a real one; every file
// is read through the memory file operations. It is /proc/, where nothing can be created: drop-table
// dumps (the drop_table target fuzzes their text) then fail to open at once instead of formatting a
// million table bytes on every input that asks for them.
const std::string &screensetName() {
    static const std::string name = [] {
        std::error_code error;
        if (fs::is_directory("/proc", error)) return std::string("/proc/");
        std::string pattern = (fs::temp_directory_path() / "tessera-fuzz-XXXXXX").string();
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        return pattern + "/";
    }();
    return name;
}

bool loadCode(int32_t code) {
    switch (code) {
    case TesseraErrNoMemory:
    case TesseraErrNoSettingsFile:
    case TesseraErrOpenFailed:
    case TesseraErrReadFailed:
    case TesseraErrBadSetting:
    case TesseraErrUnknownKey:
    case TesseraErrNoDataFile:
    case TesseraErrBadThresholdFile:
    case TesseraErrNoCalibrationFile:
    case TesseraErrBadCalibration:
    case TesseraErrDecodeFailed: return true;
    default: return false;
    }
}

bool everySlotFree() {
    for (int32_t i = 0; i < libraryContext->maxScreensets; ++i) {
        if (libraryContext->screensets[i].useStamp >= 0) return false;
    }
    return true;
}

int32_t loadLocked(Screenset **screenset) {
    platform::LockGuard guard(threadSlotTable->libraryLock);
    return acquireScreenset(*libraryContext, screensetName().c_str(), screenset);
}

void unloadAll() {
    platform::LockGuard guard(threadSlotTable->libraryLock);
    for (int32_t i = 0; i < libraryContext->maxScreensets; ++i) {
        Screenset &slot = libraryContext->screensets[i];
        if (slot.useStamp >= 0) unloadScreenset(*libraryContext, slot);
    }
}

void checkLoaded(const Screenset &s) {
    FUZZ_CHECK(s.maxChannel >= 1 && s.maxChannel <= 255);
    for (uint64_t c = 0; c <= s.maxChannel; ++c) {
        const ChannelEntry &ch = s.channels[c];
        const ThresholdPart &t = ch.threshold;
        if (t.thresholds) FUZZ_CHECK(t.cellWidth > 0 && t.cellHeight > 0);
        if (t.calibrationKind == CalibrationKindWeb) FUZZ_CHECK(t.webTable && t.webRowCount >= 1);
        FUZZ_CHECK(t.failedNozzleCount <= 255);
        FUZZ_CHECK(t.dropLevelCount >= 0 && t.dropLevelCount <= 256);
        if (isThresholdScreen(ch.screenType)) FUZZ_CHECK(t.dropLevelCount == static_cast<int64_t>(ch.maxDrops) + 1);
        if (ch.plane.levelPlaneBlock) {
            FUZZ_CHECK(ch.plane.tileWidth >= 1 && ch.plane.tileStride >= ch.plane.tileWidth);
            FUZZ_CHECK(ch.plane.tileHeight >= 1 && ch.plane.tileHeight <= ch.plane.tileWidth);
        }
    }
}

// `levelBound` is the channel's maxDrops where no level may exceed it (QUANTIZE, and threshold screens
// without a drop table, whose bytes are levels of their own), else -1.
void screenChannel(uint64_t channel, int32_t levelBound, uint64_t bits, uint64_t seed) {
    constexpr uint64_t kWidth = 37, kHeight = 9;
    const uint64_t stride = kWidth * bits / 8 + 3;
    std::vector<uint8_t> pixels(stride * kHeight);
    for (size_t i = 0; i < pixels.size(); ++i)
        pixels[i] = static_cast<uint8_t>(i * 29 + seed);
    RasterDescriptor raster{sizeof(RasterDescriptor), kWidth, kHeight, stride, bits, pixels.data()};
    ScreenOptions options{};
    options.size = sizeof options;
    options.channel = channel;
    options.originX = seed % 7;
    options.originY = seed % 5;
    const int32_t result = TesseraScreen(screensetName().c_str(), &raster, &options);
    if (result != TesseraOk || levelBound < 0) return;
    for (uint64_t y = 0; y < kHeight; ++y) {
        const uint8_t *row = pixels.data() + rowOffset(raster, y);
        for (uint64_t x = 0; x < kWidth; ++x) {
            uint32_t level = 0;
            if (bits == 8) {
                level = row[x];
            } else {
                uint16_t v;
                std::memcpy(&v, row + 2 * x, 2);
                level = v;
            }
            FUZZ_CHECK(level <= static_cast<uint32_t>(levelBound));
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce(&fuzz::memoryFileAccess());
    static const LibrarySettings baseline = libraryContext->settings;
    libraryContext->settings = baseline;

    std::vector<fuzz::NamedFile> files = fuzz::splitFiles(data, size, "config.txt");
    for (auto it = files.begin(); it != files.end(); ++it) {
        if (it->name != "startup") continue;
        std::vector<char> text(it->bytes.begin(), it->bytes.end());
        text.push_back('\0');
        auto scratch = std::make_unique<LibraryContext>();
        parseSettingsText(text.data(), applyStartupKey, scratch.get());
        libraryContext->settings.unencryptedMLT = scratch->settings.unencryptedMLT;
        libraryContext->settings.unencryptedCalibrations = scratch->settings.unencryptedCalibrations;
        files.erase(it);
        break;
    }
    fuzz::setMemoryFiles(screensetName(), files);

    Screenset *screenset = nullptr;
    const int32_t loaded = loadLocked(&screenset);
    if (loaded != TesseraOk) {
        FUZZ_CHECK(loadCode(loaded));
        FUZZ_CHECK(everySlotFree());
        FUZZ_CHECK(loadLocked(&screenset) == loaded);
        FUZZ_CHECK(everySlotFree());
        return 0;
    }
    checkLoaded(*screenset);
    const uint64_t channels = screenset->maxChannel < 3 ? screenset->maxChannel : 3;
    std::vector<int32_t> levelBounds;
    for (uint64_t c = 0; c <= channels; ++c) {
        const ChannelEntry &ch = screenset->channels[c];
        const bool bounded = ch.screenType == ScreenTypeQuantize ||
                             (isThresholdScreen(ch.screenType) && ch.threshold.dropTable == nullptr);
        levelBounds.push_back(bounded ? ch.maxDrops : -1);
    }
    {
        platform::LockGuard guard(threadSlotTable->libraryLock);
        returnScreenset(*libraryContext, *screenset);
    }
    for (uint64_t c = 0; c <= channels; ++c) {
        screenChannel(c, levelBounds[c], 8, size + c);
        screenChannel(c, levelBounds[c], 16, size * 3 + c);
    }
    unloadAll();
    return 0;
}
