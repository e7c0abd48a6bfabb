// Engine cache nodes owned by the library context: prepared threshold tiles and level tables,
// keyed by the load number of the screenset they were built from.
#pragma once

#include <cstdint>

namespace tessera {

struct LibraryContext;
struct ScreeningJob;

// Bookkeeping of a cache node for the maxCacheBytes bound; changed only under libraryLock.
struct CacheNodeUse {
    uint64_t bytes;   // the node's whole allocation, as counted in cacheBytes
    uint64_t lastUse; // the context's cacheUseCounter when a request last took the node
    uint32_t users;   // running requests holding the node; a node in use is never released
};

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
    // Two channels of one key may have different cells, and the two orientation branches give
    // different values, so both are part of the match.
    uint32_t channel;
    bool sourceExchanged; // built reading the source with x and y exchanged
    CacheNodeUse use;
};

struct LevelTable {
    uint32_t screensetId;
    uint32_t tileKey;
    float screenProportion;
    LevelTable *next;
    uint8_t *levels;
    // Two channels of one key may have different bands, maxDrops or calibration (and row count).
    uint32_t channel;
    uint32_t rows;
    CacheNodeUse use;
};

// tileKey of a channel: its index mod 8, plus 8 for VITRA channels.
uint32_t tileKeyFor(int32_t screenType, uint64_t channel);

// Set job.tileEntry / job.levelTable, building and linking a node when none matches, and take a use
// of the node for the job. False only when memory runs out (the job's pointer is then left as it was
// by prepareTile and none by prepareLevelTable).
bool prepareTile(ScreeningJob &job);
bool prepareLevelTable(ScreeningJob &job);

// Gives back the uses taken by prepareTile / prepareLevelTable; either pointer may be null.
void endCacheUse(PreparedTile *tile, LevelTable *table);

// Unlinks and releases the nodes of one screenset (called with libraryLock held).
void releaseCacheNodes(LibraryContext &context, uint32_t screensetId);
// Releases every node (shutdown).
void releaseAllCacheNodes(LibraryContext &context);

} // namespace tessera
