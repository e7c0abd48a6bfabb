// Threshold engine (VITRA, CORLA, Sorrel, Userset): chooses the kernel once per raster, prepares the
// cached tile and level table, keeps private copies of the input when an output pass needs it, and
// walks every row in runs of at most one tile width.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "engines/engine_cache.h"
#include "engines/image_passes.h"
#include "engines/level_decision.h"
#include "engines/screening_job.h"
#include "engines/threshold_engine.h"
#include "frame/result.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

bool nearly(float value, float target) { return std::fabs(value - target) < kLevelEpsilon; }

} // namespace

int32_t chooseThresholdKernel(const ScreeningJob &job) {
    const ChannelEntry &channel = *job.channelEntry;
    const ThresholdPart &part = channel.threshold;
    if (job.bitsPerPixel != 8 || part.failedNozzleCount != 0) return 3;
    switch (part.calibrationKind) {
    case CalibrationKindTable: return 1;
    case CalibrationKindWeb: return 2;
    default: break;
    }
    const bool binary = channel.maxDrops == 1 && nearly(part.dropLevelLow[0], 0.0f) &&
                        nearly(part.dropLevelHigh[0], 1.0f) && nearly(part.dropLevelLow[1], 0.0f) &&
                        nearly(part.dropLevelHigh[1], 1.0f);
    return binary ? 0 : 1;
}

void ThresholdNodes::release() {
    endCacheUse(tile, table);
    tile = nullptr;
    table = nullptr;
}

int32_t prepareThresholdScreen(ScreeningJob &job, ThresholdNodes &nodes) {
    job.kernel = chooseThresholdKernel(job);
    if (!prepareTile(job)) return TesseraErrNoMemory;
    nodes.tile = job.tileEntry;
    if (!prepareLevelTable(job)) return TesseraErrNoMemory;
    nodes.table = job.levelTable;
    if (!prepareBreakpoints(job)) return TesseraErrNoMemory;
    return TesseraOk;
}

void screenThresholdRow(const ScreeningJob &job, uint64_t y) {
    const ThresholdKernel kernel = job.breakpoints ? breakpointKernels[job.kernel - 1] : thresholdKernels[job.kernel];
    const uint64_t tileWidth = job.tileEntry->width;
    for (uint64_t x = 0; x < job.width;) {
        const auto n = static_cast<uint32_t>(std::min(tileWidth, job.width - x));
        kernel(job, x, y, n);
        x += n;
    }
}

uint64_t compensatedFailedRow(const ScreeningJob &job) {
    const ThresholdPart &part = job.channelEntry->threshold;
    if (job.kernel != 3 || part.failedNozzleCount == 0) return UINT64_MAX;
    const int64_t row = part.failedNozzles[0];
    return row >= 0 && static_cast<uint64_t>(row) < job.height ? static_cast<uint64_t>(row) : UINT64_MAX;
}

int32_t screenThreshold(ScreeningJob &job) {
    const Screenset &screenset = *job.screenset;
    ThresholdNodes nodes;
    TESSERA_TRY(prepareThresholdScreen(job, nodes));

    // The output passes read pixel values after the kernels have overwritten the raster with levels,
    // so they work on private copies; the filter then smooths only the copy the kernels read.
    uint8_t *const raster = job.input;
    job.unfilteredInput = raster;
    TracedPtr<uint8_t> inputCopy;
    TracedPtr<uint8_t> unfilteredCopy;
    if (screenset.detailEnhance || screenset.decoherenceLimit >= 0) {
        const size_t bytes = static_cast<size_t>(job.height * job.stride);
        inputCopy = makeTraced<uint8_t>(bytes);
        if (!inputCopy) return TesseraErrNoMemory;
        std::memcpy(inputCopy.get(), raster, bytes);
        if (screenset.imageFiltering) {
            unfilteredCopy = makeTraced<uint8_t>(bytes);
            if (!unfilteredCopy) return TesseraErrNoMemory;
            std::memcpy(unfilteredCopy.get(), inputCopy.get(), bytes);
        }
        job.input = inputCopy.get();
        job.unfilteredInput = unfilteredCopy ? unfilteredCopy.get() : inputCopy.get();
    }
    if (screenset.imageFiltering) filterImage(job);

    // The rows around a failed nozzle read that row's pixel values. When the kernel reads the raster
    // it writes, the failed row is screened last, so that they never read its levels instead.
    const uint64_t failedRow = compensatedFailedRow(job);
    for (uint64_t y = 0; y < job.height; ++y) {
        if (y != failedRow) screenThresholdRow(job, y);
    }
    if (failedRow < job.height) screenThresholdRow(job, failedRow);

    enhanceDetail(job);
    decohere(job);

    inputCopy.reset();
    unfilteredCopy.reset();
    job.input = raster;
    job.unfilteredInput = raster;
    return TesseraOk;
}

} // namespace tessera
