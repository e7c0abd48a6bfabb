// Prepared threshold tiles and level tables, cached in the library context across requests. Lists are
// searched and changed only under libraryLock; nodes are built outside it and never change once linked
// (except their use bookkeeping, which is also kept under the lock).
#include "engines/engine_cache.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "engines/level_decision.h"
#include "engines/screening_job.h"
#include "engines/tiles/builtin_tiles.h"
#include "frame/context.h"
#include "frame/platform.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// Headers are padded so that the values after them stay aligned for any element width.
constexpr size_t kHeaderAlign = 16;
constexpr size_t alignedHeader(size_t size) { return (size + kHeaderAlign - 1) / kHeaderAlign * kHeaderAlign; }
constexpr size_t kTileHeaderBytes = alignedHeader(sizeof(PreparedTile));
constexpr size_t kLevelHeaderBytes = alignedHeader(sizeof(LevelTable));
constexpr size_t kPlaneHeaderBytes = alignedHeader(sizeof(BreakpointPlane));

platform::Lock &libraryLock() { return threadSlotTable->libraryLock; }

void takeUse(LibraryContext &context, CacheNodeUse &use) {
    ++use.users;
    use.lastUse = ++context.cacheUseCounter;
}

void freeNode(LibraryContext &context, void *node, const CacheNodeUse &use) {
    context.cacheBytes -= use.bytes;
    tracedFree(node);
}

// A tile goes with its breakpoint planes, whose bytes its use counts.
void freeTile(LibraryContext &context, PreparedTile *tile) {
    while (BreakpointPlane *plane = tile->breakpoints) {
        tile->breakpoints = plane->next;
        tracedFree(plane);
    }
    freeNode(context, tile, tile->use);
}

// Releases the least recently used node that no request holds; false when there is none.
bool releaseLeastRecentlyUsed(LibraryContext &context) {
    PreparedTile **tileLink = nullptr;
    LevelTable **levelLink = nullptr;
    uint64_t oldest = UINT64_MAX;
    for (PreparedTile **link = &context.tileCache; *link; link = &(*link)->next) {
        if ((*link)->use.users == 0 && (*link)->use.lastUse < oldest) {
            oldest = (*link)->use.lastUse;
            tileLink = link;
        }
    }
    for (LevelTable **link = &context.levelTableCache; *link; link = &(*link)->next) {
        if ((*link)->use.users == 0 && (*link)->use.lastUse < oldest) {
            oldest = (*link)->use.lastUse;
            levelLink = link;
            tileLink = nullptr;
        }
    }
    if (levelLink) {
        LevelTable *node = *levelLink;
        *levelLink = node->next;
        freeNode(context, node, node->use);
        return true;
    }
    if (tileLink) {
        PreparedTile *node = *tileLink;
        *tileLink = node->next;
        freeTile(context, node);
        return true;
    }
    return false;
}

// Makes room for `bytes` more under maxCacheBytes as far as unused nodes allow. A request whose node
// cannot fit still gets it: the bound never fails a request.
void makeRoom(LibraryContext &context, uint64_t bytes) {
    while (context.cacheBytes + bytes > context.maxCacheBytes && releaseLeastRecentlyUsed(context)) {
    }
}

struct TileSource {
    const uint16_t *values;
    uint32_t width;
    uint32_t height;
};

TileSource tileSource(const ChannelEntry &channel, uint32_t key) {
    const ThresholdPart &part = channel.threshold;
    if (part.thresholds) {
        return {part.thresholds, static_cast<uint32_t>(part.cellWidth), static_cast<uint32_t>(part.cellHeight)};
    }
    const BuiltinTile &tile = builtinTile(key);
    return {tile.values, tile.width, tile.height};
}

// The 8-bit compare kernel must fire for input 255 at every position, so 255 is stored as 254.
uint8_t compareElement(uint16_t value) {
    const uint32_t scaled = uint32_t{value} * 255u / 1023u;
    return static_cast<uint8_t>(scaled >= 255u ? 254u : scaled);
}

template <typename Element, typename Convert>
void fillTile(Element *out, const TileSource &source, uint64_t originX, uint64_t originY, bool exchanged,
              Convert convert) {
    const uint32_t w = source.width;
    const uint32_t h = source.height;
    for (uint32_t i = 0; i < h; ++i) {
        const auto sy = static_cast<uint32_t>(originY + i);
        for (uint32_t j = 0; j < w; ++j) {
            const auto sx = static_cast<uint32_t>(originX + j);
            const uint32_t index = exchanged ? (sx % w) * h + (sy % h) : (sy % h) * w + (UINT32_MAX - sx) % w;
            out[size_t{i} * w + j] = convert(source.values[index]);
        }
    }
}

