// Raster descriptor rules shared by the request path and the test rasters.
#pragma once

#include <cstdint>

#include "frame/tessera.h"

namespace tessera {

constexpr uint64_t kMaxRasterSide = 1000000;

// The descriptor check: data present, 8 or 16 bits, sides and stride 1..1,000,000, stride holding a row.
inline bool descriptorIsValid(const RasterDescriptor &r) {
    return r.data != nullptr && (r.bitsPerPixel == 8 || r.bitsPerPixel == 16) && r.width != 0 && r.height != 0 &&
           r.stride != 0 && r.stride >= r.width * r.bitsPerPixel / 8 && r.width <= kMaxRasterSide &&
           r.height <= kMaxRasterSide && r.stride <= kMaxRasterSide;
}

// Byte offset of row `y`: 16-bit rows start at the offset rounded down to an even number.
inline uint64_t rowOffset(const RasterDescriptor &r, uint64_t y) {
    const uint64_t offset = y * r.stride;
    return r.bitsPerPixel == 16 ? (offset & ~uint64_t{1}) : offset;
}

// Adler-32 of the used bytes of every row, rows stepped by the full stride; writes no trace line.
uint32_t rasterChecksum(const RasterDescriptor &raster);

} // namespace tessera
