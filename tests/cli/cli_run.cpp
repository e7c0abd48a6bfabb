// Helpers of the command-line tests.
#include "cli_run.h"

#include <png.h>
#include <sys/wait.h>
#include <tiffio.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "support/library_fixture.h"

namespace tessera::clitest {

using tessera::testing::readFile;
using tessera::testing::TempDir;

namespace {

// A single quote cannot stand inside a single-quoted shell word, so each one closes the word, adds
// an escaped quote and opens it again: it's becomes 'it'\''s'. All other characters, spaces and
// dollar signs included, stay literal, and an empty word becomes '' and still counts as an
// argument.
std::string quoted(const std::string &word) {
    std::string text;
    for (char c : word)
        text += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return "'" + text + "'";
}

} // namespace

// Builds one shell command line, sends both output streams to files in a scratch folder and reads
// them back once the program has ended. A non-zero exit does not throw; it is left to the caller
// to check status.
RunResult runTessera(const std::vector<std::string> &arguments, const RunPlace &place) {
    TempDir scratch;
    std::string command;
    // The && keeps the program from running in the wrong folder when cd fails; the status is then
    // the one cd returned. As the shell opens the redirections of the program only after the cd, a
    // relative place.input is looked up in place.directory.
    if (!place.directory.empty()) command.append("cd ").append(quoted(place.directory)).append(" && ");
    command.append(quoted(TESSERA_CLI_PROGRAM));
    for (const std::string &argument : arguments)
        command.append(" ").append(quoted(argument));
    command.append(" >").append(quoted(scratch.file("out")));
    command.append(" 2>").append(quoted(scratch.file("err")));
    // Without an input file the program gets /dev/null, so a read from standard input ends at once
    // instead of waiting on the terminal of whoever runs the tests.
    command.append(" <").append(quoted(place.input.empty() ? std::string("/dev/null") : place.input));
    const int raw = std::system(command.c_str());
    RunResult result;
    // std::system returns a wait status, not the exit code itself, so the code has to be unpacked.
    // If the shell did not exit normally there is no code and -1 is reported, which no real exit
    // code can equal.
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = readFile(scratch.file("out"));
    result.err = readFile(scratch.file("err"));
    return result;
}

// Decodes each page row by row and splits it into one vector per channel. Rows are requested for
// plane 0 and indexed as interleaved samples, so the pages must be stored contiguously, with 8 or
// 16 bits a sample.
std::vector<TiffSamples> readTiffPages(const std::string &path) {
    TIFF *tiff = TIFFOpen(path.c_str(), "r");
    if (tiff == nullptr) throw std::runtime_error("cannot open " + path);
    std::vector<TiffSamples> pages;
    // TIFFOpen in read mode has already loaded the first directory, so the body runs before
    // TIFFReadDirectory moves on; testing first would skip page one. The result therefore holds at
    // least one page.
    do {
        TiffSamples samples;
        uint16_t perPixel = 1;
        TIFFGetField(tiff, TIFFTAG_IMAGEWIDTH, &samples.width);
        TIFFGetField(tiff, TIFFTAG_IMAGELENGTH, &samples.height);
        // Bits, samples per pixel and compression have defaults in libtiff, which the Defaulted
        // call supplies when the tag is absent. Width, height and photometric are fetched plainly
        // and keep their initial 0 if missing.
        TIFFGetFieldDefaulted(tiff, TIFFTAG_BITSPERSAMPLE, &samples.bits);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_SAMPLESPERPIXEL, &perPixel);
        TIFFGetFieldDefaulted(tiff, TIFFTAG_COMPRESSION, &samples.compression);
        TIFFGetField(tiff, TIFFTAG_PHOTOMETRIC, &samples.photometric);
        samples.channels.assign(perPixel, std::vector<uint32_t>());
        std::vector<uint8_t> line(static_cast<size_t>(TIFFScanlineSize(tiff)));
        for (uint32_t y = 0; y < samples.height; ++y) {
            if (TIFFReadScanline(tiff, line.data(), y, 0) < 0) throw std::runtime_error("cannot read " + path);
            for (uint32_t x = 0; x < samples.width; ++x) {
                for (uint16_t s = 0; s < perPixel; ++s) {
                    // Counts samples, not bytes: with three channels, sample 1 of pixel 2 has
                    // index 2 * 3 + 1 = 7, which is byte 7 at 8 bits and bytes 14 and 15 at 16
                    // bits.
                    const size_t index = static_cast<size_t>(x) * perPixel + s;
                    uint32_t value = line[index];
                    if (samples.bits == 16) {
                        uint16_t word;
                        // libtiff hands out 16-bit samples in host byte order, so the two bytes
                        // can be copied as they are; memcpy avoids a cast of the byte buffer to a
                        // wider type.
                        std::memcpy(&word, line.data() + 2 * index, 2);
                        value = word;
                    }
                    samples.channels[s].push_back(value);
                }
            }
        }
        pages.push_back(std::move(samples));
    } while (TIFFReadDirectory(tiff));
    TIFFClose(tiff);
    return pages;
}

