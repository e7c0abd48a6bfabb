// Internal interface of the threshold engine (VITRA, CORLA, Sorrel, Userset): the kernel choice, the
// calibrated input, the web-table row of a pixel position, the four kernels, and the steps that the
// whole-raster screen and the page sessions share.
#pragma once

#include <cstdint>

namespace tessera {

struct ScreeningJob;
struct PreparedTile;
struct LevelTable;

// The cache nodes a threshold screen reads, taken by prepareThresholdScreen and given back when the
// object goes (a whole raster holds them for one call, a page session for the page).
class ThresholdNodes {
  public:
    ThresholdNodes() = default;
    ThresholdNodes(const ThresholdNodes &) = delete;
    ThresholdNodes &operator=(const ThresholdNodes &) = delete;
    ~ThresholdNodes() { release(); }
    void release();

    PreparedTile *tile = nullptr;
    LevelTable *table = nullptr;
};

// Chooses the kernel and prepares the tile, level table and breakpoint plane of the job (job.kernel,
// job.tileEntry, job.levelTable, job.breakpoints); TesseraErrNoMemory when a node cannot be built.
int32_t prepareThresholdScreen(ScreeningJob &job, ThresholdNodes &nodes);

// Screens row y of the job through its kernel, in runs of at most one tile width. The kernels address
// row y at input + y x stride: a caller handing over one row at a time gives stride 0 and the row's
// own pointers, so that y still places the row on the tile, the web table and the failed nozzle.
void screenThresholdRow(const ScreeningJob &job, uint64_t y);

// The raster row of the compensated failed nozzle (the first listed) when the job's kernel compensates
// it and it lies inside the raster, else UINT64_MAX. Rows failed - 2 .. failed + 2 read its input.
uint64_t compensatedFailedRow(const ScreeningJob &job);

// The kernel for the job's raster and channel: 0 compare, 1 table, 2 web table, 3 general.
int32_t chooseThresholdKernel(const ScreeningJob &job);

// The calibrated input fraction for pixel value v at column x, row y.
float calibratedInput(const ScreeningJob &job, uint32_t v, uint64_t x, uint64_t y);

// The web-table row (256 values) for a pixel position. A given `run` (pixels still to screen from x)
// comes back as 0 (the row serves them all), m > 0 (the next m pixels take rows i, i + 1, ...) or -m
// (the next m pixels all take this row).
const uint16_t *webRowFor(const ScreeningJob &job, uint64_t x, uint64_t y, int32_t *run);
// The same row by its index, 0 to webRowCount - 1.
uint32_t webRowIndexFor(const ScreeningJob &job, uint64_t x, uint64_t y, int32_t *run);

// Screens n pixels of row y from column x; every run starts at prepared tile column 0.
using ThresholdKernel = void (*)(const ScreeningJob &job, uint64_t x, uint64_t y, uint32_t n);
extern const ThresholdKernel thresholdKernels[4];
// Kernels 1 and 2 where the job's level table comes in breakpoint form (job.breakpoints).
extern const ThresholdKernel breakpointKernels[2];

} // namespace tessera