// Entry v of web row i goes to v * rows + i. Rows are taken 32 at a time, so that each value writes
// a whole cache line of consecutive rows.
void fillWebByValue(uint16_t *byValue, const uint16_t *webTable, uint32_t rows) {
    constexpr uint32_t kBlock = 32;
    for (uint32_t first = 0; first < rows; first += kBlock) {
        const uint32_t last = std::min(rows, first + kBlock);
        for (uint32_t v = 0; v < 256; ++v) {
            for (uint32_t i = first; i < last; ++i)
                byValue[size_t{v} * rows + i] = webTable[size_t{i} * 256 + v];
        }
    }
}

// K of a level table in breakpoint form (see LevelTable::breakpointLevels), else 0. Row 0 must hold
// level 0 throughout, so that every B_k is a row value.
uint32_t breakpointLevelsOf(const uint8_t *levels, uint32_t rows) {
    if (*std::max_element(levels, levels + 1024) != 0) return 0;
    for (uint32_t v = 1; v < rows; ++v) {
        const uint8_t *below = levels + size_t{v - 1} * 1024;
        const uint8_t *row = below + 1024;
        bool falls = false;
        for (uint32_t t = 0; t < 1024; ++t)
            falls |= row[t] < below[t];
        if (falls) return 0;
    }
    const uint8_t *top = levels + size_t{rows - 1} * 1024;
    const uint32_t levelCount = *std::max_element(top, top + 1024);
    return levelCount >= 1 && levelCount <= kMaxBreakpointLevels ? levelCount : 0;
}

// B_k(t) of a table in breakpoint form for every threshold t, at (k - 1) x 1024 + t: row by row, each
// column's level so far rises to the row's level, and every level passed has its breakpoint just below.
void fillBreakpointsByThreshold(const LevelTable &table, uint16_t *byThreshold) {
    const uint32_t rows = table.rows;
    std::fill(byThreshold, byThreshold + size_t{table.breakpointLevels} * 1024, static_cast<uint16_t>(rows - 1));
    uint8_t reached[1024] = {};
    for (uint32_t v = 1; v < rows; ++v) {
        const uint8_t *row = table.levels + size_t{v} * 1024;
        for (uint32_t t = 0; t < 1024; ++t) {
            for (; reached[t] < row[t]; ++reached[t])
                byThreshold[size_t{reached[t]} * 1024 + t] = static_cast<uint16_t>(v - 1);
        }
    }
}

// The plane's values from the breakpoints by threshold: B_k of the threshold at every tile position.
template <typename Element>
void fillBreakpointPlane(Element *plane, const uint16_t *byThreshold, const PreparedTile &tile, uint32_t levels,
                         uint32_t rowStride) {
    const auto *thresholds = static_cast<const uint16_t *>(tile.values);
    for (uint32_t i = 0; i < tile.height; ++i) {
        const uint16_t *tileRow = thresholds + size_t{i} * tile.width;
        for (uint32_t k = 0; k < levels; ++k) {
            Element *run = plane + (size_t{i} * levels + k) * rowStride;
            const uint16_t *breakpoints = byThreshold + size_t{k} * 1024;
            for (uint32_t j = 0; j < tile.width; ++j)
                run[j] = static_cast<Element>(breakpoints[tileRow[j]]);
        }
    }
}

} // namespace

uint32_t tileKeyFor(int32_t screenType, uint64_t channel) {
    return static_cast<uint32_t>(channel % 8) + (screenType == ScreenTypeVitra ? 8u : 0u);
}

