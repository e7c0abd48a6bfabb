// PNG reading (grey, palette, RGB, with or without alpha, 1 to 16 bits) from memory, and PNG writing of
// one-channel levels and of the preview. libpng reports errors by longjmp, so every libpng call sits in
// a small function without C++ objects between its setjmp and the call; those functions report
// failure by their return value.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli_common.h"
#include "image.h"
#include "output_file.h"

namespace tessera::cli {
namespace {

// A plain array, so that a longjmp has nothing here to destroy. It belongs to the callers of the
// small functions, where it outlasts the jump, and stays empty until libpng reports an error.
struct PngMessage {
    char text[256] = "";
};

void keepPngError(png_structp png, png_const_charp message) {
    auto *kept = static_cast<PngMessage *>(png_get_error_ptr(png));
    // Cuts a long message to 255 characters and a terminator. libpng requires that an error
    // handler does not return, hence the jump that follows.
    std::snprintf(kept->text, sizeof kept->text, "%s", message);
    png_longjmp(png, 1);
}

// Given to libpng in place of its default handler, which prints warnings to standard error.
void ignorePngWarning(png_structp, png_const_charp) {}

struct MemorySource {
    const uint8_t *data;
    size_t size;
    // Stays within size, as it advances only after the check in readFromMemory; otherwise size -
    // position would wrap there.
    size_t position;
};

void readFromMemory(png_structp png, png_bytep out, png_size_t count) {
    auto *source = static_cast<MemorySource *>(png_get_io_ptr(png));
    if (count > source->size - source->position) png_error(png, "the file ends early");
    std::memcpy(out, source->data + source->position, count);
    source->position += count;
}

// Owns both libpng structures. info() is null if either could not be made, so callers test only
// that one. libpng keeps the address of the message, which must therefore be declared before this
// object and outlive it.
class PngReadStruct {
  public:
    explicit PngReadStruct(PngMessage &message) {
        png_ = png_create_read_struct(PNG_LIBPNG_VER_STRING, &message, keepPngError, ignorePngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~PngReadStruct() { png_destroy_read_struct(&png_, info_ ? &info_ : nullptr, nullptr); }
    PngReadStruct(const PngReadStruct &) = delete;
    PngReadStruct &operator=(const PngReadStruct &) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

// The writing counterpart, under the same rules for info() and the message.
class PngWriteStruct {
  public:
    explicit PngWriteStruct(PngMessage &message) {
        png_ = png_create_write_struct(PNG_LIBPNG_VER_STRING, &message, keepPngError, ignorePngWarning);
        if (png_ != nullptr) info_ = png_create_info_struct(png_);
    }
    ~PngWriteStruct() { png_destroy_write_struct(&png_, info_ ? &info_ : nullptr); }
    PngWriteStruct(const PngWriteStruct &) = delete;
    PngWriteStruct &operator=(const PngWriteStruct &) = delete;
    png_structp png() const { return png_; }
    png_infop info() const { return info_; }

  private:
    png_structp png_ = nullptr;
    png_infop info_ = nullptr;
};

struct PngHeader {
    png_uint_32 width = 0, height = 0;
    int bitDepth = 0, colourType = 0;
    bool transparency = false; // a tRNS chunk
    bool greyPalette = false;  // every palette entry has red = green = blue
};

bool readHeader(png_structp png, png_infop info, MemorySource *source, PngHeader *header) {
    // Armed anew in this function, since jumping to a setjmp whose function has returned is
    // undefined. After an error control comes back here with a non-zero result.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_read_fn(png, source, readFromMemory);
    // Must be set before png_read_info, which checks the header against the limits and raises an
    // error for a larger image.
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageSide), static_cast<png_uint_32>(kMaxImageSide));
    png_read_info(png, info);
    header->width = png_get_image_width(png, info);
    header->height = png_get_image_height(png, info);
    header->bitDepth = png_get_bit_depth(png, info);
    header->colourType = png_get_color_type(png, info);
    header->transparency = png_get_valid(png, info, PNG_INFO_tRNS) != 0;
    if (header->colourType == PNG_COLOR_TYPE_PALETTE) {
        png_colorp palette = nullptr;
        int entries = 0;
        // False without a palette; otherwise it holds until the loop meets the first coloured
        // entry: (7, 7, 7) keeps it, (9, 9, 8) ends it.
        header->greyPalette = png_get_PLTE(png, info, &palette, &entries) != 0;
        for (int i = 0; i < entries && header->greyPalette; ++i)
            header->greyPalette = palette[i].red == palette[i].green && palette[i].green == palette[i].blue;
    }
    return true;
}

// Expands palettes, small depths and tRNS to 8-bit samples with alpha, 16-bit samples to host order.
bool startRows(png_structp png, png_infop info, int *passes, size_t *rowBytes, int *channels) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_expand(png);
    const uint16_t probe = 1;
    uint8_t firstByte;
    std::memcpy(&firstByte, &probe, 1);
    // PNG stores 16-bit samples most significant byte first. A first byte of 1 shows a
    // little-endian host, which needs them swapped; 8-bit samples are unaffected.
    if (firstByte == 1) png_set_swap(png);
    *passes = png_set_interlace_handling(png);
    // Applies the requests above, so it must follow them and precede the two queries below, which
    // then describe expanded rows: a 4-bit palette image reports 3 channels, or 4 with tRNS.
    png_read_update_info(png, info);
    *rowBytes = png_get_rowbytes(png, info);
    *channels = png_get_channels(png, info);
    return true;
}

bool readRow(png_structp png, png_bytep row) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_row(png, row, nullptr);
    return true;
}

// Goes through all interlace passes itself, which is why it needs the memory of every row at once.
bool readAll(png_structp png, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    return true;
}

// Sample p of each pixel goes to plane p and the last one to alpha: RGBA has step 4, so green is
// in[4x + 1] and alpha in[4x + 3]. With one plane and an expanded grey palette, only red is taken.
// Sample must match the depth of both rows and planes.
template <typename Sample>
void splitPixels(const uint8_t *row, uint64_t width, int channels, std::vector<Plane> &planes, Plane &alpha,
                 uint64_t y) {
    const auto *in = reinterpret_cast<const Sample *>(row);
    const size_t step = static_cast<size_t>(channels);
    for (size_t p = 0; p < planes.size(); ++p) {
        auto *out = reinterpret_cast<Sample *>(planes[p].row(y));
        for (uint64_t x = 0; x < width; ++x)
            out[x] = in[x * step + p];
    }
    if (!alpha.empty()) {
        auto *out = reinterpret_cast<Sample *>(alpha.row(y));
        for (uint64_t x = 0; x < width; ++x)
            out[x] = in[x * step + step - 1];
    }
}

// The constructor reads only the header, to settle the shape; readUnit starts again from the first
// byte with structures of its own, so no libpng state is kept between calls.
class PngReader : public ImageReader {
  public:
    explicit PngReader(const InputBytes &bytes) : bytes_(bytes) {
        PngMessage message;
        PngReadStruct reader(message);
        if (reader.info() == nullptr) throw CliError("not enough memory to read " + bytes.name());
        MemorySource source{bytes.data(), bytes.size(), 0};
        if (!readHeader(reader.png(), reader.info(), &source, &header_))
            throw CliError(bytes.name() + " cannot be read as a PNG (" + message.text + ")");
        const int type = header_.colourType;
        shape_.width = header_.width;
        shape_.height = header_.height;
        shape_.bitsPerPixel = header_.bitDepth == 16 ? 16 : 8;
        shape_.meaning = SampleMeaning::Light;
        shape_.colourPicture = type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA ||
                               (type == PNG_COLOR_TYPE_PALETTE && !header_.greyPalette);
        shape_.channels = shape_.colourPicture ? 3 : 1;
        shape_.alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || header_.transparency;
        shape_.kind = std::string(type == PNG_COLOR_TYPE_PALETTE ? "palette " : "") +
                      (shape_.colourPicture ? "RGB" : "grey") + (shape_.alpha ? " with alpha" : "");
        if (shape_.width == 0 || shape_.height == 0) throw CliError(bytes.name() + " is a PNG without pixels");
    }

