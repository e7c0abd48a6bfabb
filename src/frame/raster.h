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

// Bytes from one row to the next: 16-bit rows lie a whole number of samples apart, so an odd stride
// loses its last byte (the same as the stride for the usual even strides). Test rasters, scaling,
// drop counts and the 16-bit engines all address rows this way.
inline uint64_t rowStep(uint64_t stride, uint64_t bitsPerPixel) {
    return bitsPerPixel == 16 ? (stride & ~uint64_t{1}) : stride;
}

// Byte offset of row `y`.
inline uint64_t rowOffset(const RasterDescriptor &r, uint64_t y) { return y * rowStep(r.stride, r.bitsPerPixel); }

// Adler-32 of the used bytes of every row, rows stepped by the full stride; writes no trace line.
uint32_t rasterChecksum(const RasterDescriptor &raster);

} // namespace tessera
