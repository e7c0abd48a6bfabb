// Data files of every kind the fuzz targets and their corpus tool build: plane bin files, cell files,
// calibration tables, TIFF images, encrypted containers, and small screensets of every screen type.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "frame/context.h"
#include "fuzz_support.h"
#include "screenset/data_decode.h"

namespace tessera::fuzz {

// Shortest decimal text of a number, whatever the host's locale.
std::string number(double value);
std::string number(long long value);

std::string zlibCompress(const std::string &bytes);

// Encrypted with the demonstration cipher parameters.
std::string encrypted(DataKind kind, const std::string &plaintext);

// Plane bin file: shape, droplets, extra header lines, optional curve, and 255 planes of level(k, i).
std::string planeBin(int width, int stride, int height, const std::vector<double> &droplets, const std::string &extra,
                     bool curve, int method = 1);

// A text cell file of `count` values, `perLine` to a line; no DataRange line when `range` < 0.
std::string cellFile(int width, int height, int range, int count, int perLine);

// A text calibration table of `lines` values from 0 to about 1.
std::string textTable(int lines, const char *lineEnd);

// A raw web table of `rows` rows of 256 floats.
std::string rawWeb(int rows, float value);

// A TIFF image written by libtiff (through a temporary file), one sample per pixel.
std::string tiffImage(uint32_t width, uint32_t height, uint16_t bits, uint16_t photometric, uint16_t compression);

// A drop table of 1024 x 1024 levels, as an "@@repeat" file.
std::string repeatedDropTable();

// Small screensets, every screen type and the page shapes they give (streaming with and without rows
// pending, whole page), with every data file in the clear: they load with unencryptedMLT and
// unencryptedCalibrations on.
struct SampleScreenset {
    std::string name;
    std::vector<NamedFile> files; // config.txt first; "@@repeat" files stand for their expansion
};
const std::vector<SampleScreenset> &sampleScreensets();

// Writes the sample screensets as folders of `directory` (expanded). False on any failure.
bool writeSampleScreensets(const std::string &directory);

// Removes the folder and everything in it when the process exits.
void removeAtExit(const std::string &directory);

} // namespace tessera::fuzz
