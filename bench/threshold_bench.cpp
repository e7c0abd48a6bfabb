// The threshold engine on a 5100 x 6100 page ramp with warm caches, kernel by kernel, beside the
// memcpy and 256-entry table baselines; and the level-table build of a first request.
#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "engines/engine_cache.h"
#include "engines/screening_job.h"
#include "engines/vector_lanes.h"
#include "frame/context.h"
#include "frame/platform.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/screenset.h"
#include "support/baselines.h"

namespace {

using namespace tessera;
using namespace tessera::bench;

// The library stays started for the whole program.
struct Library {
    Library() { TesseraStartup(nullptr, nullptr); }
    ~Library() { TesseraShutdown(); }
};
const Library library;

enum class Channel { Binary, FourLevel, WebRows, WebColumns };

// A VITRA channel 0 on its built-in tile (366 x 366), multi-level channels with `levels` even bands.
std::unique_ptr<Screenset> makeScreenset(Channel kind, int32_t levels = 3) {
    auto s = std::make_unique<Screenset>();
    resetScreenset(*s, "bench/", &libraryContext->settings, libraryContext->nextScreensetId++);
    ChannelEntry &c = s->channels[0];
    c.screenType = ScreenTypeVitra;
    ThresholdPart &t = c.threshold;
    t.screenProportion = 1.0f;
    if (kind == Channel::Binary) {
        c.maxDrops = 1;
        t.dropLevelHigh[0] = 1.0f;
        t.dropLevelHigh[1] = 1.0f;
    } else {
        c.maxDrops = levels;
        for (int k = 1; k <= levels; ++k) {
            t.dropLevelLow[k] = static_cast<float>(k - 1) / static_cast<float>(levels);
            t.dropLevelHigh[k] = static_cast<float>(k) / static_cast<float>(levels);
        }
    }
    t.dropLevelCount = c.maxDrops + 1;
    if (kind == Channel::WebRows || kind == Channel::WebColumns) {
        // One row per nozzle of a head as long as the page's nozzle axis, each a slightly different curve.
        const uint32_t rows = kind == Channel::WebRows ? kPageHeight : kPageWidth;
        t.webTable = static_cast<uint16_t *>(tracedAlloc(size_t{rows} * 256 * 2));
        for (uint32_t r = 0; r < rows; ++r) {
            for (uint32_t v = 0; v < 256; ++v) {
                t.webTable[size_t{r} * 256 + v] = static_cast<uint16_t>(v * 1023u / 255u * (900u + r % 100u) / 1000u);
            }
        }
        t.webRowCount = static_cast<int32_t>(rows);
        t.calibrationKind = CalibrationKindWeb;
        s->nozzlesInXDim = kind == Channel::WebColumns;
    }
    return s;
}

void releaseScreensetAndNodes(Screenset &s) {
    {
        platform::LockGuard guard(threadSlotTable->libraryLock);
        releaseCacheNodes(*libraryContext, s.id);
    }
    releaseScreenset(s);
}

// The 8-bit page: the ramp; the ramp with a grain of -1, 0 or +1 at every pixel (no eight neighbours
// alike); or patches of 1 to 15 pixels, each of one random value (flat runs of unforeseeable length).
enum class Input { Ramp, Grain, Patches };

std::vector<uint8_t> pageInput8(Input input) {
    std::vector<uint8_t> page = pageRamp8();
    uint64_t state = 0x9e3779b97f4a7c15u;
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 33);
    };
    if (input == Input::Grain) {
        for (uint8_t &v : page)
            v = static_cast<uint8_t>(std::clamp(int{v} + static_cast<int>(next() % 3) - 1, 0, 255));
    } else if (input == Input::Patches) {
        for (size_t at = 0; at < page.size();) {
            const size_t length = std::min<size_t>(1 + next() % 15, page.size() - at);
            std::fill_n(page.begin() + static_cast<ptrdiff_t>(at), length, static_cast<uint8_t>(next()));
            at += length;
        }
    }
    return page;
}

