// Synthetic test rasters and the raster checksum.
#include <zlib.h>

#include <cstring>

#include "frame/interface_guard.h"
#include "frame/raster.h"
#include "frame/trace.h"

namespace tessera {

uint32_t rasterChecksum(const RasterDescriptor &raster) {
    const uint64_t used = raster.bitsPerPixel == 8 ? raster.width : raster.width * 2;
    uLong sum = adler32(0L, Z_NULL, 0);
    if (used == 0 || !raster.data) return static_cast<uint32_t>(sum);
    const auto *row = static_cast<const Bytef *>(raster.data);
    for (uint64_t y = 0; y < raster.height; ++y, row += raster.stride) {
        sum = adler32_z(sum, row, static_cast<z_size_t>(used));
    }
    return static_cast<uint32_t>(sum);
}

namespace {

// The noise pattern's linear congruential generator; its state starts at 1 for every raster.
struct NoiseGenerator {
    uint32_t state = 1;
    uint32_t next() {
        state = static_cast<uint32_t>((1103515245ull * state + 123245ull) % 2147483648ull);
        return state;
    }
};

template <typename Pixel>
void fillPattern(RasterDescriptor &r, int32_t pattern, Pixel value1, Pixel value2) {
    constexpr bool wide = sizeof(Pixel) == 2;
    constexpr uint64_t scale = wide ? 65536 : 256;
    NoiseGenerator noise;
    auto *base = static_cast<uint8_t *>(r.data);
    for (uint64_t y = 0; y < r.height; ++y) {
        uint8_t *row = base + rowOffset(r, y);
        for (uint64_t x = 0; x < r.width; ++x) {
            Pixel v;
            switch (pattern) {
            case 1: v = ((y + x) & 1) ? value1 : value2; break;
            case 2: v = static_cast<Pixel>(y * scale / r.height); break;
            case 3: v = static_cast<Pixel>(x * scale / r.width); break;
            case 4: v = (y == 0 || y == r.height - 1 || x == 0 || x == r.width - 1) ? value1 : value2; break;
            case 5: v = static_cast<Pixel>(noise.next() >> (wide ? 13 : 17)); break;
            default: v = value1; break;
            }
            std::memcpy(row + x * sizeof(Pixel), &v, sizeof(Pixel));
        }
    }
}

} // namespace

} // namespace tessera

using namespace tessera;

namespace {

RasterDescriptor *createTestRaster(uint64_t width, uint64_t height, uint64_t stride, uint64_t bitsPerPixel,
                                   int32_t pattern, uint16_t value1, uint16_t value2) {
    trace(TraceCalls, "tsCreateTestRaster called: pattern = %d\n", pattern);
    if (pattern >= 6) return nullptr;
    // The block is obtained, and released again after a failed check, whatever the sizes; one whose
    // size does not fit in 64 bits cannot be had, and fails as any allocation does (its line shows the
    // size truncated as usual and a null address).
    uint64_t bytes = 0;
    const bool sizeFits = !__builtin_mul_overflow(height, stride, &bytes) &&
                          !__builtin_add_overflow(bytes, sizeof(RasterDescriptor), &bytes) && bytes <= SIZE_MAX;
    if (!sizeFits) {
        traceFailedAllocation(height * stride + sizeof(RasterDescriptor));
        return nullptr;
    }
    // Zero-filled, so that the padding a checksum may cover (16-bit rasters with an odd stride, whose
    // checksum steps by the full stride) holds the same bytes on every run and machine.
    auto *raster = static_cast<RasterDescriptor *>(tracedAllocZeroed(static_cast<size_t>(bytes)));
    if (!raster) return nullptr;
    raster->size = sizeof(RasterDescriptor);
    raster->width = width;
    raster->height = height;
    raster->stride = stride;
    raster->bitsPerPixel = bitsPerPixel;
    raster->data = reinterpret_cast<uint8_t *>(raster) + sizeof(RasterDescriptor);
    if (!descriptorIsValid(*raster)) {
        tracedFree(raster);
        return nullptr;
    }
    if (pattern < 0) pattern = 0;
    if (bitsPerPixel == 8) {
        fillPattern<uint8_t>(*raster, pattern, static_cast<uint8_t>(value1), static_cast<uint8_t>(value2));
    } else {
        fillPattern<uint16_t>(*raster, pattern, value1, value2);
    }
    return raster;
}

} // namespace

extern "C" TESSERA_API uint32_t tsChecksum(const RasterDescriptor *raster) {
    return guardInterface(1u, [&] {
        trace(TraceCalls, "tsChecksum called\n");
        // A missing descriptor checksums as an empty raster.
        return raster ? rasterChecksum(*raster) : 1u;
    });
}

extern "C" TESSERA_API RasterDescriptor *tsCreateTestRaster(uint64_t width, uint64_t height, uint64_t stride,
                                                            uint64_t bitsPerPixel, int32_t pattern, uint16_t value1,
                                                            uint16_t value2) {
    return guardInterface(static_cast<RasterDescriptor *>(nullptr), [&] {
        return createTestRaster(width, height, stride, bitsPerPixel, pattern, value1, value2);
    });
}

extern "C" TESSERA_API void tsDestroyTestRaster(RasterDescriptor *raster) {
    guardInterface([&] {
        trace(TraceCalls, "tsDestroyTestRaster called\n");
        if (raster) tracedFree(raster);
    });
}
