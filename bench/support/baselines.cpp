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

benchmark::Counter megapixelRate(const benchmark::State &state, uint64_t pixelsPerIteration) {
    return benchmark::Counter(static_cast<double>(pixelsPerIteration) * static_cast<double>(state.iterations()) / 1e6,
                              benchmark::Counter::kIsRate);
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
    state.counters["Mpix/s"] = megapixelRate(state, bytes);
}

// The pass reads eight pixels as one word and writes them back as one word, so that the compiler
// need not reload the table after every byte store: the fastest plain table pass, not a strawman.
void tablePass(uint8_t *pixels, uint64_t bytes, const uint8_t (&table)[256]) {
    uint64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, pixels + i, 8);
        uint64_t out = 0;
        for (int b = 0; b < 8; ++b) out |= uint64_t{table[(word >> (8 * b)) & 0xff]} << (8 * b);
        std::memcpy(pixels + i, &out, 8);
    }
    for (; i < bytes; ++i) pixels[i] = table[pixels[i]];
}

void tableBaseline(benchmark::State &state, uint64_t bytes) {
    std::vector<uint8_t> raster(bytes);
    for (uint64_t i = 0; i < bytes; ++i) raster[i] = static_cast<uint8_t>(i * 131);
    uint8_t table[256];
    for (int v = 0; v < 256; ++v) table[v] = static_cast<uint8_t>(255 - v);
    for (auto _ : state) {
        tablePass(raster.data(), bytes, table);
        benchmark::DoNotOptimize(raster.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.counters["Mpix/s"] = megapixelRate(state, bytes);
}

} // namespace

void registerBaselines(uint64_t bytes) {
    benchmark::RegisterBenchmark("BM_Baseline_Memcpy", memcpyBaseline, bytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_Baseline_Table256", tableBaseline, bytes)->Unit(benchmark::kMillisecond);
}

} // namespace tessera::bench
