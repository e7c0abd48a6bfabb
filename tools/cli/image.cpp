// Planes and the choice of reader by a file's first bytes.
#include "image.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "cli_common.h"

namespace tessera::cli {

Plane::Plane(uint64_t width, uint64_t height, int bitsPerPixel) : width_(width), height_(height), bits_(bitsPerPixel) {
    const uint64_t bytesPerSample = static_cast<uint64_t>(bitsPerPixel / 8);
    if (width > kMaxImageSide || height > kMaxImageSide) throw CliError("image too large");
    const uint64_t bytes = width * height * bytesPerSample; // at most 2 × 10^12: no overflow
    if (bytes / 2 + 1 > storage_.max_size()) throw CliError("image too large");
    try {
        storage_.assign(static_cast<size_t>(bytes / 2 + 1), 0);
    } catch (const std::bad_alloc &) {
        throw CliError("not enough memory for a " + std::to_string(width) + " x " + std::to_string(height) + " plane");
    }
}

uint32_t Plane::at(uint64_t x, uint64_t y) const {
    if (bits_ == 8) return bytes()[y * width_ + x];
    return words()[y * width_ + x];
}

void Plane::set(uint64_t x, uint64_t y, uint32_t value) {
    if (bits_ == 8)
        bytes()[y * width_ + x] = static_cast<uint8_t>(value);
    else
        words()[y * width_ + x] = static_cast<uint16_t>(value);
}

RasterDescriptor Plane::raster(uint64_t firstRow, uint64_t rowCount) {
    RasterDescriptor raster{};
    raster.size = sizeof(RasterDescriptor);
    raster.width = width_;
    raster.height = rowCount;
    raster.stride = stride();
    raster.bitsPerPixel = static_cast<uint64_t>(bits_);
    raster.data = bytes() + firstRow * stride();
    return raster;
}

Image readImage(const std::string &path) {
    char head[8] = {};
    size_t got = 0;
    {
        std::ifstream in(path, std::ios::binary);
        if (!in) throw CliError("cannot open '" + path + "': " + std::strerror(errno));
        in.read(head, sizeof head);
        got = static_cast<size_t>(in.gcount());
    }
    if (got >= 2 && head[0] == 'P' && (head[1] == '5' || head[1] == '2')) return readPgm(path);
    if (got >= 4 && (std::memcmp(head, "II*\0", 4) == 0 || std::memcmp(head, "MM\0*", 4) == 0 ||
                     std::memcmp(head, "II+\0", 4) == 0 || std::memcmp(head, "MM\0+", 4) == 0))
        return readTiff(path);
    if (got >= 8 && std::memcmp(head, "\x89PNG\r\n\x1a\n", 8) == 0) return readPng(path);
    throw CliError("'" + path + "' is not a TIFF, PNG or PGM image");
}

} // namespace tessera::cli
