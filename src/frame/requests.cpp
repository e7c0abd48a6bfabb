// The road of a screening request: argument checks, the thread slot, the screenset hold, the job and
// the engine; and the requests beside it (scaling, queries, drop counts, version).
#include <cstring>

#include "engines/screening_job.h"
#include "frame/context.h"
#include "frame/interface_guard.h"
#include "frame/platform.h"
#include "frame/raster.h"
#include "frame/request_path.h"
#include "frame/result.h"
#include "frame/trace.h"
#include "screenset/registry.h"
#include "screenset/screenset.h"

using namespace tessera;

namespace tessera {

bool nameIsUsable(const char *name) {
    // The scan stops one byte past the limit, so a name of 1021 characters passes, one of 1022
    // fails, and an endless one is never read to its end. The file system is asked last, once the
    // pointer and the length are known to be good.
    return name && strnlen(name, kMaxScreensetNameLength + 1) <= kMaxScreensetNameLength &&
           platform::isDirectory(name);
}

// Takes libraryLock itself, and that lock is not recursive: a caller that already holds it would
// deadlock here.
void giveBack(ThreadSlotTable &table, LibraryContext &context, Screenset &screenset) {
    platform::LockGuard guard(table.libraryLock);
    returnScreenset(context, screenset);
}

} // namespace tessera

namespace {

// A screenset hold, given back under the lock when the guard ends, however the request ends.
class ScreensetHold {
  public:
    // Acquires nothing: build it only after acquireScreenset has succeeded, since the destructor
    // gives back one hold unconditionally. The references must outlive the guard.
    ScreensetHold(ThreadSlotTable &table, LibraryContext &context, Screenset &screenset)
        : table_(table), context_(context), screenset_(screenset) {}
    ~ScreensetHold() { giveBack(table_, context_, screenset_); }
    // A copy would give the same hold back twice.
    ScreensetHold(const ScreensetHold &) = delete;
    ScreensetHold &operator=(const ScreensetHold &) = delete;

  private:
    ThreadSlotTable &table_;
    LibraryContext &context_;
    Screenset &screenset_;
};

// The calling thread's slot, freed when the guard ends. It goes back after a failed lookup too, so
// short-lived host threads never strand one.
class ThreadSlotClaim {
  public:
    ThreadSlotClaim() = default;
    // Also runs with a negative slot, when take() failed or was never called.
    ~ThreadSlotClaim() { freeThreadSlot(slot_); }
    ThreadSlotClaim(const ThreadSlotClaim &) = delete;
    ThreadSlotClaim &operator=(const ThreadSlotClaim &) = delete;

    // Called with libraryLock held; false when no slot is free.
    bool take() {
        slot_ = claimThreadSlot(platform::currentThreadId());
        return slot_ >= 0;
    }
    int32_t slot() const { return slot_; }

