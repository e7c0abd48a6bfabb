// Portable greymap reader: binary (P5) and plain (P2) files with any maximum value up to 65535.
// Samples are scaled to the full 8-bit (maximum up to 255) or 16-bit range.
#include <cctype>
#include <charconv>

#include "cli_common.h"
#include "image.h"

namespace tessera::cli {
namespace {

class PgmCursor {
  public:
    PgmCursor(const std::string &bytes, const std::string &path) : bytes_(bytes), path_(path) {}

    // Skips blanks and "#" comments, then reads one decimal number.
    uint64_t number(const char *what) {
        for (;;) {
            while (pos_ < bytes_.size() && std::isspace(static_cast<unsigned char>(bytes_[pos_])))
                ++pos_;
            if (pos_ < bytes_.size() && bytes_[pos_] == '#') {
                while (pos_ < bytes_.size() && bytes_[pos_] != '\n' && bytes_[pos_] != '\r')
                    ++pos_;
                continue;
            }
            break;
        }
        uint64_t value = 0;
        const char *begin = bytes_.data() + pos_;
        const auto [end, error] = std::from_chars(begin, bytes_.data() + bytes_.size(), value);
        if (error != std::errc() || end == begin)
            throw CliError("'" + path_ + "': the PGM header has no valid " + what);
        pos_ += static_cast<size_t>(end - begin);
        return value;
    }

    size_t position() const { return pos_; }
    void skip(size_t count) { pos_ += count; }

  private:
    const std::string &bytes_;
    const std::string &path_;
    size_t pos_ = 2;
};

} // namespace

Image readPgm(const std::string &path) {
    const std::string bytes = readWholeFile(path);
    const bool plain = bytes[1] == '2';
    PgmCursor cursor(bytes, path);
    const uint64_t width = cursor.number("width");
    const uint64_t height = cursor.number("height");
    const uint64_t maxValue = cursor.number("maximum value");
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        throw CliError("'" + path + "': a PGM of " + std::to_string(width) + " x " + std::to_string(height) +
                       " pixels cannot be screened (1 to 1000000 a side)");
    if (maxValue == 0 || maxValue > 65535) throw CliError("'" + path + "': PGM maximum value must be 1 to 65535");

    Image image;
    image.width = width;
    image.height = height;
    image.bitsPerPixel = maxValue > 255 ? 16 : 8;
    image.meaning = SampleMeaning::Light;
    image.format = "PGM";
    image.planes.emplace_back(width, height, image.bitsPerPixel);
    Plane &plane = image.planes.back();
    const uint64_t fullScale = image.bitsPerPixel == 16 ? 65535 : 255;
    auto store = [&](uint64_t index, uint64_t value) {
        if (value > maxValue) throw CliError("'" + path + "': a PGM sample exceeds the maximum value");
        const uint64_t scaled = maxValue == fullScale ? value : (value * fullScale + maxValue / 2) / maxValue;
        plane.set(index % width, index / width, static_cast<uint32_t>(scaled));
    };

    const uint64_t count = width * height;
    if (plain) {
        for (uint64_t i = 0; i < count; ++i)
            store(i, cursor.number("sample"));
        return image;
    }
    // One blank separates the header from the samples.
    cursor.skip(1);
    const uint64_t sampleBytes = maxValue > 255 ? 2 : 1;
    if (bytes.size() < cursor.position() || (bytes.size() - cursor.position()) / sampleBytes < count)
        throw CliError("'" + path + "': the PGM ends before its last sample");
    const auto *data = reinterpret_cast<const uint8_t *>(bytes.data() + cursor.position());
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t value = sampleBytes == 1 ? data[i] : (uint64_t{data[2 * i]} << 8) | data[2 * i + 1];
        store(i, value);
    }
    return image;
}

} // namespace tessera::cli
