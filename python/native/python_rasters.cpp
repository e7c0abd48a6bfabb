// Buffer layouts to raster descriptors: which buffers the library can screen where they lie, and the
// packed copy for the others (a channel view of interleaved pixels, rows in reverse order).
#include "python_rasters.h"

#include <cstring>
#include <new>
#include <string>

namespace py = pybind11;

namespace tessera::python {
namespace {

// The struct-module letters of unsigned 8- and 16-bit pixels in host order ("<" is host order only on
// a little-endian host).
bool isPixelFormat(const std::string &format, uint64_t itemSize) {
    std::string letters = format;
    if (!letters.empty() && (letters[0] == '@' || letters[0] == '=')) letters.erase(0, 1);
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    if (!letters.empty() && letters[0] == '<') letters.erase(0, 1);
#endif
    if (itemSize == 1) return letters == "B";
    if (itemSize == 2) return letters == "H";
    return false;
}

std::string describe(const py::buffer_info &info) {
    return "a " + std::to_string(info.ndim) + "-D buffer of format '" + info.format + "' (" +
           std::to_string(info.itemsize) + "-byte items)";
}

} // namespace

RasterView::RasterView(const py::buffer &buffer, bool writable) : info_(buffer.request(false)) {
    if (info_.ndim != 2 || !isPixelFormat(info_.format, static_cast<uint64_t>(info_.itemsize))) {
        throw py::type_error("expected a 2-D array of uint8 or uint16 pixels (rows, columns), got " + describe(info_));
    }
    if (writable && info_.readonly) {
        throw py::value_error("the array is read-only: screening writes its pixels in place");
    }
    height_ = static_cast<uint64_t>(info_.shape[0]);
    width_ = static_cast<uint64_t>(info_.shape[1]);
    itemSize_ = static_cast<uint64_t>(info_.itemsize);
    rowStride_ = info_.strides[0];
    pixelStride_ = info_.strides[1];

    // The library needs pixels side by side, rows at a positive whole number of pixels apart but no
    // further than the largest stride it takes (a crop of a wider picture is packed), and 16-bit pixels
    // on even addresses. A single row or column has no real stride along its length of one.
    constexpr int64_t kMaxStride = 1000000;
    const int64_t item = static_cast<int64_t>(itemSize_);
    const int64_t rowBytes = static_cast<int64_t>(width_) * item;
    const bool pixelsAdjacent = width_ <= 1 || pixelStride_ == item;
    const bool rowsForward =
        height_ <= 1 || (rowStride_ >= rowBytes && rowStride_ <= kMaxStride && rowStride_ % item == 0);
    const bool aligned = reinterpret_cast<uintptr_t>(info_.ptr) % itemSize_ == 0;
    direct_ = pixelsAdjacent && rowsForward && aligned;

    descriptor_.size = sizeof(RasterDescriptor);
    descriptor_.width = width_;
    descriptor_.height = height_;
    descriptor_.bitsPerPixel = itemSize_ * 8;
    descriptor_.stride = direct_ && height_ > 1 ? static_cast<uint64_t>(rowStride_) : static_cast<uint64_t>(rowBytes);
    descriptor_.data = direct_ ? info_.ptr : nullptr;
}

int32_t RasterView::prepare() {
    if (direct_ || width_ == 0 || height_ == 0) return TesseraOk;
    try {
        packed_.resize(width_ * height_ * itemSize_);
    } catch (const std::bad_alloc &) {
        return TesseraErrNoMemory;
    }
    const auto *base = static_cast<const uint8_t *>(info_.ptr);
    uint8_t *out = packed_.data();
    for (uint64_t y = 0; y < height_; ++y) {
        const uint8_t *row = base + static_cast<int64_t>(y) * rowStride_;
        for (uint64_t x = 0; x < width_; ++x, out += itemSize_) {
            std::memcpy(out, row + static_cast<int64_t>(x) * pixelStride_, itemSize_);
        }
    }
    descriptor_.data = packed_.data();
    return TesseraOk;
}

void RasterView::writeBack() {
    if (direct_ || packed_.empty()) return;
    auto *base = static_cast<uint8_t *>(info_.ptr);
    const uint8_t *in = packed_.data();
    for (uint64_t y = 0; y < height_; ++y) {
        uint8_t *row = base + static_cast<int64_t>(y) * rowStride_;
        for (uint64_t x = 0; x < width_; ++x, in += itemSize_) {
            std::memcpy(row + static_cast<int64_t>(x) * pixelStride_, in, itemSize_);
        }
    }
}

} // namespace tessera::python