  private:
    int32_t slot_ = -1;
};

// Relies on screen() for the checks of the context, the name and the records. The slot and the
// screenset are claimed under libraryLock, which is let go before the engine runs, so a long
// screening does not keep other threads from starting theirs.
int32_t screenRequest(const char *name, RasterDescriptor &raster, const ScreenOptions &options) {
    LibraryContext &context = *libraryContext;
    ThreadSlotTable *table = threadSlotTable;
    // Without the table there is no lock to take, and without the jobs a slot has nothing to
    // index.
    if (!table || !context.jobs) return TesseraErrNoThreadSlot;

    // Guards end in reverse order: the hold goes back, then the slot.
    ThreadSlotClaim claim;
    Screenset *screenset = nullptr;
    {
        // This block must close before the hold below is built. Were the lock still held when the
        // hold ends, giveBack would lock the same mutex again on the same thread.
        platform::LockGuard guard(table->libraryLock);
        if (!claim.take()) return TesseraErrNoThreadSlot;
        // A failed lookup leaves before any ScreensetHold exists, so only the slot is given back.
        TESSERA_TRY(acquireScreenset(context, name, &screenset));
    }
    const ScreensetHold hold(*table, context, *screenset);
    // maxChannel is itself a valid channel: with 3, channel 3 passes and 4 is refused. The test
    // has to come before channelAt, and the hold is already in place, so a refusal still gives the
    // screenset back.
    if (options.channel > screenset->maxChannel) return TesseraErrBadChannel;

    // The slot number picks the job record, and the slot stays claimed until this function
    // returns, so the fields are filled without the lock. The options and pixel pointers refer to
    // the caller's memory and are good only for this request.
    ScreeningJob &job = context.jobs[claim.slot()];
    job.screenset = screenset;
    job.options = &options;
    job.context = &context;
    job.channelEntry = &channelAt(*screenset, options.channel);
    job.width = raster.width;
    job.height = raster.height;
    job.stride = raster.stride;
    job.bitsPerPixel = raster.bitsPerPixel;
    job.output = static_cast<uint8_t *>(raster.data);
    job.input = job.output;
    job.unfilteredInput = nullptr;

    // Every engine screens in place; HYBRA copies each input row into its page before the row's levels
    // are written.
    const int32_t result = runScreeningEngine(job);
    // The mask is tested here as well as in trace(), because the checksum argument would otherwise
    // walk the whole raster on every request, even with tracing off.
    if (result == TesseraOk && traceEnabled(TraceChecksum)) {
        trace(TraceChecksum, "Raster checksum: 0x%08x\n", rasterChecksum(raster));
    }
    return result;
}

int32_t screen(const char *screenset, RasterDescriptor *raster, const ScreenOptions *options) {
    trace(TraceCalls, "TesseraScreen called\n");
    if (!raster || !options || !libraryContext || !nameIsUsable(screenset)) return TesseraErrInvalidArgument;
    // Null pointers are ruled out first, and the size is compared before other fields are read,
    // because a record of another size may be laid out differently. A wrong size gives 11, a bad
    // field 8.
    if (raster->size != sizeof(RasterDescriptor) || options->size != sizeof(ScreenOptions)) return TesseraErrRecordSize;
    if (!descriptorIsValid(*raster)) return TesseraErrInvalidArgument;
    return screenRequest(screenset, *raster, *options);
}

// Writes the scaled pixels into the destination and then screens them there. The screenset name
// and the library context are checked only by the final screen() call, so an error from it leaves
// the destination already overwritten.
int32_t scaleAndScreen(const char *screenset, const RasterDescriptor *source, RasterDescriptor *destination,
                       const ScreenOptions *options) {
    trace(TraceCalls, "TesseraScaleAndScreen called\n");
    if (!source || !destination || !options) return TesseraErrInvalidArgument;
    if (source->size != sizeof(RasterDescriptor) || destination->size != sizeof(RasterDescriptor) ||
        options->size != sizeof(ScreenOptions)) {
        return TesseraErrRecordSize;
    }
    if (!descriptorIsValid(*source) || !descriptorIsValid(*destination)) return TesseraErrInvalidArgument;
    // Samples are copied whole and never converted between depths.
    if (source->bitsPerPixel != destination->bitsPerPixel) return TesseraErrInvalidArgument;

    // Nearest neighbour: products in 64 bits before the division, so every source index is inside.
    const uint8_t *src = static_cast<const uint8_t *>(source->data);
    uint8_t *dst = static_cast<uint8_t *>(destination->data);
    const bool wide = destination->bitsPerPixel == 16;
    for (uint64_t y = 0; y < destination->height; ++y) {
        // Scaling 3 rows to 5 takes source rows 0, 0, 1, 1, 2. As y stays below the destination
        // height, the quotient stays below the source height; with sides up to 1,000,000 the
        // product stays below 10^12.
        const uint64_t sy = y * source->height / destination->height;
        const uint8_t *srcRow = src + rowOffset(*source, sy);
        uint8_t *dstRow = dst + rowOffset(*destination, y);
        for (uint64_t x = 0; x < destination->width; ++x) {
            const uint64_t sx = x * source->width / destination->width;
            if (wide) {
                // Copying bytes avoids a 16-bit access through a pointer that may be oddly
                // aligned.
                std::memcpy(dstRow + 2 * x, srcRow + 2 * sx, 2);
            } else {
                dstRow[x] = srcRow[sx];
            }
        }
    }
    // screen() traces its own call, so one scaling request leaves two call lines.
    return screen(screenset, destination, options);
}

// Claims no thread slot, so a query can succeed while every slot is busy. `info` is written only
// after all checks have passed.
int32_t queryScreen(const char *screenset, uint64_t channel, ScreenInfo *info) {
    trace(TraceCalls, "TesseraQueryScreen called\n");
    if (!libraryContext || !nameIsUsable(screenset) || !info) return TesseraErrInvalidArgument;
    LibraryContext &context = *libraryContext;
    ThreadSlotTable *table = threadSlotTable;
    if (!table) return TesseraErrInvalidArgument; // a start-up that failed before the lock existed

    Screenset *found = nullptr;
    {
        platform::LockGuard guard(table->libraryLock);
        TESSERA_TRY(acquireScreenset(context, screenset, &found));
    }
    const ScreensetHold hold(*table, context, *found);
    if (channel > found->maxChannel) return TesseraErrBadChannel;
    const ChannelEntry &entry = channelAt(*found, channel);
    info->screenType = entry.screenType;
    // Widening through a signed type keeps the sign bits: a stored -1 would come out as
    // 18446744073709551615.
    info->maxDrops = static_cast<uint64_t>(static_cast<int64_t>(entry.maxDrops));
    return TesseraOk;
}

// Adds to `counts` without clearing it, so totals can build up over several rasters and the caller
// zeroes the array first. It needs 256 entries at 8 bits and 65,536 at 16, as each pixel value is
// used directly as an index.
int32_t countDrops(const RasterDescriptor *raster, uint64_t *counts) {
    trace(TraceCalls, "TesseraCountDrops called\n");
    if (!raster || !counts || (raster->bitsPerPixel != 8 && raster->bitsPerPixel != 16)) {
        return TesseraErrInvalidArgument;
    }
    // An empty raster succeeds even with null data and leaves the counts alone.
    if (raster->height == 0 || raster->width == 0) return TesseraOk;
    // Pixels to count but nothing to read them from: refused rather than dereferenced.
    if (!raster->data) return TesseraErrInvalidArgument;
    const uint8_t *data = static_cast<const uint8_t *>(raster->data);
    for (uint64_t y = 0; y < raster->height; ++y) {
        const uint8_t *row = data + rowOffset(*raster, y);
        if (raster->bitsPerPixel == 8) {
            for (uint64_t x = 0; x < raster->width; ++x) ++counts[row[x]];
        } else {
            for (uint64_t x = 0; x < raster->width; ++x) {
                uint16_t v;
                std::memcpy(&v, row + 2 * x, 2);
                ++counts[v];
            }
        }
    }
    return TesseraOk;
}

} // namespace

extern "C" TESSERA_API int32_t TesseraScreen(const char *screenset, RasterDescriptor *raster,
                                             const ScreenOptions *options) {
    // The braces turn the enum constant into an int32_t, the type the lambda returns.
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return screen(screenset, raster, options); });
}

extern "C" TESSERA_API int32_t TesseraScaleAndScreen(const char *screenset, const RasterDescriptor *source,
                                                     RasterDescriptor *destination, const ScreenOptions *options) {
    return guardInterface(int32_t{TesseraErrNoMemory},
                          [&] { return scaleAndScreen(screenset, source, destination, options); });
}

extern "C" TESSERA_API int32_t TesseraQueryScreen(const char *screenset, uint64_t channel, ScreenInfo *info) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return queryScreen(screenset, channel, info); });
}

extern "C" TESSERA_API int32_t TesseraCountDrops(const RasterDescriptor *raster, uint64_t *counts) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return countDrops(raster, counts); });
}

// The string is static: callers must not free it, and it can be asked for before start-up.
extern "C" TESSERA_API const char *TesseraGetVersion(void) { return "2.6.1.106"; }