// Decodes the whole file and keeps page one; front() is valid because readTiffPages returns at
// least one page or throws.
TiffSamples readTiffSamples(const std::string &path) { return readTiffPages(path).front(); }

// Writes one directory per entry of pages. Every channel must hold width * height samples in row
// order, since they are indexed without a check, and bits must be 8 or 16. An alpha channel is the
// last entry of channels and counts in the samples per pixel.
void writeTiffPages(const std::string &path, const std::vector<TiffPage> &pages) {
    TIFF *tiff = TIFFOpen(path.c_str(), "w");
    if (tiff == nullptr) throw std::runtime_error("cannot create " + path);
    for (const TiffPage &page : pages) {
        const uint16_t perPixel = static_cast<uint16_t>(page.channels.size());
        const uint32_t width = page.width;
        TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, width);
        TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, page.height);
        TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, page.bits);
        TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, perPixel);
        TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, page.photometric);
        TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, page.planar ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
        // The tag takes a count and an array; the count of 1 marks just the last channel as extra.
        // Without the tag, alpha would be an unexplained additional sample.
        if (page.alpha != 0) TIFFSetField(tiff, TIFFTAG_EXTRASAMPLES, 1, &page.alpha);
        const size_t bytes = page.bits / 8u;
        // Stores one sample in host byte order, which libtiff expects from its callers. Bits above
        // the sample size are dropped: 300 at 8 bits is stored as 44.
        auto put = [&](uint8_t *to, uint32_t v) {
            if (page.bits == 8) {
                *to = static_cast<uint8_t>(v);
            } else {
                const uint16_t word = static_cast<uint16_t>(v);
                std::memcpy(to, &word, 2);
            }
        };
        if (page.planar) {
            // In separate planes a scanline holds one channel only, and the last argument of
            // TIFFWriteScanline selects the plane. Each plane is written from top to bottom before
            // the next one begins.
            std::vector<uint8_t> line(width * bytes);
            for (uint16_t s = 0; s < perPixel; ++s) {
                for (uint32_t y = 0; y < page.height; ++y) {
                    for (uint32_t x = 0; x < width; ++x)
                        put(line.data() + x * bytes, page.channels[s][static_cast<size_t>(y) * width + x]);
                    TIFFWriteScanline(tiff, line.data(), y, s);
                }
            }
        } else {
            // Here a scanline holds all channels side by side: 37 pixels of three 16-bit channels
            // take 37 * 2 * 3 = 222 bytes.
            std::vector<uint8_t> line(width * bytes * perPixel);
            for (uint32_t y = 0; y < page.height; ++y) {
                for (uint32_t x = 0; x < width; ++x)
                    for (uint16_t s = 0; s < perPixel; ++s)
                        put(line.data() + (static_cast<size_t>(x) * perPixel + s) * bytes,
                            page.channels[s][static_cast<size_t>(y) * width + x]);
                TIFFWriteScanline(tiff, line.data(), y, 0);
            }
        }
        // Ends the page and starts an empty directory, which is why all tags are set again for
        // each page.
        TIFFWriteDirectory(tiff);
    }
    TIFFClose(tiff);
}

// Wraps its arguments in a single page; alpha keeps its default of 0, so no extra-sample tag is
// written.
void writeTiff(const std::string &path, uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric,
               const std::vector<std::vector<uint32_t>> &channels, bool planar) {
    TiffPage page;
    page.width = width;
    page.height = height;
    page.bits = bits;
    page.photometric = photometric;
    page.channels = channels;
    page.planar = planar;
    writeTiffPages(path, {page});
}

