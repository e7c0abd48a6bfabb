// Python buffers as the library sees rasters: a descriptor over the caller's own memory when the pixels
// of each row lie side by side, else over a packed copy that is written back after screening.
#pragma once

#include <cstdint>
#include <vector>

#include <pybind11/pybind11.h>

#include "tessera.h"

namespace tessera::python {

class RasterView {
  public:
    // Takes a 2-D buffer of uint8 or uint16 pixels in host order; throws TypeError for another kind of
    // buffer and ValueError for a read-only one when `writable` is asked for. Needs the interpreter lock.
    RasterView(const pybind11::buffer &buffer, bool writable);
    RasterView(const RasterView &) = delete;
    RasterView &operator=(const RasterView &) = delete;

    // Points the descriptor at the pixels; for a layout the library cannot describe, first gathers the
    // pixels into a packed copy. Returns 0 or TesseraErrNoMemory. Runs without the interpreter lock.
    int32_t prepare();
    // Copies the packed pixels back into the caller's buffer (nothing to do when there is no copy).
    void writeBack();

    RasterDescriptor &descriptor() { return descriptor_; }
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    uint64_t bitsPerPixel() const { return itemSize_ * 8; }
    // True when the library works on the caller's memory itself.
    bool direct() const { return direct_; }

  private:
    pybind11::buffer_info info_;
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    uint64_t itemSize_ = 1;
    int64_t rowStride_ = 0;
    int64_t pixelStride_ = 0;
    bool direct_ = false;
    std::vector<uint8_t> packed_;
    RasterDescriptor descriptor_{};
};

} // namespace tessera::python
