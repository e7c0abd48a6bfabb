// Engine cache nodes owned by the library context: prepared threshold tiles and level tables,
// keyed by the load number of the screenset they were built from.
#pragma once

#include <cstdint>

namespace tessera {

struct LibraryContext;
struct ScreeningJob;

struct PreparedTile {
    uint32_t screensetId;
    uint32_t tileKey;
    uint64_t originX;
    uint64_t originY;
    uint32_t elementBits;
    void *values;
    uint32_t width;
    uint32_t height;
    PreparedTile *next;
};

struct LevelTable {
    uint32_t screensetId;
    uint32_t tileKey;
    float screenProportion;
    LevelTable *next;
    uint8_t *levels;
};

// Sets job.tileEntry / job.levelTable, building and linking a node when none matches.
// False only when memory runs out.
bool prepareTile(ScreeningJob &job);
bool prepareLevelTable(ScreeningJob &job);

// Unlinks and releases the nodes of one screenset (called with libraryLock held).
void releaseCacheNodes(LibraryContext &context, uint32_t screensetId);
// Releases every node (shutdown).
void releaseAllCacheNodes(LibraryContext &context);

} // namespace tessera
