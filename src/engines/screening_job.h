// The screening job: the per-thread-slot record through which a request reaches an engine, and the
// engine dispatch.
#pragma once

#include <cstdint>

#include "frame/tessera.h"

namespace tessera {

struct LibraryContext;
struct Screenset;
struct ChannelEntry;
struct PreparedTile;
struct LevelTable;
struct BreakpointPlane;

struct ScreeningJob {
    uint64_t width;
    uint64_t height;
    uint64_t stride;
    uint64_t bitsPerPixel;
    uint8_t *unfilteredInput;
    uint8_t *input;
    uint8_t *output;
    LibraryContext *context;
    const Screenset *screenset;
    const ChannelEntry *channelEntry;
    const ScreenOptions *options;
    int32_t kernel;
    PreparedTile *tileEntry;
    LevelTable *levelTable;
    // The breakpoint form of the level table over the tile, when kernel 1 or 2 screens through it.
    const BreakpointPlane *breakpoints;
};

// Display names by screen type 0..7; a type outside that range is shown as "NOSCREEN".
const char *engineDisplayName(int32_t screenType);

// Screens one filled job in place and returns its result code.
int32_t runScreeningEngine(ScreeningJob &job);

// Engines plugged into the dispatch.
int32_t screenThreshold(ScreeningJob &job);
int32_t screenHybrid(ScreeningJob &job);

} // namespace tessera
