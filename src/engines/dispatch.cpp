// Engine dispatch with its traces, and the two engines simple enough to live beside it: QUANTIZE, a
// plain level reduction, and VARIAN, a table screen reading one precomputed plane per input value.
#include <algorithm>
#include <cstring>

#include "engines/screening_job.h"
#include "frame/context.h"
#include "frame/raster.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

constexpr const char *kEngineDisplayNames[] = {"NOSCREEN", "HYBRA", "VARIAN", "VITRA", "CORLA", "QUANTIZE", "SORREL", "USERSET"};

void tracePixels(const ScreeningJob &job, const char *label, const uint8_t *pixels) {
    for (uint64_t y = 0; y < job.height; ++y) {
        for (uint64_t x = 0; x < job.width; ++x) {
            trace(TracePixels, "%s-Pixel(%d,%d) = 0x%02x\n", label, static_cast<int>(x), static_cast<int>(y),
                  pixels[y * job.stride + x]);
        }
    }
}

int32_t screenQuantize(ScreeningJob &job) {
    const uint32_t levels = static_cast<uint32_t>(job.channelEntry->maxDrops) + 1u;
    if (job.bitsPerPixel == 8) {
        // One table of 256 entries, then a single in-place pass through it.
        uint8_t table[256];
        for (uint32_t v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>((levels * v) >> 8);
        for (uint64_t y = 0; y < job.height; ++y) {
            uint8_t *row = job.input + y * job.stride;
            for (uint64_t x = 0; x < job.width; ++x) row[x] = table[row[x]];
        }
        return TesseraOk;
    }
    const uint64_t step = rowStep(job.stride, 16);
    for (uint64_t y = 0; y < job.height; ++y) {
        uint8_t *row = job.input + y * step;
        for (uint64_t x = 0; x < job.width; ++x) {
            uint16_t v;
            std::memcpy(&v, row + 2 * x, 2);
            v = static_cast<uint16_t>((levels * v) >> 16);
            std::memcpy(row + 2 * x, &v, 2);
        }
    }
    return TesseraOk;
}

int32_t screenVarian(ScreeningJob &job) {
    if (job.bitsPerPixel != 8) return TesseraErrUnsupported;
    const PlanePart &plane = job.channelEntry->plane;
    // A VARIAN channel that was never given a plane bin file has no tile to read: refused, untouched.
    if (plane.tileWidth <= 0 || plane.tileHeight <= 0) return TesseraErrNoDataFile;
    const uint64_t tileWidth = static_cast<uint64_t>(plane.tileWidth);
    const uint64_t tileHeight = static_cast<uint64_t>(plane.tileHeight);
    // Origins are reduced first, so a phase near 2^64 continues the pattern instead of wrapping the sum.
    const uint64_t firstColumn = job.options->originX % tileWidth;
    const uint64_t firstRow = job.options->originY % tileHeight;
    uint8_t *const *planes = plane.levelPlanes;
    for (uint64_t y = 0; y < job.height; ++y) {
        const uint64_t tileRow = (firstRow + y % tileHeight) % tileHeight;
        const size_t rowBase = static_cast<size_t>(tileRow * static_cast<uint64_t>(plane.tileStride));
        uint8_t *row = job.input + y * job.stride;
        uint64_t x = 0;
        uint64_t column = firstColumn;
        while (x < job.width) {
            // One run: from the current tile column to the tile's right edge or the row's end.
            const uint64_t run = std::min(tileWidth - column, job.width - x);
            const size_t base = rowBase + static_cast<size_t>(column);
            uint8_t *out = row + x;
            for (uint64_t i = 0; i < run; ++i) out[i] = planes[out[i]][base + i];
            x += run;
            column = 0;
        }
    }
    return TesseraOk;
}

} // namespace

const char *engineDisplayName(int32_t screenType) {
    if (screenType < 0 || screenType > 7) return kEngineDisplayNames[0];
    return kEngineDisplayNames[screenType];
}

int32_t runScreeningEngine(ScreeningJob &job) {
    const double start = elapsedSeconds();
    const int32_t type = job.channelEntry->screenType;
    trace(TraceScreen, "Invoking %s screening engine for %dx%dx%x raster\n", engineDisplayName(type),
          static_cast<int>(job.width), static_cast<int>(job.height), static_cast<unsigned>(job.bitsPerPixel));
    const bool pixelTrace = traceEnabled(TracePixels) && job.bitsPerPixel == 8;
    if (pixelTrace) tracePixels(job, " In", job.input);
    if (type < 1 || type > 7) return TesseraErrUnknownScreenType;

    int32_t result = TesseraOk;
    switch (type) {
    case ScreenTypeHybra: result = screenHybrid(job); break;
    case ScreenTypeVarian: result = screenVarian(job); break;
    case ScreenTypeQuantize: result = screenQuantize(job); break;
    default: result = screenThreshold(job); break;
    }

    if (pixelTrace) tracePixels(job, "Out", job.output);
    trace(TraceTiming, "engineScreen %.6f secs\n", elapsedSeconds() - start);
    return result;
}

} // namespace tessera