bool prepareTile(ScreeningJob &job) {
    LibraryContext &context = *job.context;
    const Screenset &screenset = *job.screenset;
    const ScreenOptions &options = *job.options;
    const uint32_t key = tileKeyFor(job.channelEntry->screenType, options.channel);
    const uint32_t channel = static_cast<uint32_t>(options.channel);
    const uint32_t elementBits = job.kernel == 0 ? 8u : 16u;
    const uint8_t across = (screenset.nozzlesInXDim || screenset.screenInXDim) ? 1 : 0;
    const bool exchanged = options.screenInXDim == across;
    const TileSource source = tileSource(*job.channelEntry, key);
    const uint64_t bytes = kTileHeaderBytes + uint64_t{source.width} * source.height * (elementBits / 8);

    {
        platform::LockGuard guard(libraryLock());
        for (PreparedTile *node = context.tileCache; node; node = node->next) {
            if (node->screensetId == screenset.id && node->tileKey == key && node->channel == channel &&
                node->originX == options.originX && node->originY == options.originY &&
                node->elementBits == elementBits && node->sourceExchanged == exchanged) {
                takeUse(context, node->use);
                job.tileEntry = node;
                return true;
            }
        }
        makeRoom(context, bytes);
    }

    void *block = tracedAlloc(static_cast<size_t>(bytes));
    if (!block) return false;
    auto *node = new (block) PreparedTile{};
    node->screensetId = screenset.id;
    node->tileKey = key;
    node->originX = options.originX;
    node->originY = options.originY;
    node->elementBits = elementBits;
    node->values = static_cast<uint8_t *>(block) + kTileHeaderBytes;
    node->width = source.width;
    node->height = source.height;
    node->channel = channel;
    node->sourceExchanged = exchanged;
    node->use.bytes = bytes;
    if (elementBits == 8) {
        fillTile(static_cast<uint8_t *>(node->values), source, options.originX, options.originY, exchanged,
                 compareElement);
    } else {
        fillTile(static_cast<uint16_t *>(node->values), source, options.originX, options.originY, exchanged,
                 [](uint16_t v) { return v; });
    }

    platform::LockGuard guard(libraryLock());
    makeRoom(context, bytes);
    context.cacheBytes += bytes;
    takeUse(context, node->use);
    node->next = context.tileCache;
    context.tileCache = node;
    job.tileEntry = node;
    return true;
}

bool prepareLevelTable(ScreeningJob &job) {
    job.levelTable = nullptr;
    if (job.kernel != 1 && job.kernel != 2) return true;

    LibraryContext &context = *job.context;
    const Screenset &screenset = *job.screenset;
    const ChannelEntry &entry = *job.channelEntry;
    const ThresholdPart &part = entry.threshold;
    const uint32_t key = tileKeyFor(entry.screenType, job.options->channel);
    const uint32_t channel = static_cast<uint32_t>(job.options->channel);
    const float proportion = part.screenProportion;
    const bool web = part.calibrationKind == CalibrationKindWeb;
    const uint32_t rows = web ? 1024u : 256u;
    // The web table kernel relies on the web table by value wherever the screenset's nozzles run
    // along X; its row count is part of the match.
    const uint32_t webRows = web && screenset.nozzlesInXDim ? static_cast<uint32_t>(part.webRowCount) : 0u;
    const uint64_t levelBytes = uint64_t{rows} * 1024u;
    const uint64_t bytes = kLevelHeaderBytes + levelBytes + uint64_t{webRows} * 256u * 2u;

    {
        platform::LockGuard guard(libraryLock());
        for (LevelTable *node = context.levelTableCache; node; node = node->next) {
            if (node->screensetId == screenset.id && node->screenProportion == proportion && node->tileKey == key &&
                node->channel == channel && node->rows == rows && node->webRows == webRows) {
                takeUse(context, node->use);
                job.levelTable = node;
                return true;
            }
        }
        makeRoom(context, bytes);
    }

    void *block = tracedAlloc(static_cast<size_t>(bytes));
    if (!block) return false;
    auto *node = new (block) LevelTable{};
    node->screensetId = screenset.id;
    node->tileKey = key;
    node->screenProportion = proportion;
    node->levels = static_cast<uint8_t *>(block) + kLevelHeaderBytes;
    node->channel = channel;
    node->rows = rows;
    node->use.bytes = bytes;

    const float *thresholdFraction = thresholdFractions();
    float rowInput[1024];
    const auto topLevel = static_cast<uint8_t>(entry.maxDrops);
    for (uint32_t i = 0; i < rows; ++i) {
        uint8_t *row = node->levels + size_t{i} * 1024;
        if (i == 0) {
            std::memset(row, 0, 1024);
            continue;
        }
        if (screenset.black100 && i == rows - 1) {
            std::memset(row, topLevel, 1024);
            continue;
        }
        float f;
        if (part.calibrationKind == CalibrationKindTable) {
            f = part.calibrationTable[i];
        } else if (part.calibrationKind == CalibrationKindWeb) {
            f = static_cast<float>(i) / 1023.0f;
        } else {
            f = static_cast<float>(i) / 255.0f;
        }
        std::fill(std::begin(rowInput), std::end(rowInput), f);
        levelsFor(entry, rowInput, thresholdFraction, row, 1024);
    }
    node->breakpointLevels = breakpointLevelsOf(node->levels, rows);
    if (webRows) {
        auto *byValue = reinterpret_cast<uint16_t *>(node->levels + levelBytes);
        fillWebByValue(byValue, part.webTable, webRows);
        node->webByValue = byValue;
        node->webRows = webRows;
    }

    platform::LockGuard guard(libraryLock());
    makeRoom(context, bytes);
    context.cacheBytes += bytes;
    takeUse(context, node->use);
    node->next = context.levelTableCache;
    context.levelTableCache = node;
    job.levelTable = node;
    return true;
}

