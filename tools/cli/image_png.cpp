// PNG reading (grey or RGB, 8 or 16 bits; palettes expanded, alpha dropped) and the RGB writer of the
// preview. libpng reports errors by longjmp, so every libpng call sits in a small function without
// C++ objects between its setjmp and the call; those functions report failure by their return value.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli_common.h"
#include "image.h"

namespace tessera::cli {
namespace {

struct PngMessage {
    char text[256] = "";
};

void keepPngError(png_structp png, png_const_charp message) {
    auto *kept = static_cast<PngMessage *>(png_get_error_ptr(png));
    std::snprintf(kept->text, sizeof kept->text, "%s", message);
    png_longjmp(png, 1);
}

void ignorePngWarning(png_structp, png_const_charp) {}

struct FileClose {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using FileHandle = std::unique_ptr<std::FILE, FileClose>;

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

// Reads the whole image into libpng's own row buffers.
bool readAllRows(png_structp png, png_infop info, std::FILE *file) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_init_io(png, file);
    png_set_user_limits(png, static_cast<png_uint_32>(kMaxImageSide), static_cast<png_uint_32>(kMaxImageSide));
    png_read_png(png, info, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_ALPHA, nullptr);
    return true;
}

// Runs inside writeAllRows's setjmp scope; a libpng error abandons this frame, which owns nothing.
void writeRowsAndEnd(png_structp png, png_infop info, std::FILE *file, uint64_t width, uint64_t height, RowSource &rows,
                     uint8_t *row) {
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint64_t y = 0; y < height; ++y) {
        rows.fill(y, row);
        png_write_row(png, row);
    }
    png_write_end(png, nullptr);
}

bool writeAllRows(png_structp png, png_infop info, std::FILE *file, uint64_t width, uint64_t height, RowSource &rows,
                  uint8_t *row) {
    if (setjmp(png_jmpbuf(png))) return false;
    writeRowsAndEnd(png, info, file, width, height, rows, row);
    return true;
}

} // namespace

Image readPng(const std::string &path) {
    FileHandle file(std::fopen(path.c_str(), "rb"));
    if (!file) throw CliError("cannot open '" + path + "': " + std::strerror(errno));
    PngMessage message;
    PngReadStruct reader(message);
    if (reader.info() == nullptr) throw CliError("not enough memory to read '" + path + "'");
    if (!readAllRows(reader.png(), reader.info(), file.get()))
        throw CliError("'" + path + "' cannot be read as a PNG (" + message.text + ")");

    const png_uint_32 width = png_get_image_width(reader.png(), reader.info());
    const png_uint_32 height = png_get_image_height(reader.png(), reader.info());
    const int depth = png_get_bit_depth(reader.png(), reader.info());
    const int channels = png_get_channels(reader.png(), reader.info());
    png_bytepp rows = png_get_rows(reader.png(), reader.info());
    if (width == 0 || height == 0 || rows == nullptr || (depth != 8 && depth != 16) || (channels != 1 && channels != 3))
        throw CliError("'" + path + "' is a PNG of a kind that cannot be screened");

    Image image;
    image.format = "PNG";
    image.width = width;
    image.height = height;
    image.bitsPerPixel = depth;
    image.meaning = SampleMeaning::Light;
    for (int c = 0; c < channels; ++c)
        image.planes.emplace_back(width, height, depth);
    for (png_uint_32 y = 0; y < height; ++y) {
        const png_byte *row = rows[y];
        for (png_uint_32 x = 0; x < width; ++x) {
            for (int c = 0; c < channels; ++c) {
                const size_t index = static_cast<size_t>(x) * static_cast<size_t>(channels) + static_cast<size_t>(c);
                // PNG stores 16-bit samples most significant byte first.
                const uint32_t value = depth == 8 ? row[index] : (uint32_t{row[2 * index]} << 8) | row[2 * index + 1];
                image.planes[static_cast<size_t>(c)].set(x, y, value);
            }
        }
    }
    return image;
}

void writeRgbPng(const std::string &path, uint64_t width, uint64_t height, RowSource &rows) {
    if (width == 0 || height == 0 || width > 0x7fffffff || height > 0x7fffffff)
        throw CliError("a PNG of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels cannot be written");
    FileHandle file(std::fopen(path.c_str(), "wb"));
    if (!file) throw CliError("cannot create '" + path + "': " + std::strerror(errno));
    PngMessage message;
    PngWriteStruct writer(message);
    if (writer.info() == nullptr) throw CliError("not enough memory to write '" + path + "'");
    std::vector<uint8_t> row(static_cast<size_t>(width) * 3);
    if (!writeAllRows(writer.png(), writer.info(), file.get(), width, height, rows, row.data()))
        throw CliError("cannot write '" + path + "' (" + message.text + ")");
    if (std::fflush(file.get()) != 0) throw CliError("cannot write '" + path + "': " + std::strerror(errno));
}

} // namespace tessera::cli
