// The in-memory model of one loaded screenset: screenset-wide switches and 256 channel entries, each
// with a threshold part (threshold screens) and a plane part (plane screens) kept apart.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera {

struct LibrarySettings;

enum ScreenType : int32_t {
    ScreenTypeNone = 0,
    ScreenTypeHybra = 1,
    ScreenTypeVarian = 2,
    ScreenTypeVitra = 3,
    ScreenTypeCorla = 4,
    ScreenTypeQuantize = 5,
    ScreenTypeSorrel = 6,
    ScreenTypeUserset = 7,
};

enum CalibrationMethod : uint32_t {
    CalibrationNone = 0,
    CalibrationTable = 1,
    CalibrationWeb = 2,
    CalibrationMixed = 3,
};

// calibrationSource and calibrationKind values.
enum CalibrationKind : uint32_t { CalibrationKindNone = 0, CalibrationKindTable = 1, CalibrationKindWeb = 2 };

constexpr int kChannelCount = 256;

// Names and paths live in fixed buffers. A screenset name has at most 1021 characters (the request
// checks refuse longer ones) and its directory appends "/". A file name that config.txt gives a data or
// calibration file has at most 255 characters (a longer value is refused with 7); the longest path
// joined from them is the directory followed by such a name.
constexpr size_t kMaxScreensetNameLength = 1021;
constexpr size_t kMaxDirectoryLength = kMaxScreensetNameLength + 1;
constexpr size_t kMaxDataFileNameLength = 255;
constexpr size_t kMaxScreensetPathLength = kMaxDirectoryLength + kMaxDataFileNameLength;
constexpr size_t kDropTableBytes = 1024 * 1024; // 1024 rows x 1024 columns

inline bool isThresholdScreen(int32_t type) {
    return type == ScreenTypeVitra || type == ScreenTypeCorla || type == ScreenTypeSorrel || type == ScreenTypeUserset;
}
inline bool isPlaneScreen(int32_t type) { return type == ScreenTypeHybra || type == ScreenTypeVarian; }

struct ThresholdPart {
    int32_t cellWidth;
    int32_t cellHeight;
    uint16_t *thresholds; // owned, cellWidth x cellHeight values 0..1023, or null
    int32_t dropLevelCount;
    float dropLevelLow[256];
    float dropLevelHigh[256];
    uint32_t calibrationKind;
    int32_t webRowCount;
    float calibrationTable[256];
    uint16_t *webTable; // owned, webRowCount rows x 256 entries, or null
    uint32_t failedNozzleCount;
    int32_t failedNozzles[255];
    float screenProportion;
    uint8_t *dropTable; // the channel's own table (owned) or the screenset's shared one, or null
};

struct PlanePart {
    double toneCurve[256];
    double dropletSize[255];
    double dropThreshold[4];
    int32_t switchOverTile;
    double gapTune[3];
    double pairsAllowed;
    double twoAwayAllowed;
    int32_t tileWidth;
    int32_t tileHeight;
    // Tile row r of the plane of input v starts at levelPlanes[v] + r x tileStride. The engines take
    // any stride; loaded planes are laid out by layOutLevelPlanes.
    int32_t tileStride;
    uint8_t *levelPlanes[256]; // references into levelPlaneBlock; plane 0 all zero
    uint8_t *levelPlaneBlock;  // owned
};

// Loaded level planes lie in one block by tile row, then by input value: tile row r of every plane,
// one after the other, before tile row r + 1 (tileStride = 256 x tileWidth). A pixel row then reads
// its tile levels from one stretch of 256 x tileWidth bytes whatever its inputs, instead of from 256
// planes a whole plane apart, which is what keeps a row's reads in the cache and in the prefetcher's
// reach.
inline size_t levelPlaneBlockBytes(int32_t tileWidth, int32_t tileHeight) {
    return 256 * static_cast<size_t>(tileWidth) * static_cast<size_t>(tileHeight);
}
// Points the planes of `part` (tileWidth and tileHeight set) into `block` of levelPlaneBlockBytes.
inline void layOutLevelPlanes(PlanePart &part, uint8_t *block) {
    part.tileStride = 256 * part.tileWidth;
    for (size_t v = 0; v < 256; ++v)
        part.levelPlanes[v] = block + v * static_cast<size_t>(part.tileWidth);
}

struct ChannelEntry {
    int32_t screenType;
    int32_t maxDrops;
    uint32_t calibrationSource;
    char calibrationPath[kMaxScreensetPathLength + 1];
    ThresholdPart threshold;
    PlanePart plane;
};

struct Screenset {
    uint64_t refCount = 0;
    int64_t useStamp = -1;
    uint32_t id = 0;
    char directory[kMaxDirectoryLength + 1] = {};
    const LibrarySettings *settings = nullptr;
    bool nozzlesInXDim = false;
    bool screenInXDim = false;
    bool tileCalibration = false;
    bool imageFiltering = false;
    int8_t decoherenceLimit = 0;
    bool serpentine = false;
    bool serpentineByStep = false; // right-to-left rows hand their error down by processing step
    bool black100 = false;
    bool tiffCalibration = false;
    uint32_t calibrationScale = 0;
    uint32_t calibrationMethod = 0;
    bool detailEnhance = false;
    float detailScale = 0.0f;
    int64_t currentChannel = 0;
    uint64_t maxChannel = 0;
    ChannelEntry channels[kChannelCount]{};
    uint8_t *sharedDropTable = nullptr; // owned
    bool outputDropTable = false;
};

// Sets the load defaults on a free record (one that start-up or releaseScreenset left: all zero but
// its use stamp); every other field stays zero. `directory` has at most kMaxDirectoryLength characters.
void resetScreenset(Screenset &screenset, const char *directory, const LibrarySettings *settings, uint32_t id);

// Writes the screenset's directory followed by `name` into `path`; false, with `path` empty, when the
// name has more than kMaxDataFileNameLength characters.
bool screensetFilePath(const Screenset &screenset, const char *name, char (&path)[kMaxScreensetPathLength + 1]);

// Applies `action` to channel currentChannel, or to every channel 0..maxChannel when it is -1.
template <typename Action>
void forEachAddressedChannel(Screenset &screenset, Action &&action) {
    if (screenset.currentChannel >= 0) {
        action(screenset.channels[screenset.currentChannel]);
        return;
    }
    for (uint64_t c = 0; c <= screenset.maxChannel && c < kChannelCount; ++c) action(screenset.channels[c]);
}

inline const ChannelEntry &channelAt(const Screenset &screenset, uint64_t index) { return screenset.channels[index]; }

// Releases every owned buffer (each exactly once) and returns the record to the free state.
void releaseScreenset(Screenset &screenset);

} // namespace tessera
