// The raster checksum against zlib's adler32 over one contiguous buffer of the same bytes.
#include <zlib.h>

#include "frame/tessera.h"
#include "support/baselines.h"

namespace {

using namespace tessera::bench;

// Rows padded to a stride of 5120 so that the checksum really walks rows.
constexpr uint64_t kStride = 5120;

void BM_TsChecksum(benchmark::State &state) {
    RasterDescriptor *raster = tsCreateTestRaster(kPageWidth, kPageHeight, kStride, 8, 5, 0, 0);
    for (auto _ : state) benchmark::DoNotOptimize(tsChecksum(raster));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageWidth * kPageHeight));
    tsDestroyTestRaster(raster);
}
BENCHMARK(BM_TsChecksum)->Unit(benchmark::kMillisecond);

void BM_Adler32Contiguous(benchmark::State &state) {
    std::vector<uint8_t> bytes = pageRamp8();
    for (auto _ : state) {
        benchmark::DoNotOptimize(adler32_z(adler32(0L, Z_NULL, 0), bytes.data(), bytes.size()));
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(BM_Adler32Contiguous)->Unit(benchmark::kMillisecond);

} // namespace

TESSERA_BENCH_MAIN();