    ImageFormat format() const override { return ImageFormat::Png; }
    size_t pageCount() const override { return 1; }
    PageShape shape(size_t) const override { return shape_; }

    size_t unitCount(size_t) const override { return 1; }
    RowRange unitRows(size_t, size_t) const override { return {0, shape_.height}; }

    // libpng decodes a file from its start: the whole image is one unit.
    void readUnit(size_t, size_t, std::vector<Plane> &planes, Plane &alpha) const override {
        PngMessage message;
        PngReadStruct reader(message);
        if (reader.info() == nullptr) throw CliError("not enough memory to read " + bytes_.name());
        MemorySource source{bytes_.data(), bytes_.size(), 0};
        PngHeader header;
        int passes = 1, channels = 0;
        size_t rowBytes = 0;
        if (!readHeader(reader.png(), reader.info(), &source, &header) ||
            !startRows(reader.png(), reader.info(), &passes, &rowBytes, &channels))
            throw CliError(bytes_.name() + " cannot be read as a PNG (" + message.text + ")");
        const uint64_t width = shape_.width;
        const uint64_t bytesPerSample = static_cast<uint64_t>(shape_.bitsPerPixel / 8);
        const size_t expected = static_cast<size_t>(shape_.channels + (shape_.alpha ? 1 : 0));
        // A grey palette expands to RGB: its red samples are the grey.
        const bool greyFromRgb = !shape_.colourPicture && channels >= 3;
        // Checked before any row is stored, as split relies on these numbers: 100 pixels of 16-bit
        // RGBA must take 100 * 4 * 2 = 800 bytes. A grey palette is let off the channel count,
        // since with tRNS it arrives as 4 channels where grey and alpha make 2.
        if (rowBytes != width * static_cast<uint64_t>(channels) * bytesPerSample ||
            (!greyFromRgb && static_cast<size_t>(channels) != expected))
            throw CliError(bytes_.name() + " is a PNG of a kind that cannot be screened");
        auto split = [&](uint64_t y, const uint8_t *row) {
            if (shape_.bitsPerPixel == 8)
                splitPixels<uint8_t>(row, width, channels, planes, alpha, y);
            else
                splitPixels<uint16_t>(row, width, channels, planes, alpha, y);
        };
        // Without interlacing, rows arrive complete and in order, so one row buffer serves for
        // all.
        if (passes == 1) {
            std::vector<uint8_t> row(rowBytes);
            for (uint64_t y = 0; y < shape_.height; ++y) {
                if (!readRow(reader.png(), row.data()))
                    throw CliError(bytes_.name() + " cannot be read as a PNG (" + message.text + ")");
                split(y, row.data());
            }
            return;
        }
        // An interlaced image gets its pixels over several passes, so rows are split only once all
        // are decoded. Both vectors live here rather than in readAll, so that a longjmp there
        // skips no destructor.
        std::vector<uint8_t> all(rowBytes * shape_.height);
        std::vector<png_bytep> rows(shape_.height);
        for (uint64_t y = 0; y < shape_.height; ++y)
            rows[y] = all.data() + y * rowBytes;
        if (!readAll(reader.png(), rows.data()))
            throw CliError(bytes_.name() + " cannot be read as a PNG (" + message.text + ")");
        for (uint64_t y = 0; y < shape_.height; ++y)
            split(y, rows[y]);
    }

