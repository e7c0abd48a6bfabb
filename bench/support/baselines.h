// Physical-limit baselines every benchmark reports beside its own figures, so that results read as
// ratios that hold on a noisy machine: a memcpy of the raster and an in-place pass through a
// 256-entry table (the least work any screen needs). At the end of a run a summary gives every
// benchmark's best repetition as megapixels per second and as ratios to the two baselines. On a shared
// machine: taskset -c N build/bin/X --benchmark_repetitions=10 --benchmark_enable_random_interleaving=true
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace tessera::bench {

constexpr uint64_t kPageWidth = 5100;
constexpr uint64_t kPageHeight = 6100;

// An 8-bit horizontal ramp of the page size.
std::vector<uint8_t> pageRamp8(uint64_t width = kPageWidth, uint64_t height = kPageHeight);
// The same ramp at 16 bits, in host byte order, rows 2 x width bytes apart.
std::vector<uint8_t> pageRamp16(uint64_t width = kPageWidth, uint64_t height = kPageHeight);

// Megapixels per second of one benchmark thread; summed over threads, the aggregate rate. The
// summary reads this counter ("Mpix/s") of every benchmark.
benchmark::Counter megapixelRate(const benchmark::State &state, uint64_t pixelsPerIteration);

// Registers BM_Baseline_Memcpy and BM_Baseline_Table256 over `bytes` bytes.
void registerBaselines(uint64_t bytes = kPageWidth * kPageHeight);

// Runs the selected benchmarks on the console and prints the summary of best repetitions.
void runWithSummary();

} // namespace tessera::bench

// main() of a benchmark program: the baselines first, then the program's own benchmarks.
#define TESSERA_BENCH_MAIN()                                      \
    int main(int argc, char **argv) {                             \
        ::tessera::bench::registerBaselines();                    \
        ::benchmark::Initialize(&argc, argv);                     \
        if (::benchmark::ReportUnrecognizedArguments(argc, argv)) \
            return 1;                                             \
        ::tessera::bench::runWithSummary();                       \
        ::benchmark::Shutdown();                                  \
        return 0;                                                 \
    }
