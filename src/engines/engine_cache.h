// Engine cache nodes owned by the library context: prepared threshold tiles and level tables,
// keyed by the load number of the screenset they were built from, and the breakpoint planes that a
// tile holds for the level tables screened through it.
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

struct BreakpointPlane;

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
    // Planes built for this tile, linked and searched under libraryLock; they go with the tile, and
    // their bytes are counted in its use.bytes.
    BreakpointPlane *breakpoints;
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
    // Where the screenset's nozzles run along X, the web table kernel takes one web row further per
    // pixel. For such a channel the node also holds its web table by value, after the levels in the
    // same allocation: entry v of web row i at v * webRows + i, so that neighbouring pixels of equal
    // or near values read neighbouring entries instead of one web row (512 bytes apart) each.
    // Null, and webRows 0, otherwise.
    const uint16_t *webByValue;
    uint32_t webRows;
    // K when every threshold column's level never falls as the row value rises and its top level K
    // lies within 1..kMaxBreakpointLevels: the table then has a breakpoint form. 0 otherwise.
    uint32_t breakpointLevels;
    CacheNodeUse use;
};

// Most levels for which the breakpoint form is used: its kernels compare each pixel once per level.
// At 16 levels the web table kernel in breakpoint form runs about as fast as through the table (the
// table kernel still at half the time); the plane then holds 16 bytes, or 16-bit values, per tile
// position.
constexpr uint32_t kMaxBreakpointLevels = 16;

// The breakpoint form of a level table over one prepared tile. In a table whose columns never fall,
// the level at row value v and threshold t is the number of k in 1..K with v > B_k(t), where B_k(t)
// is the largest row value whose level is below k (the table's last row value when none reaches k).
// The plane holds B_k of the threshold at every tile position: per tile row, K runs of rowStride
// elements (bytes for a 256-row table, 16-bit for 1024 rows), the run of k at (k - 1) x rowStride.
// rowStride is the tile width rounded up to whole vectors; the padding holds zeros.
struct BreakpointPlane {
    // The level table's own match within the tile's screenset and channel.
    uint32_t rows;
    float screenProportion;
    uint32_t levels; // K
    uint32_t rowStride;
    const void *values;
    BreakpointPlane *next;
    uint64_t bytes;
};
// tileKey of a channel: its index mod 8, plus 8 for VITRA channels.
uint32_t tileKeyFor(int32_t screenType, uint64_t channel);

// Set job.tileEntry / job.levelTable, building and linking a node when none matches, and take a use
// of the node for the job. False only when memory runs out (the job's pointer is then left as it was
// by prepareTile and none by prepareLevelTable).
bool prepareTile(ScreeningJob &job);
bool prepareLevelTable(ScreeningJob &job);
// Sets job.breakpoints after prepareTile and prepareLevelTable: the tile's plane for the job's level
// table when the table has a breakpoint form, built and linked to the tile when the tile has none
// yet and maxCacheBytes leaves room for it, else null. The plane lives as long as the tile, so the
// tile's use covers it. False only when memory runs out.
bool prepareBreakpoints(ScreeningJob &job);

// Gives back the uses taken by prepareTile / prepareLevelTable; either pointer may be null.
void endCacheUse(PreparedTile *tile, LevelTable *table);

// Unlinks and releases the nodes of one screenset (called with libraryLock held).
void releaseCacheNodes(LibraryContext &context, uint32_t screensetId);
// Releases every node (shutdown).
void releaseAllCacheNodes(LibraryContext &context);

} // namespace tessera
