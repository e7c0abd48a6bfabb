// Internal interface of the threshold engine (VITRA, CORLA, Sorrel, Userset): the kernel choice, the
// calibrated input, the web-table row of a pixel position and the four kernels.
#pragma once

#include <cstdint>

namespace tessera {

struct ScreeningJob;

// The kernel for the job's raster and channel: 0 compare, 1 table, 2 web table, 3 general.
int32_t chooseThresholdKernel(const ScreeningJob &job);

// The calibrated input fraction for pixel value v at column x, row y.
float calibratedInput(const ScreeningJob &job, uint32_t v, uint64_t x, uint64_t y);

// The web-table row (256 values) for a pixel position. A given `run` (pixels still to screen from x)
// comes back as 0 (the row serves them all), m > 0 (the next m pixels take rows i, i + 1, ...) or -m
// (the next m pixels all take this row).
const uint16_t *webRowFor(const ScreeningJob &job, uint64_t x, uint64_t y, int32_t *run);

// Screens n pixels of row y from column x; every run starts at prepared tile column 0.
using ThresholdKernel = void (*)(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n);
extern const ThresholdKernel thresholdKernels[4];

} // namespace tessera
