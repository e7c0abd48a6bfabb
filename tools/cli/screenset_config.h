// What a screenset's config.txt names, channel by channel: read with the small settings reader and the
// channel addressing of the screenset keys (keys before any table, or under [all], reach channels
// 0..maxChannel as known at that point; "[N]" addresses channel N). Used by info, check and the
// banding and preview decisions of screen; the library alone decides what loads.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "config_text.h"

namespace tessera::cli {

enum class DropTableSource { None, Shared, Own };

struct ChannelConfig {
    std::string screenType; // as written in config.txt ("Vitra"), empty when not set
    std::optional<int64_t> maxDrops;
    std::string binFile;
    DropTableSource dropTable = DropTableSource::None;
    std::string dropFile; // own table's file
    std::optional<size_t> dropLevelCount;
    size_t failedNozzleCount = 0;
    std::string linData; // honoured calibration files (calibrationMethod allowed them)
    std::string webData;
    int calibrationSource = 0; // 0 none, 1 table file, 2 web file: the later key decides
};

struct ScreensetConfig {
    std::string directory; // with a trailing "/"
    bool found = false;    // config.txt could be read
    ConfigText text;
    int64_t maxChannel = 255;
    std::string calibrationMethod = "None";
    bool tiffCalibration = false;
    bool imageFiltering = false;
    int decoherenceLimit = -1;
    bool detailEnhance = false;
    bool tileCalibration = false;
    bool nozzlesInXDim = false;
    bool screenInXDim = false;
    bool serpentine = false;
    bool black100 = true;
    std::string sharedDropFile;
    std::array<ChannelConfig, 256> channels;
    // The item the addressing could not follow (a table number out of range): later items were not applied.
    std::optional<size_t> stoppedAt;
};

ScreensetConfig readScreensetConfig(const std::string &screensetDirectory);

// The directory with "/" appended as the library does.
std::string screensetDirectory(const std::string &name);

// Header of a plane bin file (tile size and droplet sizes), read from its plain-text start.
struct PlaneFileHeader {
    bool readable = false;
    int64_t width = -1, height = -1, stride = -1;
    std::vector<double> droplets;
};
PlaneFileHeader readPlaneFileHeader(const std::string &path);

// Size of a text cell file when it is stored in the clear; nullopt when it is encrypted or unreadable.
struct CellSize {
    int64_t width, height;
};
std::optional<CellSize> readPlainCellSize(const std::string &path);

} // namespace tessera::cli
