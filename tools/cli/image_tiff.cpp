// TIFF reading and writing through libtiff: strip images of 8 or 16 bits per sample, one or more
// channels, interleaved or planar. libtiff's own messages are caught and become the command's message.
#include <tiffio.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli_common.h"
#include "image.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

std::string lastTiffError;

void keepTiffError(const char *module, const char *format, va_list arguments) {
    char text[512];
    std::vsnprintf(text, sizeof text, format, arguments);
    lastTiffError = module != nullptr && *module != '\0' ? std::string(module) + ": " + text : std::string(text);
}

void ignoreTiffWarning(const char *, const char *, va_list) {}

// Routes libtiff's messages into lastTiffError for the life of a read or write.
class TiffMessages {
  public:
    TiffMessages() : error_(TIFFSetErrorHandler(keepTiffError)), warning_(TIFFSetWarningHandler(ignoreTiffWarning)) {
        lastTiffError.clear();
    }
    ~TiffMessages() {
        TIFFSetErrorHandler(error_);
        TIFFSetWarningHandler(warning_);
    }
    TiffMessages(const TiffMessages &) = delete;
    TiffMessages &operator=(const TiffMessages &) = delete;

  private:
    TIFFErrorHandler error_;
    TIFFErrorHandler warning_;
};

struct TiffClose {
    void operator()(TIFF *tiff) const { TIFFClose(tiff); }
};
using TiffHandle = std::unique_ptr<TIFF, TiffClose>;

[[noreturn]] void failTiff(const std::string &path, const std::string &what) {
    std::string message = "'" + path + "': " + what;
    if (!lastTiffError.empty()) message += " (" + lastTiffError + ")";
    throw CliError(message);
}

} // namespace

Image readTiff(const std::string &path) {
    TiffMessages messages;
    TiffHandle tiff(TIFFOpen(path.c_str(), "r"));
    if (!tiff) failTiff(path, "cannot be opened as a TIFF");

    uint32_t width = 0, height = 0;
    uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = PHOTOMETRIC_MINISBLACK;
    uint16_t sampleFormat = SAMPLEFORMAT_UINT;
    if (!TIFFGetField(tiff.get(), TIFFTAG_IMAGEWIDTH, &width) ||
        !TIFFGetField(tiff.get(), TIFFTAG_IMAGELENGTH, &height))
        failTiff(path, "has no image size");
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_BITSPERSAMPLE, &bits);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLESPERPIXEL, &samples);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_PLANARCONFIG, &planar);
    TIFFGetFieldDefaulted(tiff.get(), TIFFTAG_SAMPLEFORMAT, &sampleFormat);
    if (!TIFFGetField(tiff.get(), TIFFTAG_PHOTOMETRIC, &photometric)) photometric = PHOTOMETRIC_MINISBLACK;

    if (bits != 8 && bits != 16)
        failTiff(path, "has " + std::to_string(bits) + " bits per sample; 8 or 16 can be screened");
    if (sampleFormat != SAMPLEFORMAT_UINT) failTiff(path, "holds samples that are not unsigned integers");
    if (TIFFIsTiled(tiff.get())) failTiff(path, "is tiled; convert it to strips first (tiffcp -s)");
    if (width == 0 || height == 0 || width > kMaxImageSide || height > kMaxImageSide)
        failTiff(path, "is " + std::to_string(width) + " x " + std::to_string(height) +
                           " pixels; 1 to 1000000 a side can be screened");

    Image image;
    image.format = "TIFF";
    image.width = width;
    image.height = height;
    image.bitsPerPixel = bits;
    switch (photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_SEPARATED: image.meaning = SampleMeaning::Ink; break;
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB: image.meaning = SampleMeaning::Light; break;
    default:
        failTiff(path, "has photometric interpretation " + std::to_string(photometric) +
                           "; grey, RGB or separated inks can be screened");
    }

    // Alpha channels are not inks: they are read and dropped.
    std::vector<bool> keep(samples, true);
    uint16_t extraCount = 0;
    uint16_t *extraTypes = nullptr;
    if (TIFFGetField(tiff.get(), TIFFTAG_EXTRASAMPLES, &extraCount, &extraTypes) && extraCount <= samples) {
        for (uint16_t i = 0; i < extraCount; ++i) {
            if (extraTypes[i] == EXTRASAMPLE_ASSOCALPHA || extraTypes[i] == EXTRASAMPLE_UNASSALPHA)
                keep[samples - extraCount + i] = false;
        }
    }
    std::vector<int> planeOf(samples, -1);
    for (uint16_t s = 0; s < samples; ++s) {
        if (!keep[s]) continue;
        planeOf[s] = static_cast<int>(image.planes.size());
        image.planes.emplace_back(width, height, bits);
    }
    if (image.planes.empty()) failTiff(path, "has no colour or ink channel");
    if (image.planes.size() > 256) failTiff(path, "has more than 256 channels");

    const tmsize_t lineBytes = TIFFScanlineSize(tiff.get());
    const uint64_t bytesPerSample = bits / 8u;
    std::vector<uint8_t> line(static_cast<size_t>(lineBytes > 0 ? lineBytes : 0) + 2);
    auto copySample = [&](uint64_t x, uint32_t y, uint16_t s, const uint8_t *from) {
        if (planeOf[s] < 0) return;
        Plane &plane = image.planes[static_cast<size_t>(planeOf[s])];
        uint8_t *to = plane.bytes() + (uint64_t{y} * width + x) * bytesPerSample;
        std::memcpy(to, from, bytesPerSample);
    };
    if (planar == PLANARCONFIG_SEPARATE && samples > 1) {
        if (static_cast<uint64_t>(lineBytes) < width * bytesPerSample) failTiff(path, "has short rows");
        for (uint16_t s = 0; s < samples; ++s) {
            for (uint32_t y = 0; y < height; ++y) {
                if (TIFFReadScanline(tiff.get(), line.data(), y, s) < 0) failTiff(path, "cannot be read");
                for (uint64_t x = 0; x < width; ++x)
                    copySample(x, y, s, line.data() + x * bytesPerSample);
            }
        }
    } else {
        if (static_cast<uint64_t>(lineBytes) < width * samples * bytesPerSample) failTiff(path, "has short rows");
        for (uint32_t y = 0; y < height; ++y) {
            if (TIFFReadScanline(tiff.get(), line.data(), y, 0) < 0) failTiff(path, "cannot be read");
            for (uint64_t x = 0; x < width; ++x)
                for (uint16_t s = 0; s < samples; ++s)
                    copySample(x, y, s, line.data() + (x * samples + s) * bytesPerSample);
        }
    }
    return image;
}

