// An image as the command line holds it: one plane per channel, rows packed, samples of 8 or 16 bits in
// host byte order, ready to be handed to the library as a raster. Images are read from bytes (a mapped
// file or standard input) page by page, and levels are written page by page; every reader and writer
// moves whole rows or strips.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "cli_common.h"
#include "tessera.h"

namespace tessera::cli {

class WorkerPool;
class OutputFile;

// What the sample values of an image stand for.
enum class SampleMeaning {
    Ink,   // amount of ink: 0 is paper white, the largest value full ink (what the library screens)
    Light, // amount of light: 0 is black (greyscale and RGB pictures)
};

// One channel's samples. 16-bit samples live in 16-bit words so that they are properly aligned; 8-bit
// samples are read through the byte view. The samples are left unset by the constructor: every
// reader writes each row once.
class Plane {
  public:
    Plane() = default;
    Plane(uint64_t width, uint64_t height, int bitsPerPixel);
    Plane(Plane &&) = default;
    Plane &operator=(Plane &&) = default;

    uint64_t width() const { return width_; }
    uint64_t height() const { return height_; }
    int bitsPerPixel() const { return bits_; }
    bool empty() const { return width_ == 0; }
    uint64_t stride() const { return width_ * static_cast<uint64_t>(bits_ / 8); }
    uint8_t *bytes() { return reinterpret_cast<uint8_t *>(storage_.get()); }
    const uint8_t *bytes() const { return reinterpret_cast<const uint8_t *>(storage_.get()); }
    uint16_t *words() { return storage_.get(); }
    const uint16_t *words() const { return storage_.get(); }
    // Row y of the image; a plane that holds a band of an image counts its rows from the band's first.
    uint8_t *row(uint64_t y) { return bytes() + (y - firstRow_) * stride(); }
    const uint8_t *row(uint64_t y) const { return bytes() + (y - firstRow_) * stride(); }
    // Makes the plane hold the band of rows first..first+height()-1 of an image.
    void holdRowsFrom(uint64_t firstRow) { firstRow_ = firstRow; }
    // A descriptor of rows first..first+count-1 of the plane.
    RasterDescriptor raster(uint64_t firstRow, uint64_t rowCount);
    RasterDescriptor raster() { return raster(firstRow_, height_); }

  private:
    uint64_t width_ = 0;
    uint64_t height_ = 0;
    int bits_ = 8;
    uint64_t firstRow_ = 0;
    std::unique_ptr<uint16_t[]> storage_;
};

// What a page holds, known before its samples are read.
struct PageShape {
    uint64_t width = 0;
    uint64_t height = 0;
    int bitsPerPixel = 8;
    size_t channels = 0; // planes after alpha is composited
    SampleMeaning meaning = SampleMeaning::Light;
    bool colourPicture = false; // RGB or a colour palette: light in red, green and blue
    bool alpha = false;         // composited over white paper when read
    bool premultiplied = false; // the colour samples were multiplied by alpha
    std::string kind;           // "grey", "RGB", "CMYK", "5-ink", for messages
    std::string description;    // the TIFF ImageDescription, if any
};

struct Image {
    PageShape shape;
    std::vector<Plane> planes;
};

// The bytes of an input: a file mapped into memory, or standard input read whole.
class InputBytes {
  public:
    // "-" reads standard input.
    explicit InputBytes(const std::string &path);
    ~InputBytes();
    InputBytes(const InputBytes &) = delete;
    InputBytes &operator=(const InputBytes &) = delete;
    const uint8_t *data() const { return data_; }
    size_t size() const { return size_; }
    // "'path'" or "standard input", for messages.
    const std::string &name() const { return name_; }

  private:
    std::string name_;
    const uint8_t *data_ = nullptr;
    size_t size_ = 0;
    void *mapping_ = nullptr;
    std::vector<uint8_t> copy_;
};

enum class ImageFormat { Tiff, Png, Pgm };
std::string formatName(ImageFormat format); // "TIFF"
// From a file name's extension (.tif, .tiff, .png, .pgm); false when it names none of them.
bool formatFromExtension(const std::string &path, ImageFormat &format);

// Rows first..end-1.
struct RowRange {
    uint64_t first = 0;
    uint64_t end = 0;
};

// An opened image of one or more pages. A page is read in units of whole rows (groups of strips of a
// TIFF, the whole of a PNG or PGM) which threads may read at the same time, each into its own rows.
class ImageReader {
  public:
    virtual ~ImageReader() = default;
    virtual ImageFormat format() const = 0;
    virtual size_t pageCount() const = 0;
    // The page's shape; a page that cannot be screened is a CliError saying why.
    virtual PageShape shape(size_t page) const = 0;
    virtual size_t unitCount(size_t page) const = 0;
    virtual RowRange unitRows(size_t page, size_t unit) const = 0;
    // The unit's rows of every plane, as stored (alpha not yet composited), into planes of the page's
    // shape; `alpha` receives the alpha samples when the page has them.
    virtual void readUnit(size_t page, size_t unit, std::vector<Plane> &planes, Plane &alpha) const = 0;
};

// A whole page with its alpha composited, its units read on the pool's threads.
Image readPage(const ImageReader &reader, size_t page, WorkerPool &pool);

// Recognises TIFF, PNG and PGM by their first bytes. The bytes must outlive the reader.
std::unique_ptr<ImageReader> openImage(const InputBytes &bytes);
std::unique_ptr<ImageReader> openTiff(const InputBytes &bytes);
std::unique_ptr<ImageReader> openPng(const InputBytes &bytes);
std::unique_ptr<ImageReader> openPgm(const InputBytes &bytes);

// Composites `samples` (one row of `count` samples) with `alpha` over white paper: alpha 0 is no ink.
// `premultiplied` samples were already multiplied by alpha.
void compositeOverWhite(uint8_t *samples, const uint8_t *alpha, uint64_t count, int bits, SampleMeaning meaning,
                        bool premultiplied);

// The size of the memory pages large planes are kept in.
constexpr uintptr_t kHugePageBytes = uintptr_t{2} << 20;

// The largest width or height the library screens.
constexpr uint64_t kMaxImageSide = 1000000;

enum class TiffCompression { None, Deflate, Lzw, PackBits };

// Where the rows of a page's levels are, channel by channel.
class LevelRows {
  public:
    virtual ~LevelRows() = default;
    virtual const uint8_t *row(size_t channel, uint64_t y) const = 0;
};

class PlaneLevelRows : public LevelRows {
  public:
    explicit PlaneLevelRows(const std::vector<const Plane *> &planes) : planes_(planes) {}
    const uint8_t *row(size_t channel, uint64_t y) const override { return planes_[channel]->row(y); }

