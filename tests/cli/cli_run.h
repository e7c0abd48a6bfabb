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
// quoting goes: every argument is single-quoted.
RunResult runTessera(const std::vector<std::string> &arguments);

// Samples of a TIFF read with libtiff: one vector per channel (interleaved samples split), 8 or 16 bits.
struct TiffSamples {
    uint32_t width = 0, height = 0;
    uint16_t bits = 0, photometric = 0;
    std::vector<std::vector<uint32_t>> channels;
};
TiffSamples readTiffSamples(const std::string &path);

// TIFF of one or more channels of `bits` bits, interleaved or in separate planes.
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