bool prepareBreakpoints(ScreeningJob &job) {
    job.breakpoints = nullptr;
    const LevelTable *table = job.levelTable;
    if (!table || table->breakpointLevels == 0) return true;

    LibraryContext &context = *job.context;
    PreparedTile &tile = *job.tileEntry;
    const uint32_t levels = table->breakpointLevels;
    // Whole vectors of the widest variant (32 bytes, or 16 16-bit elements) fit in every row run.
    const uint32_t rowStride = (tile.width + 31) / 32 * 32;
    const uint64_t elementBytes = table->rows > 256 ? 2 : 1;
    const uint64_t byThresholdBytes = uint64_t{levels} * 1024 * 2;
    // A run of the web kernel may start at any column (where the web row changes), so its last vector
    // reaches up to one vector past the run's end, into the next run or, for the last, the tail; the
    // lanes past the run are not used.
    constexpr uint64_t kTailBytes = 32;
    const uint64_t bytes = kPlaneHeaderBytes + byThresholdBytes +
                           uint64_t{tile.height} * levels * rowStride * elementBytes + kTailBytes;
    auto find = [&]() -> const BreakpointPlane * {
        for (const BreakpointPlane *plane = tile.breakpoints; plane; plane = plane->next) {
            if (plane->rows == table->rows && plane->screenProportion == table->screenProportion) return plane;
        }
        return nullptr;
    };

    // The plane only speeds the kernels up: where the bound leaves no room for it, the job goes
    // without (the tile and table nodes stretch the bound only because a request needs them).
    auto fits = [&] {
        makeRoom(context, bytes);
        return context.cacheBytes + bytes <= context.maxCacheBytes;
    };
    {
        platform::LockGuard guard(libraryLock());
        if ((job.breakpoints = find()) || !fits()) return true;
    }

    // The node holds the breakpoints by threshold it was built from between its header and values.
    void *block = tracedAllocZeroed(static_cast<size_t>(bytes));
    if (!block) return false;
    auto *plane = new (block) BreakpointPlane{};
    plane->rows = table->rows;
    plane->screenProportion = table->screenProportion;
    plane->levels = levels;
    plane->rowStride = rowStride;
    plane->bytes = bytes;
    auto *byThreshold = reinterpret_cast<uint16_t *>(static_cast<uint8_t *>(block) + kPlaneHeaderBytes);
    fillBreakpointsByThreshold(*table, byThreshold);
    void *values = reinterpret_cast<uint8_t *>(byThreshold) + byThresholdBytes;
    if (elementBytes == 1) {
        fillBreakpointPlane(static_cast<uint8_t *>(values), byThreshold, tile, levels, rowStride);
    } else {
        fillBreakpointPlane(static_cast<uint16_t *>(values), byThreshold, tile, levels, rowStride);
    }
    plane->values = values;

    platform::LockGuard guard(libraryLock());
    // Another request may have linked the same plane meanwhile, or taken the room.
    if ((job.breakpoints = find()) || !fits()) {
        tracedFree(block);
        return true;
    }
    context.cacheBytes += bytes;
    tile.use.bytes += bytes;
    plane->next = tile.breakpoints;
    tile.breakpoints = plane;
    job.breakpoints = plane;
    return true;
}

void endCacheUse(PreparedTile *tile, LevelTable *table) {
    if (!tile && !table) return;
    platform::LockGuard guard(libraryLock());
    if (tile) --tile->use.users;
    if (table) --table->use.users;
}

void releaseCacheNodes(LibraryContext &context, uint32_t screensetId) {
    for (PreparedTile **link = &context.tileCache; *link;) {
        PreparedTile *node = *link;
        if (node->screensetId != screensetId) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        freeTile(context, node);
    }
    for (LevelTable **link = &context.levelTableCache; *link;) {
        LevelTable *node = *link;
        if (node->screensetId != screensetId) {
            link = &node->next;
            continue;
        }
        *link = node->next;
        freeNode(context, node, node->use);
    }
}

void releaseAllCacheNodes(LibraryContext &context) {
    while (PreparedTile *node = context.tileCache) {
        context.tileCache = node->next;
        freeTile(context, node);
    }
    while (LevelTable *node = context.levelTableCache) {
        context.levelTableCache = node->next;
        freeNode(context, node, node->use);
    }
}

} // namespace tessera