  private:
    const std::vector<const Plane *> &planes_;
};

// Writes pages of 8- or 16-bit levels of equal size: a TIFF of ink amounts (one channel as min-is-white
// grey, several as separated inks, CMYK for four), one page per page; a PNG or PGM holds one page of
// one channel, its samples the levels themselves. A page goes out in strips of whole rows: makeStrip
// may run on any thread, in the order of the strips, as soon as the strip's rows are final, while the
// strips already made are written.
class LevelsWriter {
  public:
    // The levels of one page.
    struct Layout {
        uint64_t width = 0;
        uint64_t height = 0;
        int bitsPerPixel = 8;
        size_t channels = 0;
        // The rows handed to makeStrip stay unchanged until the page ends; false when the caller uses
        // them again once makeStrip returns (a page screened band by band: only the TIFF writer takes
        // such pages).
        bool rowsKept = true;
    };
    virtual ~LevelsWriter() = default;
    // Starts a page and returns its number of strips.
    virtual size_t beginPage(const Layout &layout, const std::string &description, unsigned threads) = 0;
    virtual uint64_t stripEnd(size_t strip) const = 0; // the row after the strip's last
    // Makes a strip from the rows of its channels (see Layout::rowsKept).
    virtual void makeStrip(size_t strip, const LevelRows &rows) = 0;
    // Waits until every strip of the page is written.
    virtual void endPage() = 0;
    // After a strip failed: stops the page's writing and rethrows what stopped the writer, if anything
    // did (it explains the failure better than the strip's own message).
    virtual void abandonPage() {}
    // Completes the file; the caller then commits the output.
    virtual void finish() = 0;

    // A whole page whose planes are final, its strips made on the pool's threads.
    void writePage(const std::vector<const Plane *> &planes, const std::string &description, WorkerPool &pool);
};

// `estimatedBytes` (all pages' levels) chooses a BigTIFF above what a classic TIFF can address.
std::unique_ptr<LevelsWriter> makeLevelsWriter(ImageFormat format, OutputFile &output, TiffCompression compression,
                                               size_t pageCount, uint64_t estimatedBytes);

// Writes an 8-bit RGB PNG, asking `rows` for each row of width × 3 bytes in turn.
class RowSource {
  public:
    virtual ~RowSource() = default;
    virtual void fill(uint64_t y, uint8_t *rgb) = 0;
};
void writeRgbPng(OutputFile &output, uint64_t width, uint64_t height, RowSource &rows);

// Writes `bytes` to standard output.
void writeStandardOutput(const std::vector<uint8_t> &bytes);
// Writes `bytes` as the whole output (its temporary file, or standard output).
void writeOutputBytes(OutputFile &output, const std::vector<uint8_t> &bytes);

} // namespace tessera::cli

namespace tessera::cli {

// A writer of a format that holds one page of one channel, written whole once its one strip (the whole
// page) is made: the PNG and PGM writers make that strip.
class WholeImageLevelsWriter : public LevelsWriter {
  public:
    // `format` names the format in the refusal of a second page or channel ("PNG").
    WholeImageLevelsWriter(OutputFile &output, std::string format) : output_(output), format_(std::move(format)) {}
    size_t beginPage(const Layout &layout, const std::string &, unsigned) override {
        if (layout.channels != 1 || begun_) throw CliError("a " + format_ + " holds one page of one channel");
        layout_ = layout;
        begun_ = true;
        return 1;
    }
    uint64_t stripEnd(size_t) const override { return layout_.height; }
    void endPage() override {}
    void finish() override {}

  protected:
    OutputFile &output_;
    Layout layout_;

  private:
    std::string format_;
    bool begun_ = false;
};

// The format writers behind makeLevelsWriter (image_tiff.cpp, image_png.cpp, image_pgm.cpp).
std::unique_ptr<LevelsWriter> makeTiffLevelsWriter(OutputFile &output, TiffCompression compression, size_t pageCount,
                                                   uint64_t estimatedBytes);
std::unique_ptr<LevelsWriter> makePngLevelsWriter(OutputFile &output);
std::unique_ptr<LevelsWriter> makePgmLevelsWriter(OutputFile &output);

} // namespace tessera::cli