// Screens the page from a source buffer into a destination buffer, so that every iteration sees the
// same input without a copy back.
void screenPage(benchmark::State &state, Channel kind, uint64_t bits, int32_t expectedKernel,
                bool baselineLanes = false, int32_t levels = 3, Input input = Input::Ramp) {
    std::optional<BaselineLanes> baseline;
    if (baselineLanes) baseline.emplace();
    auto screenset = makeScreenset(kind, levels);
    const uint64_t pixels = kPageWidth * kPageHeight;
    const uint64_t stride = kPageWidth * bits / 8;
    std::vector<uint8_t> source = bits == 8 ? pageInput8(input) : pageRamp16();
    std::vector<uint8_t> destination(source.size());
    ScreenOptions options{};
    options.size = sizeof options;

    ScreeningJob job{};
    job.width = kPageWidth;
    job.height = kPageHeight;
    job.stride = stride;
    job.bitsPerPixel = bits;
    job.context = libraryContext;
    job.screenset = screenset.get();
    job.channelEntry = &screenset->channels[0];
    job.options = &options;
    for (auto _ : state) {
        job.input = source.data();
        job.output = destination.data();
        if (screenThreshold(job) != TesseraOk || job.kernel != expectedKernel) {
            state.SkipWithError("unexpected result or kernel");
            break;
        }
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = megapixelRate(state, pixels);
    releaseScreensetAndNodes(*screenset);
}

void BM_Kernel0_Binary(benchmark::State &state) { screenPage(state, Channel::Binary, 8, 0); }
void BM_Kernel1_Table(benchmark::State &state) { screenPage(state, Channel::FourLevel, 8, 1); }
void BM_Kernel2_WebRows(benchmark::State &state) { screenPage(state, Channel::WebRows, 8, 2); }
void BM_Kernel2_WebColumns(benchmark::State &state) { screenPage(state, Channel::WebColumns, 8, 2); }
// Kernel 2 on inputs with few or unforeseeable runs of eight equal pixels.
void BM_Kernel2_WebRows_Grain(benchmark::State &state) {
    screenPage(state, Channel::WebRows, 8, 2, false, 3, Input::Grain);
}
void BM_Kernel2_WebColumns_Grain(benchmark::State &state) {
    screenPage(state, Channel::WebColumns, 8, 2, false, 3, Input::Grain);
}
void BM_Kernel2_WebColumns_Patches(benchmark::State &state) {
    screenPage(state, Channel::WebColumns, 8, 2, false, 3, Input::Patches);
}
void BM_Kernel3_General16(benchmark::State &state) { screenPage(state, Channel::FourLevel, 16, 3); }
// The same without the AVX2 variants, as on a processor that lacks them.
void BM_Kernel3_General16_Baseline(benchmark::State &state) { screenPage(state, Channel::FourLevel, 16, 3, true); }
// Kernel 1 by level count: up to kMaxBreakpointLevels in breakpoint form, one compare per level;
// beyond, through the level table.
void BM_Kernel1_Levels(benchmark::State &state) {
    screenPage(state, Channel::FourLevel, 8, 1, false, static_cast<int32_t>(state.range(0)));
}
void BM_Kernel2_WebRows_Levels(benchmark::State &state) {
    screenPage(state, Channel::WebRows, 8, 2, false, static_cast<int32_t>(state.range(0)));
}
BENCHMARK(BM_Kernel0_Binary)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel1_Table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel2_WebRows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel2_WebColumns)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel2_WebRows_Grain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel2_WebColumns_Grain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel2_WebColumns_Patches)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel3_General16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel3_General16_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel1_Levels)->Arg(1)->Arg(8)->Arg(16)->Arg(17)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Kernel2_WebRows_Levels)->Arg(8)->Arg(16)->Arg(17)->Unit(benchmark::kMillisecond);

// The level table a first request builds (256 rows uncalibrated, 1024 rows for web tables, and for
// a head whose nozzles run along X the web table by value besides).
void levelTableBuild(benchmark::State &state, Channel kind, int32_t kernel) {
    auto screenset = makeScreenset(kind);
    ScreenOptions options{};
    options.size = sizeof options;
    ScreeningJob job{};
    job.width = kPageWidth;
    job.height = kPageHeight;
    job.stride = kPageWidth;
    job.bitsPerPixel = 8;
    job.context = libraryContext;
    job.screenset = screenset.get();
    job.channelEntry = &screenset->channels[0];
    job.options = &options;
    job.kernel = kernel;
    for (auto _ : state) {
        if (!prepareLevelTable(job)) {
            state.SkipWithError("no memory");
            break;
        }
        state.PauseTiming();
        endCacheUse(nullptr, job.levelTable);
        {
            platform::LockGuard guard(threadSlotTable->libraryLock);
            releaseCacheNodes(*libraryContext, screenset->id);
        }
        state.ResumeTiming();
    }
    releaseScreensetAndNodes(*screenset);
}

void BM_LevelTableBuild_FourLevel(benchmark::State &state) { levelTableBuild(state, Channel::FourLevel, 1); }
void BM_LevelTableBuild_Web(benchmark::State &state) { levelTableBuild(state, Channel::WebRows, 2); }
void BM_LevelTableBuild_WebColumns(benchmark::State &state) { levelTableBuild(state, Channel::WebColumns, 2); }
BENCHMARK(BM_LevelTableBuild_FourLevel)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelTableBuild_Web)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LevelTableBuild_WebColumns)->Unit(benchmark::kMillisecond);

} // namespace

TESSERA_BENCH_MAIN();