void writePgm(const std::string &path, uint32_t width, uint32_t height, uint32_t maxValue,
              const std::vector<uint32_t> &samples) {
    std::string bytes = "P5\n# written by a test\n" + std::to_string(width) + " " + std::to_string(height) + "\n" +
                        std::to_string(maxValue) + "\n";
    // PGM samples take two bytes, high byte first, once the maximum exceeds 255: 1000 is written
    // as 0x03 0xe8. The order is spelled out by the shift and does not depend on the host.
    for (uint32_t v : samples) {
        if (maxValue > 255) bytes += static_cast<char>(v >> 8);
        bytes += static_cast<char>(v & 0xff);
    }
    tessera::testing::writeFile(path, bytes);
}

PngPixels readPngPixels(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
    // Must follow the begin call, which fills in the format of the file, and precede
    // PNG_IMAGE_SIZE, which computes the buffer from the format. A 24 x 24 picture then needs 24 *
    // 24 * 3 = 1728 bytes.
    image.format = PNG_FORMAT_RGB;
    PngPixels pixels;
    pixels.width = image.width;
    pixels.height = image.height;
    pixels.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.rgb.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path);
    return pixels;
}

// A bits value other than 8 is treated as 16. The sample vector is copied into the element type
// the chosen libpng format reads, and the stride of 0 means rows without padding.
void writeGreyPng(const std::string &path, uint32_t width, uint32_t height, int bits,
                  const std::vector<uint32_t> &samples) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    int ok = 0;
    if (bits == 8) {
        image.format = PNG_FORMAT_GRAY;
        std::vector<uint8_t> bytes(samples.begin(), samples.end());
        ok = png_image_write_to_file(&image, path.c_str(), 0, bytes.data(), 0, nullptr);
    } else {
        // The linear format stores the 16-bit values as they are.
        image.format = PNG_FORMAT_LINEAR_Y;
        std::vector<png_uint_16> words(samples.begin(), samples.end());
        ok = png_image_write_to_file(&image, path.c_str(), 0, words.data(), 0, nullptr);
    }
    if (!ok) throw std::runtime_error("cannot write " + path);
}

void writePng(const std::string &path, uint32_t width, uint32_t height, uint32_t format,
              const std::vector<uint8_t> &samples, const std::vector<uint8_t> &colourMap) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = format;
    if (!colourMap.empty()) {
        image.format |= PNG_FORMAT_FLAG_COLORMAP;
        // The map is given in bytes but libpng wants entries: 12 bytes of an RGB map are 12 / 3 =
        // 4 colours. In that case format describes the map entries, while samples holds one index
        // byte per pixel.
        image.colormap_entries = static_cast<png_uint_32>(colourMap.size() / PNG_IMAGE_SAMPLE_CHANNELS(format));
    }
    if (!png_image_write_to_file(&image, path.c_str(), 0, samples.data(), 0,
                                 colourMap.empty() ? nullptr : colourMap.data()))
        throw std::runtime_error("cannot write " + path + ": " + image.message);
}

std::vector<uint32_t> readGreyPng(const std::string &path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) throw std::runtime_error("cannot read " + path);
    image.format = PNG_FORMAT_GRAY;
    // One byte per pixel in this format, so the vector returned below has width * height entries
    // in row order.
    std::vector<uint8_t> grey(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, grey.data(), 0, nullptr))
        throw std::runtime_error("cannot decode " + path);
    return std::vector<uint32_t>(grey.begin(), grey.end());
}

std::vector<std::string> folderNames(const std::string &folder) {
    std::vector<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    // The directory iterator gives no fixed order, so sorting is what lets tests compare the
    // result with a literal list.
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<uint32_t> testRasterSamples(uint64_t width, uint64_t height, uint64_t bits, int32_t pattern,
                                        uint16_t value1, uint16_t value2) {
    RasterDescriptor *raster = tsCreateTestRaster(width, height, width * bits / 8, bits, pattern, value1, value2);
    if (raster == nullptr) throw std::runtime_error("no test raster");
    std::vector<uint32_t> samples;
    for (uint64_t y = 0; y < height; ++y) {
        // Steps by the stride stored in the raster and not by the width, so padding at the end of
        // a row would never enter the samples.
        const uint8_t *row = static_cast<const uint8_t *>(raster->data) + y * raster->stride;
        for (uint64_t x = 0; x < width; ++x) {
            if (bits == 8) {
                samples.push_back(row[x]);
            } else {
                uint16_t word;
                std::memcpy(&word, row + 2 * x, 2);
                samples.push_back(word);
            }
        }
    }
    tsDestroyTestRaster(raster);
    return samples;
}

namespace {

// Lays samples out without row padding, in host byte order, as screenInProcess describes them to
// the library; unpacked is the inverse. Three 16-bit samples give 3 * 16 / 8 = 6 bytes.
std::vector<uint8_t> packed(const std::vector<uint32_t> &samples, uint64_t bits) {
    std::vector<uint8_t> bytes(samples.size() * bits / 8);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bits == 8) {
            bytes[i] = static_cast<uint8_t>(samples[i]);
        } else {
            const uint16_t word = static_cast<uint16_t>(samples[i]);
            std::memcpy(bytes.data() + 2 * i, &word, 2);
        }
    }
    return bytes;
}

