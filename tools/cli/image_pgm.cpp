// Portable greymap: binary (P5) and plain (P2) files with any maximum value up to 65535, read from
// memory; samples are scaled to the full 8-bit (maximum up to 255) or 16-bit range. Levels are
// written as P5 with maximum value 255 (or 65535 for 16-bit levels), the samples being the levels.
#include <cctype>
#include <charconv>
#include <cstring>

#include "cli_common.h"
#include "image.h"
#include "output_file.h"

namespace tessera::cli {
namespace {

// Holds only a reference and a position, so a copy is cheap and moves on without disturbing the
// original; readUnit relies on this for plain samples.
class PgmCursor {
  public:
    PgmCursor(const InputBytes &bytes) : bytes_(bytes) {}

    // Skips blanks and "#" comments, then reads one decimal number.
    uint64_t number(const char *what) {
        const char *text = reinterpret_cast<const char *>(bytes_.data());
        const size_t size = bytes_.size();
        for (;;) {
            while (pos_ < size && std::isspace(static_cast<unsigned char>(text[pos_])))
                ++pos_;
            // After a comment the scan starts again, since more blanks or further comment lines
            // may come before the number.
            if (pos_ < size && text[pos_] == '#') {
                while (pos_ < size && text[pos_] != '\n' && text[pos_] != '\r')
                    ++pos_;
                continue;
            }
            break;
        }
        uint64_t value = 0;
        // from_chars takes no sign for an unsigned type and reports a number beyond 64 bits as an
        // error, so "-5", an overflow and the end of the data all lead to the exception below.
        const auto [end, error] = std::from_chars(text + pos_, text + size, value);
        if (error != std::errc() || end == text + pos_)
            throw CliError(bytes_.name() + ": the PGM header has no valid " + what);
        pos_ = static_cast<size_t>(end - text);
        return value;
    }

    size_t position() const { return pos_; }
    // Does not look at the end of the data; the caller must compare position() with the size
    // afterwards.
    void skip(size_t count) { pos_ += count; }

