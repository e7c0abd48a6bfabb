// Page sessions against one whole-raster request on a page-sized 8-bit ramp: the same channel screened
// whole and streamed in bands of 16 and 256 rows, for QUANTIZE, VARIAN, a plain threshold channel and a
// threshold channel with every image pass that streams (filter, detail, a failed nozzle).
#include <string>
#include <vector>

#include "support/baselines.h"
#include "support/library_fixture.h"
#include "support/screenset_builder.h"

namespace {

using namespace tessera::bench;
using tessera::testing::PlaneBinShape;
using tessera::testing::ScreensetDir;

// Channel 0 QUANTIZE, 1 VARIAN, 2 VITRA; `passes` a second screenset whose VITRA channel 0 has the
// filter, the detail pass and a failed nozzle in the middle of the page.
struct BenchScreensets {
    BenchScreensets() {
        PlaneBinShape shape;
        shape.width = shape.stride = shape.height = 64;
        shape.droplets = {0.3, 0.6, 1.0};
        shape.level = [](int k, int position) { return static_cast<uint8_t>((k * 4 + position % 61) / 256 % 4); };
        plain.write("varian.bin", tessera::testing::planeBinFile(shape));
        const std::string bands = "maxDrops = 3\nscreenProportion = 1.0\n"
                                  "dropLevels = [0.0, 0.0, 0.0, 0.4, 0.3, 0.7, 0.6, 1.0]\n";
        plain.config("maxChannel = 2\n[0]\nscreenType = 'Quantize'\nmaxDrops = 3\n"
                     "[1]\nscreenType = 'Varian'\nmaxDrops = 3\nbinfile = 'varian.bin'\n[2]\nscreenType = 'Vitra'\n" +
                     bands);
        passes.config("maxChannel = 1\nimageFiltering = true\ndetailScale = 1.0\nscreenType = 'Vitra'\n" + bands +
                      "failedNozzles = [3000]\n");
        TesseraStartup(nullptr, nullptr);
    }
    ~BenchScreensets() { TesseraShutdown(); }
    ScreensetDir plain;
    ScreensetDir passes;
};

BenchScreensets &screensets() {
    static BenchScreensets s;
    return s;
}

struct Channel {
    const std::string &name;
    uint64_t channel;
};

Channel channelOf(int64_t which) {
    BenchScreensets &s = screensets();
    return which < 3 ? Channel{s.plain.name(), static_cast<uint64_t>(which)} : Channel{s.passes.name(), 0};
}

ScreenOptions optionsFor(uint64_t channel) {
    ScreenOptions o{};
    o.size = 64;
    o.channel = channel;
    return o;
}

// Argument 0: the channel (0 QUANTIZE, 1 VARIAN, 2 VITRA, 3 VITRA with passes).
void BM_WholeRaster(benchmark::State &state) {
    const Channel c = channelOf(state.range(0));
    const ScreenOptions o = optionsFor(c.channel);
    const std::vector<uint8_t> page = pageRamp8();
    std::vector<uint8_t> raster = page;
    RasterDescriptor r{48, kPageWidth, kPageHeight, kPageWidth, 8, raster.data()};
    for (auto _ : state) {
        state.PauseTiming();
        raster = page;
        state.ResumeTiming();
        if (TesseraScreen(c.name.c_str(), &r, &o) != 0) state.SkipWithError("screening failed");
    }
    state.counters["Mpix/s"] = megapixelRate(state, kPageWidth * kPageHeight);
}

// Arguments: the channel as above, and the band height. The host's input and output bands are reused
// from band to band, as a pipeline that never holds the page would.
void BM_PageInBands(benchmark::State &state) {
    const Channel c = channelOf(state.range(0));
    const uint64_t band = static_cast<uint64_t>(state.range(1));
    const ScreenOptions o = optionsFor(c.channel);
    const std::vector<uint8_t> page = pageRamp8();
    std::vector<uint8_t> out((band + 8) * kPageWidth);
    for (auto _ : state) {
        TesseraPage *session = nullptr;
        if (TesseraPageBegin(c.name.c_str(), &o, kPageWidth, kPageHeight, 8, &session) != 0) {
            state.SkipWithError("begin failed");
            break;
        }
        PageInfo info{};
        info.size = sizeof info;
        TesseraPageQuery(session, &info);
        for (uint64_t y = 0; y < kPageHeight; y += band) {
            const uint64_t rows = std::min(band, kPageHeight - y);
            RasterDescriptor input{48, kPageWidth, rows, kPageWidth, 8, const_cast<uint8_t *>(&page[y * kPageWidth])};
            RasterDescriptor output{48, kPageWidth, rows + info.lagRows, kPageWidth, 8, out.data()};
            uint64_t written = 0;
            if (TesseraPageScreen(session, &input, &output, &written) != 0) state.SkipWithError("band failed");
            benchmark::DoNotOptimize(out.data());
        }
        TesseraPageEnd(session);
    }
    state.counters["Mpix/s"] = megapixelRate(state, kPageWidth * kPageHeight);
}

BENCHMARK(BM_WholeRaster)->Unit(benchmark::kMillisecond)->DenseRange(0, 3);
BENCHMARK(BM_PageInBands)->Unit(benchmark::kMillisecond)->ArgsProduct({{0, 1, 2, 3}, {16, 256}});

} // namespace

TESSERA_BENCH_MAIN();
