// Shared pieces of the screenset tests: a started library with plain (unencrypted) data files and a
// screenset directory, and a record loaded from config text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "frame/context.h"
#include "screenset/screenset.h"
#include "screenset/screenset_keys.h"
#include "settings/settings_reader.h"
#include "support/screenset_builder.h"

namespace tessera::testing {

constexpr const char *kPlainFiles = "unencryptedMLT = true\nunencryptedCalibrations = true\n";

// Runs config text through the screenset key handler on a freshly reset record.
inline int32_t applyConfig(Screenset &screenset, const std::string &directory, std::string text,
                           const LibrarySettings *settings) {
    // Back to a free record first, as the registry hands one to a load.
    screenset.~Screenset();
    new (&screenset) Screenset();
    resetScreenset(screenset, directory.c_str(), settings, 1);
    return parseSettingsText(text.data(), applyScreensetKey, &screenset);
}

// Every field of the record that a key can write, as bytes, to show that a refused key wrote nothing.
inline std::string snapshot(const Screenset &s) {
    std::string bytes;
    auto add = [&](const auto &field) { bytes.append(reinterpret_cast<const char *>(&field), sizeof field); };
    add(s.nozzlesInXDim), add(s.screenInXDim), add(s.tileCalibration), add(s.imageFiltering);
    add(s.decoherenceLimit), add(s.serpentine), add(s.black100), add(s.tiffCalibration);
    add(s.calibrationMethod), add(s.detailEnhance), add(s.detailScale), add(s.currentChannel);
    add(s.maxChannel), add(s.sharedDropTable), add(s.outputDropTable);
    for (const ChannelEntry &c : s.channels) {
        add(c.screenType), add(c.maxDrops), add(c.calibrationSource), add(c.threshold), add(c.plane);
        bytes += c.calibrationPath;
    }
    return bytes;
}

constexpr const char *kTraceToFile = "debugFilename = '@trace'\ndebug = 'memory loading parse'\n";

inline const FileAccess *countedFiles() {
    static const FileAccess files = countingFileAccess();
    return &files;
}

// A started library (plain data files, memory, loading and parse traces, file opens counted) and one
// screenset directory.
class ScreensetTest : public ::testing::Test {
  protected:
    explicit ScreensetTest(const std::string &settings = kPlainFiles)
        : library_(kTraceToFile + settings, countedFiles()) {}

    void SetUp() override {
        ASSERT_EQ(library_.startResult(), TesseraOk);
        resetFileCounts(); // the start-up file is not the screenset's
    }

    // The trace written since the test started.
    std::string traceSince(size_t mark) const { return library_.traceText().substr(mark); }

    // Writes config.txt and loads the screenset through the registry.
    int32_t load(const std::string &config, Screenset **screenset) {
        dir_.config(config);
        return acquireLocked(dir_.name(), screenset);
    }

    StartedLibrary library_;
    ScreensetDir dir_;
};

} // namespace tessera::testing
