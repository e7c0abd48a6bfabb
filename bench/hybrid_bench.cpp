// HYBRA throughput on a page-sized 8-bit ramp with a four-level channel, beside the two floors a
// screen pass cannot beat: copying the raster and mapping it through a 256-entry table.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engines/hybrid_engine.h"
#include "engines/screening_job.h"
#include "frame/context.h"
#include "frame/tessera.h"
#include "screenset/screenset.h"

namespace {

using namespace tessera;

constexpr uint64_t kWidth = 5100;
constexpr uint64_t kHeight = 6100;
constexpr int32_t kTile = 128;

// A ramp across the page, 0 at the left edge to 255 at the right, every row alike.
std::vector<uint8_t> rampRaster() {
    std::vector<uint8_t> raster(kWidth * kHeight);
    for (uint64_t x = 0; x < kWidth; ++x) raster[x] = static_cast<uint8_t>(x * 256 / kWidth);
    for (uint64_t y = 1; y < kHeight; ++y) std::memcpy(&raster[y * kWidth], raster.data(), kWidth);
    return raster;
}

// A four-level HYBRA channel: dispersed tile planes, a gamma tone curve, four droplet sizes.
struct BenchChannel {
    std::unique_ptr<Screenset> screenset = std::make_unique<Screenset>();
    std::vector<uint8_t> planes;

    explicit BenchChannel(bool serpentine) {
        resetScreenset(*screenset, "bench/", nullptr, 1);
        screenset->serpentine = serpentine;
        ChannelEntry &c = screenset->channels[0];
        c.screenType = ScreenTypeHybra;
        c.maxDrops = 4;
        PlanePart &p = c.plane;
        for (int v = 0; v < 256; ++v) p.toneCurve[v] = std::pow(v / 255.0, 1.4);
        const double droplets[4] = {0.25, 0.5, 0.75, 1.0};
        for (int k = 0; k < 4; ++k) p.dropletSize[k] = droplets[k];
        p.dropThreshold[0] = droplets[0] / 2;
        for (int k = 1; k < 4; ++k) p.dropThreshold[k] = (droplets[k - 1] + droplets[k]) / 2;
        p.switchOverTile = 16;
        for (double &g : p.gapTune) g = 1.0;
        p.pairsAllowed = 0.02;
        p.twoAwayAllowed = 0.05;
        p.tileWidth = p.tileHeight = p.tileStride = kTile;
        const size_t planeBytes = size_t(kTile) * kTile;
        planes.assign(256 * planeBytes, 0);
        for (int v = 0; v < 256; ++v) {
            p.levelPlanes[v] = planes.data() + v * planeBytes;
            if (v == 0) continue;
            for (int r = 0; r < kTile; ++r) {
                for (int col = 0; col < kTile; ++col) {
                    const double phase = ((r * 37 + col * 91) % 127) / 127.0;
                    p.levelPlanes[v][r * kTile + col] = static_cast<uint8_t>(std::min(4.0, std::floor(v / 255.0 * 4 + phase)));
                }
            }
        }
    }
};

void reportPixels(benchmark::State &state) {
    const double pixels = double(kWidth * kHeight) * double(state.iterations());
    state.SetItemsProcessed(static_cast<int64_t>(pixels));
    state.counters["Mpixel/s"] = benchmark::Counter(pixels / 1e6, benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State &state) {
    const std::vector<uint8_t> input = rampRaster();
    std::vector<uint8_t> output(input.size());
    for (auto _ : state) {
        std::memcpy(output.data(), input.data(), input.size());
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

void BM_TablePass(benchmark::State &state) {
    const std::vector<uint8_t> input = rampRaster();
    std::vector<uint8_t> output(input.size());
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(v * 5 >> 8);
    for (auto _ : state) {
        for (size_t i = 0; i < input.size(); ++i) output[i] = table[input[i]];
        benchmark::ClobberMemory();
    }
    reportPixels(state);
}

void BM_Hybrid(benchmark::State &state) {
    TesseraStartup(nullptr, nullptr);
    BenchChannel channel(state.range(0) != 0);
    const std::vector<uint8_t> ramp = rampRaster();
    std::vector<uint8_t> input = ramp;
    std::vector<uint8_t> output(ramp.size());
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    ScreeningJob job{};
    job.width = kWidth;
    job.height = kHeight;
    job.stride = kWidth;
    job.bitsPerPixel = 8;
    job.input = input.data();
    job.output = output.data();
    job.context = libraryContext;
    job.screenset = channel.screenset.get();
    job.channelEntry = &channel.screenset->channels[0];
    job.options = &options;
    for (auto _ : state) {
        state.PauseTiming();
        std::memcpy(output.data(), ramp.data(), ramp.size()); // the engine reads the raster it rewrites
        state.ResumeTiming();
        if (screenHybrid(job) != TesseraOk) state.SkipWithError("screenHybrid failed");
        benchmark::ClobberMemory();
    }
    reportPixels(state);
    TesseraShutdown();
}

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TablePass)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hybrid)->ArgName("serpentine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