void writeInkTiff(const std::string &path, const std::vector<const Plane *> &planes, const std::string &description) {
    TiffMessages messages;
    if (planes.empty() || planes.size() > 65535) throw CliError("nothing to write to '" + path + "'");
    const Plane &first = *planes.front();
    const uint16_t samples = static_cast<uint16_t>(planes.size());
    const int bits = first.bitsPerPixel();
    TiffHandle tiff(TIFFOpen(path.c_str(), "w"));
    if (!tiff) failTiff(path, "cannot be created");
    TIFF *t = tiff.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, static_cast<uint32_t>(first.width()));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, static_cast<uint32_t>(first.height()));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, static_cast<uint16_t>(bits));
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, samples);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, COMPRESSION_LZW);
    TIFFSetField(t, TIFFTAG_ORIENTATION, ORIENTATION_TOPLEFT);
    if (samples == 1) {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    } else {
        TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_SEPARATED);
        TIFFSetField(t, TIFFTAG_INKSET, samples == 4 ? INKSET_CMYK : INKSET_MULTIINK);
        TIFFSetField(t, TIFFTAG_NUMBEROFINKS, samples);
    }
    TIFFSetField(t, TIFFTAG_SOFTWARE, (std::string("tessera ") + TesseraGetVersion()).c_str());
    if (!description.empty()) TIFFSetField(t, TIFFTAG_IMAGEDESCRIPTION, description.c_str());
    const uint64_t bytesPerSample = static_cast<uint64_t>(bits / 8);
    const uint64_t width = first.width();
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, TIFFDefaultStripSize(t, 0));
    std::vector<uint8_t> line(static_cast<size_t>(width * samples * bytesPerSample));
    for (uint64_t y = 0; y < first.height(); ++y) {
        for (uint16_t s = 0; s < samples; ++s) {
            const uint8_t *from = planes[s]->bytes() + y * width * bytesPerSample;
            for (uint64_t x = 0; x < width; ++x)
                std::memcpy(line.data() + (x * samples + s) * bytesPerSample, from + x * bytesPerSample,
                            bytesPerSample);
        }
        if (TIFFWriteScanline(t, line.data(), static_cast<uint32_t>(y), 0) < 0) failTiff(path, "cannot be written");
    }
    if (!TIFFFlush(t)) failTiff(path, "cannot be written");
}

} // namespace tessera::cli
