// Running build/bin/tessera as a user does, and reading back the files it writes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/tessera.h"
#include "support/screenset_builder.h"

namespace tessera::clitest {

struct RunResult {
    int status = -1; // exit status
    std::string out; // standard output
    std::string err; // standard error
};

// Runs the program with `arguments` (each passed as one word) in a shell-free way as far as
// quoting goes: every argument is single-quoted. Standard input is empty unless `input` names a file
// to read it from; the program runs in `directory` when one is given.
struct RunPlace {
    std::string input;
    std::string directory;
};
RunResult runTessera(const std::vector<std::string> &arguments, const RunPlace &place = {});

// Samples of a TIFF read with libtiff: one vector per channel (interleaved samples split), 8 or 16 bits.
struct TiffSamples {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = 0, compression = 0;
    std::vector<std::vector<uint32_t>> channels;
};
TiffSamples readTiffSamples(const std::string &path);
// Every page.
std::vector<TiffSamples> readTiffPages(const std::string &path);

// One page of a TIFF to write: channels of `bits` bits, interleaved or in separate planes; `alpha` is
// the extra-sample kind of a last channel that is alpha (0: none).
struct TiffPage {
    uint32_t width = 0, height = 0;
    uint16_t bits = 8, photometric = 0;
    std::vector<std::vector<uint32_t>> channels;
    bool planar = false;
    uint16_t alpha = 0;
};
void writeTiffPages(const std::string &path, const std::vector<TiffPage> &pages);
void writeTiff(const std::string &path, uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric,
               const std::vector<std::vector<uint32_t>> &channels, bool planar = false);

// RGB pixels of a PNG, 3 bytes each.
struct PngPixels {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> rgb;
};
PngPixels readPngPixels(const std::string &path);
// PGM (P5) of maximum value `maxValue`.
void writePgm(const std::string &path, uint32_t width, uint32_t height, uint32_t maxValue,
              const std::vector<uint32_t> &samples);
// Grey PNG of 8 or 16 bits.
void writeGreyPng(const std::string &path, uint32_t width, uint32_t height, int bits,
                  const std::vector<uint32_t> &samples);
// 8-bit PNG in a format of libpng's simplified interface (PNG_FORMAT_GA, _RGB, _RGBA, ...), samples
// interleaved; with a colour map the samples are its indices and the file holds a palette.
void writePng(const std::string &path, uint32_t width, uint32_t height, uint32_t format,
              const std::vector<uint8_t> &samples, const std::vector<uint8_t> &colourMap = {});
// The grey samples of an 8-bit grey PNG.
std::vector<uint32_t> readGreyPng(const std::string &path);
// Files of a folder, by name.
std::vector<std::string> folderNames(const std::string &folder);

// Pixels of a test raster as one packed vector.
std::vector<uint32_t> testRasterSamples(uint64_t width, uint64_t height, uint64_t bits, int32_t pattern,
                                        uint16_t value1, uint16_t value2);

// Screens packed samples with the library in this process: TesseraScreen (or TesseraScaleAndScreen
// when a destination size is given) and returns the levels.
std::vector<uint32_t> screenInProcess(const std::string &screenset, const std::vector<uint32_t> &samples,
                                      uint64_t width, uint64_t height, uint64_t bits, const ScreenOptions &options,
                                      uint64_t scaledWidth = 0, uint64_t scaledHeight = 0);

// A screenset of four channels whose output the tests can predict or compute: 0 QUANTIZE maxDrops 3,
// 1 VARIAN maxDrops 3 on a 12 x 12 tile whose levels depend on the position (droplets 0.2, 0.5, 0.9),
// 2 QUANTIZE maxDrops 1, 3 QUANTIZE maxDrops 7.
void writeMixedScreenset(const tessera::testing::ScreensetDir &dir);

ScreenOptions screenOptions(uint64_t channel, uint64_t originX = 0, uint64_t originY = 0);

} // namespace tessera::clitest
