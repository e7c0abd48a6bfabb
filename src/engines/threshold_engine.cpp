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
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// Gives the job's cache nodes back when the engine returns, on every path.
class CacheUses {
public:
    ~CacheUses() { endCacheUse(tile, table); }
    PreparedTile *tile = nullptr;
    LevelTable *table = nullptr;
};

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

int32_t screenThreshold(ScreeningJob &job) {
    const Screenset &screenset = *job.screenset;
    job.kernel = chooseThresholdKernel(job);

    CacheUses uses;
    if (!prepareTile(job)) return TesseraErrNoMemory;
    uses.tile = job.tileEntry;
    if (!prepareLevelTable(job)) return TesseraErrNoMemory;
    uses.table = job.levelTable;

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

    const ThresholdKernel kernel = thresholdKernels[job.kernel];
    const uint64_t tileWidth = job.tileEntry->width;
    for (uint64_t y = 0; y < job.height; ++y) {
        for (uint64_t x = 0; x < job.width;) {
            const auto n = static_cast<uint32_t>(std::min(tileWidth, job.width - x));
            kernel(job, x, y, n);
            x += n;
        }
    }

    enhanceDetail(job);
    decohere(job);

    inputCopy.reset();
    unfilteredCopy.reset();
    job.input = raster;
    job.unfilteredInput = raster;
    return TesseraOk;
}

} // namespace tessera
