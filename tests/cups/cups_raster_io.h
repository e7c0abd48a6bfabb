// What the CUPS filter tests build and read: raster pages written and read back with libcups, every
// colour as a plane of values, the expected levels from `tessera screen`, and the programs they run.
#pragma once

#include <cups/raster.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tessera::cupstest {

// One page: its header and one plane of values per colour (width x height, row after row).
struct Page {
    cups_page_header2_t header{};
    std::vector<std::vector<uint32_t>> colours;
};

// The header a RIP writes for a contone page: bits per pixel and bytes per line as CUPS lays the
// colours out in `order`, 100 dpi.
cups_page_header2_t contoneHeader(cups_cspace_t space, uint32_t colours, cups_order_t order, uint32_t bits,
                                  uint32_t width, uint32_t height);

// A contone page of smooth and noisy parts, full scale and none included, different for every colour
// and every seed.
Page contonePage(cups_cspace_t space, uint32_t colours, cups_order_t order, uint32_t bits, uint32_t width,
                 uint32_t height, uint32_t seed);

// The same page laid out in another colour order.
Page inOrder(Page page, cups_order_t order);

// Writes pages with libcups (8 or 16 bits per colour); mode CUPS_RASTER_WRITE or CUPS_RASTER_WRITE_PWG.
void writeRaster(const std::string &path, const std::vector<Page> &pages, cups_mode_t mode = CUPS_RASTER_WRITE);
// Writes a version 3 stream byte by byte, so that a header libcups would not write can be tested.
void writeRawRaster(const std::string &path, const cups_page_header2_t &header, const std::string &pixels);

// Reads every page with libcups and unpacks its colours from any depth CUPS packs: chunky pixels
// below 8 bits hold cupsBitsPerPixel / cupsBitsPerColor colour positions, the last cupsNumColors used.
std::vector<Page> readRaster(const std::string &path);

// The levels `tessera screen` gives for a contone page, one plane per colour: the page written as a
// TIFF (light-valued spaces as grey, ink as min-is-white or separated) and screened through
// `channels`, one screenset channel per colour.
std::vector<std::vector<uint32_t>> tesseraLevels(const std::string &screenset, const Page &contone,
                                                 const std::vector<uint64_t> &channels, const std::string &work);

struct ProgramRun {
    int status = -1;
    std::string err;        // standard error
    long maxResidentKb = 0; // the program's peak resident memory
};

// Runs a program with the test's environment plus `environment` ("NAME=value"), standard input from
// `input` (a path; "" for /dev/null) or from a pipe that `feed` writes, standard output into `output`.
ProgramRun runProgram(const std::vector<std::string> &argv, const std::vector<std::string> &environment,
                      const std::string &input, const std::string &output, const std::function<void(int)> &feed = {});

} // namespace tessera::cupstest