std::vector<uint32_t> unpacked(const std::vector<uint8_t> &bytes, uint64_t bits) {
    std::vector<uint32_t> samples(bytes.size() * 8 / bits);
    for (size_t i = 0; i < samples.size(); ++i) {
        if (bits == 8) {
            samples[i] = bytes[i];
        } else {
            uint16_t word;
            std::memcpy(&word, bytes.data() + 2 * i, 2);
            samples[i] = word;
        }
    }
    return samples;
}

} // namespace

// Each call starts the library and shuts it down again, so it must not be made while the calling
// test holds its own start-up open. The scaled width alone selects scaling; the scaled height must
// then be given too.
std::vector<uint32_t> screenInProcess(const std::string &screenset, const std::vector<uint32_t> &samples,
                                      uint64_t width, uint64_t height, uint64_t bits, const ScreenOptions &options,
                                      uint64_t scaledWidth, uint64_t scaledHeight) {
    if (TesseraStartup(nullptr, nullptr) != TesseraOk) throw std::runtime_error("start-up failed");
    std::vector<uint8_t> source = packed(samples, bits);
    RasterDescriptor raster{sizeof(RasterDescriptor), width, height, width * bits / 8, bits, source.data()};
    int32_t result;
    std::vector<uint8_t> destination;
    if (scaledWidth != 0) {
        destination.resize(scaledWidth * scaledHeight * bits / 8);
        RasterDescriptor to{sizeof(RasterDescriptor), scaledWidth, scaledHeight,
                            scaledWidth * bits / 8,   bits,        destination.data()};
        result = TesseraScaleAndScreen(screenset.c_str(), &raster, &to, &options);
    } else {
        // Screens in place: the levels replace the pixels in source, which is why source is what
        // gets unpacked when there is no scaling.
        result = TesseraScreen(screenset.c_str(), &raster, &options);
    }
    // Comes before the result check so that a failed screening, which throws, does not leave the
    // library started for the next test.
    TesseraShutdown();
    if (result != TesseraOk) throw std::runtime_error("screening failed with " + std::to_string(result));
    return unpacked(scaledWidth != 0 ? destination : source, bits);
}

void writeMixedScreenset(const tessera::testing::ScreensetDir &dir) {
    tessera::testing::PlaneBinShape tile;
    tile.width = tile.stride = tile.height = 12;
    tile.droplets = {0.2, 0.5, 0.9};
    // The position shifts the rounding point by 0 to 63: k = 100 gives 100 / 64 = 1 at position 0
    // but (100 + 53) / 64 = 2 at position 1. The min matters at the top, where 255 + 63 would
    // reach level 4.
    tile.level = [](int k, int position) { return static_cast<uint8_t>(std::min(3, (k + (position * 53) % 64) / 64)); };
    dir.write("tile.bin", tessera::testing::planeBinFile(tile));
    // Channels 0, 2 and 3 name no screen type and take the Quantize given at the top; channel 1
    // overrides it and names the tile file written above.
    dir.config("maxChannel = 3\n"
               "screenType = 'Quantize'\n"
               "[0]\nmaxDrops = 3\n"
               "[1]\nscreenType = 'Varian'\nmaxDrops = 3\nbinfile = 'tile.bin'\n"
               "[2]\nmaxDrops = 1\n"
               "[3]\nmaxDrops = 7\n");
}

ScreenOptions screenOptions(uint64_t channel, uint64_t originX, uint64_t originY) {
    ScreenOptions options{};
    // The structure carries its own size; fields not set here stay zero through the braces above.
    options.size = sizeof(ScreenOptions);
    options.channel = channel;
    options.originX = originX;
    options.originY = originY;
    return options;
}

} // namespace tessera::clitest
