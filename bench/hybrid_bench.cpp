// HYBRA on a page-sized 8-bit ramp with a four-level channel on a 128 x 128 tile: the engine alone on
// an in-memory channel (rows left to right, serpentine, serpentine by step; on the fastest kernel and
// on the baseline one), the same page in bands of 16 rows, and the whole request through TesseraScreen
// on a plane bin file, which adds the private input copy. After the run a summary gives each
// benchmark's fastest repetition as megapixels per second and as a multiple of the memcpy and
// 256-entry table passes of the same run.
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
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

    explicit MemoryChannel(int64_t rows) {
        resetScreenset(*screenset, "bench/", nullptr, 1);
        screenset->serpentine = rows != 0;
        screenset->serpentineByStep = rows == 2;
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
        // Laid out as the plane bin loader lays them out.
        p.tileWidth = p.tileHeight = kTile;
        planes.assign(levelPlaneBlockBytes(kTile, kTile), 0);
        layOutLevelPlanes(p, planes.data());
        for (int v = 1; v < 256; ++v) {
            for (int r = 0; r < kTile; ++r) {
                for (int col = 0; col < kTile; ++col)
                    p.levelPlanes[v][r * p.tileStride + col] = tileLevel(v, r, col);
            }
        }
    }
};

// Rows of a screenset: 0 left to right, 1 serpentine, 2 serpentine by step. The page runs on the
// fastest kernel this host runs, or on the baseline one.
void screenPages(benchmark::State &state, bool baselineKernel) {
    TesseraStartup(nullptr, nullptr);
    MemoryChannel channel(state.range(0));
    const std::vector<uint8_t> page = pageRamp8();
    std::vector<uint8_t> output(page.size());
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    ScreeningJob job{};
    job.width = kPageWidth;
    job.height = kPageHeight;
    job.stride = kPageWidth;
    job.bitsPerPixel = 8;
    job.input = const_cast<uint8_t *>(page.data()); // never written
    job.output = output.data();
    job.context = libraryContext;
    job.screenset = channel.screenset.get();
    job.channelEntry = &channel.screenset->channels[0];
    job.options = &options;
    const uint64_t bandHeight = state.range(1) != 0 ? static_cast<uint64_t>(state.range(1)) : kPageHeight;
    uint64_t overlapped = 0, waited = 0;
    for (auto _ : state) {
        HybridPage hybridPage;
        if (beginHybridPage(hybridPage, job) != TesseraOk) state.SkipWithError("beginHybridPage failed");
        if (baselineKernel) hybridPage.kernel = HybridKernel::Baseline;
        for (uint64_t y = 0; y < kPageHeight; y += bandHeight) {
            ScreeningJob band = job;
            band.height = std::min(bandHeight, kPageHeight - y);
            band.input += y * kPageWidth;
            band.output += y * kPageWidth;
            if (screenHybridBand(hybridPage, band) != TesseraOk) state.SkipWithError("screenHybridBand failed");
        }
        benchmark::ClobberMemory();
        overlapped = hybridPage.rowsOverlapped;
        waited = hybridPage.rowsWaited;
    }
    state.counters["Mpix/s"] = megapixelRate(state, kPageWidth * kPageHeight);
    // The share of rows that ran beside the row above them, and of rows that waited for its end.
    state.counters["overlap"] = static_cast<double>(overlapped) / kPageHeight;
    state.counters["waited"] = static_cast<double>(waited) / kPageHeight;
    TesseraShutdown();
}
void BM_HybridEngine(benchmark::State &state) { screenPages(state, false); }
BENCHMARK(BM_HybridEngine)
    ->ArgNames({"rows", "band"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({2, 0})
    ->Args({0, 16})
    ->Unit(benchmark::kMillisecond);

void BM_HybridEngine_Baseline(benchmark::State &state) { screenPages(state, true); }
BENCHMARK(BM_HybridEngine_Baseline)
    ->ArgNames({"rows", "band"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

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

// The console report, then per benchmark the fastest repetition beside the baselines of the same run.
// Times are the thread's CPU time, which a machine shared with other work disturbs least.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred || run.iterations == 0) continue;
            const std::string name = run.benchmark_name();
            const double seconds = run.cpu_accumulated_time / static_cast<double>(run.iterations);
            if (fastest_.count(name) == 0) order_.push_back(name);
            double &best = fastest_[name];
            best = best == 0 ? seconds : std::min(best, seconds);
        }
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        const double copy = fastest_["BM_Baseline_Memcpy"];
        const double table = fastest_["BM_Baseline_Table256"];
        std::printf("\nFastest repetition of each benchmark (CPU time), %llu x %llu pixels:\n",
                    static_cast<unsigned long long>(kPageWidth), static_cast<unsigned long long>(kPageHeight));
        std::printf("%-40s %10s %10s %10s %10s\n", "benchmark", "ms", "Mpix/s", "x memcpy", "x table");
        for (const std::string &name : order_) {
            const double seconds = fastest_[name];
            std::printf("%-40s %10.2f %10.1f %10.2f %10.2f\n", name.c_str(), seconds * 1e3,
                        static_cast<double>(kPageWidth * kPageHeight) / seconds / 1e6, copy > 0 ? seconds / copy : 0.0,
                        table > 0 ? seconds / table : 0.0);
        }
    }

  private:
    std::vector<std::string> order_;
    std::map<std::string, double> fastest_;
};

} // namespace

int main(int argc, char **argv) {
    registerBaselines();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
