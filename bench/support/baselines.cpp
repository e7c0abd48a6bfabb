// The two baselines shared by every benchmark program.
#include "support/baselines.h"

#include <cstring>

namespace tessera::bench {

std::vector<uint8_t> pageRamp8(uint64_t width, uint64_t height) {
    std::vector<uint8_t> raster(width * height);
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) raster[y * width + x] = static_cast<uint8_t>(x * 256 / width);
    }
    return raster;
}

namespace {

void memcpyBaseline(benchmark::State &state, uint64_t bytes) {
    std::vector<uint8_t> source(bytes, 7);
    std::vector<uint8_t> destination(bytes);
    for (auto _ : state) {
        std::memcpy(destination.data(), source.data(), bytes);
        benchmark::DoNotOptimize(destination.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

void tableBaseline(benchmark::State &state, uint64_t bytes) {
    std::vector<uint8_t> raster(bytes);
    for (uint64_t i = 0; i < bytes; ++i) raster[i] = static_cast<uint8_t>(i * 131);
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
    for (auto _ : state) {
        uint8_t *p = raster.data();
        for (uint64_t i = 0; i < bytes; ++i) p[i] = table[p[i]];
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(bytes) / 1e6, benchmark::Counter::kIsIterationInvariantRate);
}

} // namespace

void registerBaselines(uint64_t bytes) {
    benchmark::RegisterBenchmark("BM_Baseline_Memcpy", memcpyBaseline, bytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Baseline_Table256", tableBaseline, bytes)->Unit(benchmark::kMillisecond);
}

} // namespace tessera::bench