  private:
    const InputBytes &bytes_;
    PngHeader header_;
    PageShape shape_;
};

// Closes without looking at the result, which suits the error paths; writePng closes by hand on
// success in order to check it.
struct FileClose {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

// Rows of a PNG being written, asked for one at a time.
class PngRows {
  public:
    virtual ~PngRows() = default;
    // The pointer need only hold until the next call, since each row is written before the next is
    // asked for; PreviewPngRows depends on this.
    virtual const uint8_t *row(uint64_t y) = 0;
};

// Runs inside writeAllRows's setjmp scope; a libpng error abandons this frame, which owns nothing.
void writeRowsAndEnd(png_structp png, png_infop info, std::FILE *file, uint64_t width, uint64_t height, int colourType,
                     int bitDepth, PngRows &rows) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), bitDepth, colourType,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const uint16_t probe = 1;
    uint8_t firstByte;
    std::memcpy(&firstByte, &probe, 1);
    if (bitDepth == 16 && firstByte == 1) png_set_swap(png);
    // rows.row returns before png_write_row starts, so a libpng error never jumps over a frame of
    // the row source.
    for (uint64_t y = 0; y < height; ++y)
        png_write_row(png, rows.row(y));
    png_write_end(png, nullptr);
}

bool writeAllRows(png_structp png, png_infop info, std::FILE *file, uint64_t width, uint64_t height, int colourType,
                  int bitDepth, PngRows &rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeRowsAndEnd(png, info, file, width, height, colourType, bitDepth, rows);
    return true;
}

