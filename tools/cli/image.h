// An image as the command line holds it: one plane per channel, rows packed, samples of 8 or 16 bits in
// host byte order, ready to be handed to the library as a raster.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessera.h"

namespace tessera::cli {

// What the sample values of an image stand for.
enum class SampleMeaning {
    Ink,   // amount of ink: 0 is paper white, the largest value full ink (what the library screens)
    Light, // amount of light: 0 is black (greyscale and RGB pictures)
};

// One channel's samples. The storage is 16-bit words so that 16-bit samples are properly aligned
// objects; 8-bit samples are read through the byte view.
class Plane {
  public:
    Plane() = default;
    Plane(uint64_t width, uint64_t height, int bitsPerPixel);
    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    int bitsPerPixel() const { return bits_; }
    uint64_t stride() const { return width_ * static_cast<uint64_t>(bits_ / 8); }
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(storage_.data()); }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(storage_.data()); }
    uint16_t *words() { return storage_.data(); }
    const uint16_t *words() const { return storage_.data(); }
    // Sample at (x, y), whatever the depth.
    uint32_t at(uint64_t x, uint64_t y) const;
    void set(uint64_t x, uint64_t y, uint32_t value);
    // A descriptor of rows first..first+count-1 of the plane.
    RasterDescriptor raster(uint64_t firstRow, uint64_t rowCount);
    RasterDescriptor raster() { return raster(0, height_); }

  private:
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    int bits_ = 8;
    std::vector<uint16_t> storage_;
};

struct Image {
    uint64_t width = 0;
    uint64_t height = 0;
    int bitsPerPixel = 8;
    SampleMeaning meaning = SampleMeaning::Light;
    std::string format; // "TIFF", "PNG", "PGM": for messages
    std::vector<Plane> planes;
};

// The largest width or height the library screens.
constexpr uint64_t kMaxImageSide = 1000000;

// Reads a TIFF, PNG or PGM file, recognised by its first bytes.
Image readImage(const std::string &path);

// Format readers (image_tiff.cpp, image_png.cpp, image_pgm.cpp).
Image readTiff(const std::string &path);
Image readPng(const std::string &path);
Image readPgm(const std::string &path);

// Writes 8- or 16-bit planes of equal size as one TIFF of ink amounts: a single channel as
// min-is-white grey, several as separated inks (CMYK for four). `description` goes into the
// ImageDescription tag.
void writeInkTiff(const std::string &path, const std::vector<const Plane *> &planes, const std::string &description);

// Writes an 8-bit RGB PNG, asking `row` for each row of width × 3 bytes in turn.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual void fill(uint64_t y, uint8_t *rgb) = 0;
};
void writeRgbPng(const std::string &path, uint64_t width, uint64_t height, RowSource &rows);

} // namespace tessera::cli