  private:
    const InputBytes &bytes_;
    // Starts behind the two magic bytes, so the input must hold at least two.
    size_t pos_ = 2;
};

class PgmReader : public ImageReader {
  public:
    explicit PgmReader(const InputBytes &bytes) : bytes_(bytes), cursor_(bytes) {
        plain_ = bytes.data()[1] == '2';
        const uint64_t width = cursor_.number("width");
        const uint64_t height = cursor_.number("height");
        maxValue_ = cursor_.number("maximum value");
        // With the sides bounded, width * height stays far within 64 bits (a million a side gives
        // 10^12), so neither the size test below nor the count in readUnit can wrap.
        if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
            throw CliError(bytes.name() + ": a PGM of " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels cannot be screened (1 to 1000000 a side)");
        if (maxValue_ == 0 || maxValue_ > 65535)
            throw CliError(bytes.name() + ": PGM maximum value must be 1 to 65535");
        shape_.width = width;
        shape_.height = height;
        shape_.bitsPerPixel = maxValue_ > 255 ? 16 : 8;
        shape_.channels = 1;
        shape_.meaning = SampleMeaning::Light;
        shape_.kind = "grey";
        // One blank separates the header from the samples.
        if (!plain_) cursor_.skip(1);
        const uint64_t sampleBytes = maxValue_ > 255 ? 2 : 1;
        // The first test keeps the unsigned subtraction from wrapping. Dividing the bytes left
        // then counts whole samples: 3 x 2 pixels with maximum 1000 need 6, so 12 bytes pass and
        // 11 (5 samples) fail. A plain file is not measured here; a short one fails in readUnit,
        // when number() finds no digits.
        if (!plain_ &&
            (bytes.size() < cursor_.position() || (bytes.size() - cursor_.position()) / sampleBytes < width * height))
            throw CliError(bytes.name() + ": the PGM ends before its last sample");
    }

    ImageFormat format() const override { return ImageFormat::Pgm; }
    size_t pageCount() const override { return 1; }
    PageShape shape(size_t) const override { return shape_; }

    size_t unitCount(size_t) const override { return 1; }
    RowRange unitRows(size_t, size_t) const override { return {0, shape_.height}; }

    void readUnit(size_t, size_t, std::vector<Plane> &planes, Plane &) const override {
        Plane &plane = planes.front();
        const uint64_t fullScale = shape_.bitsPerPixel == 16 ? 65535 : 255;
        const uint64_t count = shape_.width * shape_.height;
        auto scaled = [&](uint64_t value) {
            if (value > maxValue_) throw CliError(bytes_.name() + ": a PGM sample exceeds the maximum value");
            // Adding half the maximum rounds to the nearest level: with maximum 100, sample 1
            // gives (255 + 50) / 100 = 3 for the exact 2.55. The maximum itself maps to full
            // scale.
            return maxValue_ == fullScale ? value : (value * fullScale + maxValue_ / 2) / maxValue_;
        };
        if (plain_) {
            // A copy, because cursor_ must stay at the first sample for a later call.
            PgmCursor cursor = cursor_;
            for (uint64_t i = 0; i < count; ++i) {
                const uint64_t value = scaled(cursor.number("sample"));
                if (shape_.bitsPerPixel == 8)
                    plane.bytes()[i] = static_cast<uint8_t>(value);
                else
                    plane.words()[i] = static_cast<uint16_t>(value);
            }
            return;
        }
        const uint8_t *data = bytes_.data() + cursor_.position();
        // A byte cannot exceed 255, so neither the range check nor the scaling has anything to do
        // here.
        if (shape_.bitsPerPixel == 8 && maxValue_ == 255) {
            std::memcpy(plane.bytes(), data, static_cast<size_t>(count));
        } else if (shape_.bitsPerPixel == 8) {
            for (uint64_t i = 0; i < count; ++i)
                plane.bytes()[i] = static_cast<uint8_t>(scaled(data[i]));
        } else {
            // PGM stores 16-bit samples most significant byte first.
            for (uint64_t i = 0; i < count; ++i)
                plane.words()[i] = static_cast<uint16_t>(scaled((uint64_t{data[2 * i]} << 8) | data[2 * i + 1]));
        }
    }

  private:
    const InputBytes &bytes_;
    PgmCursor cursor_;
    bool plain_ = false;
    uint64_t maxValue_ = 255;
    PageShape shape_;
};

// makeStrip ignores its strip number and writes the header and all rows of channel 0 at once, so
// it must run once for an image, with every row of the levels present.
class PgmLevelsWriter : public WholeImageLevelsWriter {
  public:
    explicit PgmLevelsWriter(OutputFile &output) : WholeImageLevelsWriter(output, "PGM") {}
    void makeStrip(size_t, const LevelRows &levels) override {
        const bool wide = layout_.bitsPerPixel == 16;
        const std::string header = "P5\n" + std::to_string(layout_.width) + " " + std::to_string(layout_.height) +
                                   "\n" + (wide ? "65535" : "255") + "\n";
        const uint64_t rowBytes = layout_.width * (wide ? 2 : 1);
        std::vector<uint8_t> bytes(header.begin(), header.end());
        bytes.resize(header.size() + static_cast<size_t>(rowBytes * layout_.height));
        for (uint64_t y = 0; y < layout_.height; ++y) {
            uint8_t *to = bytes.data() + header.size() + y * rowBytes;
            const uint8_t *from = levels.row(0, y);
            if (!wide) {
                std::memcpy(to, from, static_cast<size_t>(rowBytes));
                continue;
            }
            // PGM stores 16-bit samples most significant byte first.
            for (uint64_t x = 0; x < layout_.width; ++x) {
                uint16_t word;
                // Copying into a word accepts any alignment and reads host order; the shifts then
                // give the file's order on any host: 0x1234 goes out as 0x12, 0x34.
                std::memcpy(&word, from + 2 * x, 2);
                to[2 * x] = static_cast<uint8_t>(word >> 8);
                to[2 * x + 1] = static_cast<uint8_t>(word & 0xff);
            }
        }
        writeOutputBytes(output_, bytes);
    }
};

} // namespace

// The reader keeps a reference to the bytes, which must outlive it.
std::unique_ptr<ImageReader> openPgm(const InputBytes &bytes) { return std::make_unique<PgmReader>(bytes); }

std::unique_ptr<LevelsWriter> makePgmLevelsWriter(OutputFile &output) {
    return std::make_unique<PgmLevelsWriter>(output);
}

} // namespace tessera::cli