void writePng(OutputFile &output, uint64_t width, uint64_t height, int colourType, int bitDepth, PngRows &rows) {
    // 2^31 - 1 is the largest side PNG allows, and the bound also makes the later casts to
    // png_uint_32 lossless.
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        throw CliError("a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels cannot be written");
    // Declared before the writer and so destroyed after it: if something below throws, libpng's
    // structures go first and then the file is closed. It stays empty for standard output, which
    // is not closed here.
    FileHandle owned;
    std::FILE *file = stdout;
    if (!output.toStandardOutput()) {
        owned.reset(fdopen(output.takeDescriptor(), "wb"));
        if (!owned) throw CliError("cannot create '" + output.target() + "': " + std::strerror(errno));
        file = owned.get();
    }
    PngMessage message;
    PngWriteStruct writer(message);
    if (writer.info() == nullptr) throw CliError("not enough memory to write '" + output.target() + "'");
    if (!writeAllRows(writer.png(), writer.info(), file, width, height, colourType, bitDepth, rows))
        throw CliError("cannot write '" + output.target() + "' (" + message.text + ")");
    // Brings out errors of data still buffered; for standard output this is the last check.
    if (std::fflush(file) != 0) throw CliError("cannot write '" + output.target() + "': " + std::strerror(errno));
    // release() gives up ownership first, so the deleter cannot close the file a second time. The
    // result matters, as a write error may show only on closing.
    if (owned && std::fclose(owned.release()) != 0)
        throw CliError("cannot write '" + output.target() + "': " + std::strerror(errno));
}

class ChannelRows : public PngRows {
  public:
    explicit ChannelRows(const LevelRows &levels) : levels_(levels) {}
    const uint8_t *row(uint64_t y) override { return levels_.row(0, y); }

  private:
    const LevelRows &levels_;
};

// One buffer of 3 bytes a pixel is filled anew for each row, so the next call overwrites what an
// earlier pointer shows.
class PreviewPngRows : public PngRows {
  public:
    PreviewPngRows(RowSource &source, uint64_t width) : source_(source), row_(static_cast<size_t>(width) * 3) {}
    const uint8_t *row(uint64_t y) override {
        source_.fill(y, row_.data());
        return row_.data();
    }

  private:
    RowSource &source_;
    std::vector<uint8_t> row_;
};

// The strip number is ignored and the whole image written in one call, which must find every row
// of the levels present. With a single grey channel, bits per pixel and PNG's bit depth are the
// same number.
class PngLevelsWriter : public WholeImageLevelsWriter {
  public:
    explicit PngLevelsWriter(OutputFile &output) : WholeImageLevelsWriter(output, "PNG") {}
    void makeStrip(size_t, const LevelRows &levels) override {
        ChannelRows rows(levels);
        writePng(output_, layout_.width, layout_.height, PNG_COLOR_TYPE_GRAY, layout_.bitsPerPixel, rows);
    }
};

} // namespace

std::unique_ptr<ImageReader> openPng(const InputBytes &bytes) { return std::make_unique<PngReader>(bytes); }

std::unique_ptr<LevelsWriter> makePngLevelsWriter(OutputFile &output) {
    return std::make_unique<PngLevelsWriter>(output);
}

// The adapter may live in this frame, as writePng has asked for the last row and flushed the file
// before it returns.
void writeRgbPng(OutputFile &output, uint64_t width, uint64_t height, RowSource &rows) {
    PreviewPngRows png(rows, width);
    writePng(output, width, height, PNG_COLOR_TYPE_RGB, 8, png);
}

} // namespace tessera::cli
