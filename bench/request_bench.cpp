// Screening requests through the interface on a page-sized ramp: QUANTIZE (8 and 16 bits) and a
// 4-level VARIAN channel on one thread, and the aggregate throughput of 1, 2, 4 and all cores' worth
// of host threads, each screening its own raster.
#include <optional>
#include <thread>
#include <vector>

#include "engines/vector_lanes.h"
#include "support/baselines.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace {

using namespace tessera::bench;
using tessera::testing::PlaneBinShape;
using tessera::testing::ScreensetDir;

// One screenset with a QUANTIZE channel 0 and a VARIAN channel 1 on a 64 x 64 tile.
struct BenchScreenset {
    BenchScreenset() {
        PlaneBinShape shape;
        shape.width = shape.stride = shape.height = 64;
        shape.droplets = {0.3, 0.6, 1.0};
        shape.level = [](int k, int position) { return static_cast<uint8_t>((k * 4 + position % 61) / 256 % 4); };
        dir.write("varian.bin", tessera::testing::planeBinFile(shape));
        dir.config("maxChannel = 1\n[0]\nscreenType = 'Quantize'\nmaxDrops = 3\n"
                   "[1]\nscreenType = 'Varian'\nmaxDrops = 3\nbinfile = 'varian.bin'\n");
        TesseraStartup(nullptr, nullptr);
    }
    ~BenchScreenset() { TesseraShutdown(); }
    ScreensetDir dir;
};

BenchScreenset &screenset() {
    static BenchScreenset s;
    return s;
}

void screenPage(benchmark::State &state, uint64_t channel, uint64_t bits = 8, bool baselineLanes = false) {
    std::optional<tessera::BaselineLanes> baseline;
    if (baselineLanes) baseline.emplace();
    const std::vector<uint8_t> page = bits == 8 ? pageRamp8() : pageRamp16();
    std::vector<uint8_t> raster = page;
    RasterDescriptor r{48, kPageWidth, kPageHeight, kPageWidth * bits / 8, bits, raster.data()};
    ScreenOptions o{};
    o.size = 64;
    o.channel = channel;
    const std::string &name = screenset().dir.name();
    for (auto _ : state) {
        state.PauseTiming();
        raster = page;
        state.ResumeTiming();
        if (TesseraScreen(name.c_str(), &r, &o) != 0) state.SkipWithError("screening failed");
    }
    state.counters["Mpix/s"] = megapixelRate(state, kPageWidth * kPageHeight);
}

void BM_Quantize(benchmark::State &state) { screenPage(state, 0); }
void BM_Quantize16(benchmark::State &state) { screenPage(state, 0, 16); }
// QUANTIZE without the AVX2 variants, as on a processor that lacks them.
void BM_Quantize_Baseline(benchmark::State &state) { screenPage(state, 0, 8, true); }
void BM_Varian(benchmark::State &state) { screenPage(state, 1); }
BENCHMARK(BM_Quantize)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quantize16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Quantize_Baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Varian)->Unit(benchmark::kMillisecond);

// Each benchmark thread is a host thread with its own raster; summed over threads the counter is the
// aggregate rate. Argument: rows of a 5100-pixel-wide raster (48 rows stay in each core's cache,
// 1525 rows, a quarter page, stream through memory).
void BM_VarianHostThreads(benchmark::State &state) {
    const uint64_t height = static_cast<uint64_t>(state.range(0));
    const std::vector<uint8_t> page = pageRamp8(kPageWidth, height);
    std::vector<uint8_t> raster = page;
    RasterDescriptor r{48, kPageWidth, height, kPageWidth, 8, raster.data()};
    ScreenOptions o{};
    o.size = 64;
    o.channel = 1;
    const std::string &name = screenset().dir.name();
    for (auto _ : state) {
        std::copy(page.begin(), page.end(), raster.begin());
        if (TesseraScreen(name.c_str(), &r, &o) != 0) state.SkipWithError("screening failed");
    }
    state.counters["Mpix/s"] = megapixelRate(state, kPageWidth * height);
}
BENCHMARK(BM_VarianHostThreads)
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime()
    ->ArgsProduct({{48, 1525}})
    ->ThreadRange(1, 4)
    ->Threads(static_cast<int>(std::max(1u, std::thread::hardware_concurrency())));

} // namespace

TESSERA_BENCH_MAIN();
