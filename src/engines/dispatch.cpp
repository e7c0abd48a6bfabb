// Engine dispatch with its traces, and the two engines simple enough to live beside it: QUANTIZE, a
// plain level reduction, and VARIAN, a table screen reading one precomputed plane per input value.
#include <algorithm>
#include <cstring>
#include <type_traits>

#include "engines/screening_job.h"
#include "engines/vector_lanes.h"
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

// QUANTIZE's ((M + 1) x v) >> bits in unsigned 32-bit arithmetic keeps bits `bits` to 2 x bits - 1 of
// the product, so lanes as wide as the sample compute it exactly modulo their width: N samples at a
// time are widened to lanes of twice their width, multiplied, shifted and narrowed again.
template <typename Sample, int N>
[[gnu::always_inline]] inline void quantizeRow(uint8_t *row, uint64_t width, uint32_t levels) {
    using Wide = std::conditional_t<sizeof(Sample) == 1, uint16_t, uint32_t>;
    typedef Sample Samples __attribute__((vector_size(N * sizeof(Sample))));
    typedef Wide Wides __attribute__((vector_size(N * sizeof(Wide))));
    constexpr int kBits = 8 * sizeof(Sample);
    const auto factor = static_cast<Wide>(levels);
    uint64_t x = 0;
    for (; x + N <= width; x += N) {
        Samples samples;
        std::memcpy(&samples, row + x * sizeof(Sample), sizeof samples);
        const Wides products = __builtin_convertvector(samples, Wides) * factor;
        samples = __builtin_convertvector(products >> kBits, Samples);
        std::memcpy(row + x * sizeof(Sample), &samples, sizeof samples);
    }
    for (; x < width; ++x) {
        Sample v;
        std::memcpy(&v, row + x * sizeof(Sample), sizeof v);
        v = static_cast<Sample>((levels * v) >> kBits);
        std::memcpy(row + x * sizeof(Sample), &v, sizeof v);
    }
}

template <typename Sample, int N>
[[gnu::always_inline]] inline void quantizeRaster(const ScreeningJob &job, uint32_t levels) {
    const uint64_t step = rowStep(job.stride, 8 * sizeof(Sample));
    for (uint64_t y = 0; y < job.height; ++y)
        quantizeRow<Sample, N>(job.input + y * step, job.width, levels);
}

void quantizeBaseline(const ScreeningJob &job, uint32_t levels) {
    if (job.bitsPerPixel == 8) {
        quantizeRaster<uint8_t, 16>(job, levels);
    } else {
        quantizeRaster<uint16_t, 8>(job, levels);
    }
}

TESSERA_AVX2 void quantizeAvx2(const ScreeningJob &job, uint32_t levels) {
    if (job.bitsPerPixel == 8) {
        quantizeRaster<uint8_t, 32>(job, levels);
    } else {
        quantizeRaster<uint16_t, 16>(job, levels);
    }
}

int32_t screenQuantize(ScreeningJob &job) {
    const uint32_t levels = static_cast<uint32_t>(job.channelEntry->maxDrops) + 1u;
    if (avx2Lanes()) {
        quantizeAvx2(job, levels);
    } else {
        quantizeBaseline(job, levels);
    }
    return TesseraOk;
}

// One run of VARIAN levels in place: pixel i takes byte base + i of the plane of its value. Contone
// is locally smooth, so eight equal values in a row are common (paper white and solids above all):
// their levels are eight neighbouring bytes of one plane, copied as one word.
void varianRun(uint8_t *pixels, uint64_t n, uint8_t *const *planes, size_t base) {
    constexpr uint64_t kEqualBytes = 0x0101010101010101u;
    uint64_t i = 0;
    for (; i + 8 <= n; i += 8) {
        uint64_t values;
        std::memcpy(&values, pixels + i, 8);
        const auto first = static_cast<uint8_t>(values);
        if (values == first * kEqualBytes) {
            std::memcpy(pixels + i, planes[first] + base + i, 8);
            continue;
        }
#pragma GCC unroll 8
        for (uint64_t k = i; k < i + 8; ++k)
            pixels[k] = planes[pixels[k]][base + k];
    }
    for (; i < n; ++i)
        pixels[i] = planes[pixels[i]][base + i];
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
            varianRun(row + x, run, planes, base);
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
