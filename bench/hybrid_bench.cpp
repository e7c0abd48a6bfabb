// HYBRA on a page-sized 8-bit ramp with a four-level channel on a 128 x 128 tile: the engine alone on
// an in-memory channel (rows left to right, and serpentine), and the whole request through
// TesseraScreen on a plane bin file, which adds the private input copy. The baselines of the same run
// (memcpy, 256-entry table pass) give the ratios.
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engines/hybrid_engine.h"
#include "engines/screening_job.h"
#include "frame/context.h"
#include "screenset/screenset.h"
#include "support/baselines.h"
#include "support/screenset_builder.h"

namespace {

using namespace tessera;
using namespace tessera::bench;

constexpr int32_t kTile = 128;
constexpr double kDroplets[4] = {0.25, 0.5, 0.75, 1.0};

// A dispersed tile: the level of input v rises with v, its phase varies over the tile.
uint8_t tileLevel(int v, int row, int column) {
    const double phase = ((row * 37 + column * 91) % 127) / 127.0;
    return static_cast<uint8_t>(std::min(4.0, std::floor(v / 255.0 * 4 + phase)));
}

// The channel as the plane loader leaves it, built in memory.
struct MemoryChannel {
    std::unique_ptr<Screenset> screenset = std::make_unique<Screenset>();
    std::vector<uint8_t> planes;

    explicit MemoryChannel(bool serpentine) {
        resetScreenset(*screenset, "bench/", nullptr, 1);
        screenset->serpentine = serpentine;
        ChannelEntry &c = screenset->channels[0];
        c.screenType = ScreenTypeHybra;
        c.maxDrops = 4;
        PlanePart &p = c.plane;
        for (int v = 0; v < 256; ++v)
            p.toneCurve[v] = std::pow(v / 255.0, 1.4);
        for (int k = 0; k < 4; ++k)
            p.dropletSize[k] = kDroplets[k];
        p.dropThreshold[0] = kDroplets[0] / 2;
        for (int k = 1; k < 4; ++k)
            p.dropThreshold[k] = (kDroplets[k - 1] + kDroplets[k]) / 2;
        p.switchOverTile = 16;
        for (double &g : p.gapTune)
            g = 1.0;
        p.pairsAllowed = 0.02;
        p.twoAwayAllowed = 0.05;
        p.tileWidth = p.tileHeight = p.tileStride = kTile;
        const size_t planeBytes = size_t(kTile) * kTile;
        planes.assign(256 * planeBytes, 0);
        for (int v = 0; v < 256; ++v) {
            p.levelPlanes[v] = planes.data() + v * planeBytes;
            if (v == 0) continue;
            for (int r = 0; r < kTile; ++r) {
                for (int col = 0; col < kTile; ++col)
                    p.levelPlanes[v][r * kTile + col] = tileLevel(v, r, col);
            }
        }
    }
};

void BM_HybridEngine(benchmark::State &state) {
    TesseraStartup(nullptr, nullptr);
    MemoryChannel channel(state.range(0) != 0);
    const std::vector<uint8_t> page = pageRamp8();
    std::vector<uint8_t> input = page;
    std::vector<uint8_t> output(page.size());
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    ScreeningJob job{};
    job.width = kPageWidth;
    job.height = kPageHeight;
    job.stride = kPageWidth;
    job.bitsPerPixel = 8;
    job.input = input.data();
    job.output = output.data();
    job.context = libraryContext;
    job.screenset = channel.screenset.get();
    job.channelEntry = &channel.screenset->channels[0];
    job.options = &options;
    for (auto _ : state) {
        state.PauseTiming();
        output = page; // the engine reads the raster it rewrites
        state.ResumeTiming();
        if (screenHybrid(job) != TesseraOk) state.SkipWithError("screenHybrid failed");
        benchmark::ClobberMemory();
    }
    state.counters["Mpix/s"] = megapixelRate(state, kPageWidth * kPageHeight);
    TesseraShutdown();
}
BENCHMARK(BM_HybridEngine)->ArgName("serpentine")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_HybridRequest(benchmark::State &state) {
    tessera::testing::ScreensetDir dir;
    tessera::testing::PlaneBinShape shape;
    shape.width = shape.stride = shape.height = kTile;
    shape.droplets.assign(std::begin(kDroplets), std::end(kDroplets));
    shape.extraHeader = "SwitchOverTile = 16\r\nPairsAllowed = 0.02\r\nTwoAwayAllowed = 0.05\r\n";
    shape.level = [](int k, int position) { return tileLevel(k, position / kTile, position % kTile); };
    dir.write("hybra.bin", tessera::testing::planeBinFile(shape));
    dir.config("[0]\nscreenType = 'Hybra'\nmaxDrops = 4\nbinfile = 'hybra.bin'\n");
    TesseraStartup(nullptr, nullptr);

    const std::vector<uint8_t> page = pageRamp8();
    std::vector<uint8_t> raster = page;
    RasterDescriptor r{sizeof(RasterDescriptor), kPageWidth, kPageHeight, kPageWidth, 8, raster.data()};
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    for (auto _ : state) {
        state.PauseTiming();
        raster = page;
        state.ResumeTiming();
        if (TesseraScreen(dir.name().c_str(), &r, &options) != TesseraOk) state.SkipWithError("screening failed");
    }
    state.counters["Mpix/s"] = megapixelRate(state, kPageWidth * kPageHeight);
    TesseraShutdown();
}
BENCHMARK(BM_HybridRequest)->Unit(benchmark::kMillisecond);

} // namespace

TESSERA_BENCH_MAIN();
