// The two baselines shared by every benchmark program.
#include "support/baselines.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <ostream>
#include <string>
#include <utility>

namespace tessera::bench {

std::vector<uint8_t> pageRamp8(uint64_t width, uint64_t height) {
    std::vector<uint8_t> raster(width * height);
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) raster[y * width + x] = static_cast<uint8_t>(x * 256 / width);
    }
    return raster;
}

std::vector<uint8_t> pageRamp16(uint64_t width, uint64_t height) {
    std::vector<uint8_t> raster(width * height * 2);
    for (uint64_t y = 0; y < height; ++y) {
        for (uint64_t x = 0; x < width; ++x) {
            const auto v = static_cast<uint16_t>(x * 65536 / width);
            std::memcpy(&raster[(y * width + x) * 2], &v, 2);
        }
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
// need not reload the table after every byte store: the fastest plain table pass, not a strawman. The
// eight lookups are spelled out, so that every compiler makes them eight independent loads (a loop
// over the bytes stays a loop of shifts by a register under GCC, a third slower).
void tablePass(uint8_t *pixels, uint64_t bytes, const uint8_t (&table)[256]) {
    auto at = [&](uint64_t word, int b) { return uint64_t{table[(word >> (8 * b)) & 0xff]} << (8 * b); };
    uint64_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        uint64_t word;
        std::memcpy(&word, pixels + i, 8);
        const uint64_t out = at(word, 0) | at(word, 1) | at(word, 2) | at(word, 3) | at(word, 4) | at(word, 5) |
                             at(word, 6) | at(word, 7);
        std::memcpy(pixels + i, &out, 8);
    }
    for (; i < bytes; ++i)
        pixels[i] = table[pixels[i]];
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

constexpr const char *kMemcpyName = "BM_Baseline_Memcpy";
constexpr const char *kTableName = "BM_Baseline_Table256";

// The console output as usual, and for every benchmark the best rate over its repetitions. With
// --benchmark_enable_random_interleaving the repetitions of all benchmarks alternate, so that the
// baselines and the engines meet the same load of a shared machine.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run> &runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run &run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            const auto counter = run.counters.find("Mpix/s");
            if (counter == run.counters.end()) continue;
            const std::string name = run.run_name.str();
            Best &b = best_[name];
            b.order = {run.family_index, run.per_family_instance_index};
            b.rate = std::max(b.rate, counter->second.value);
            ++b.repetitions;
        }
    }

    void Finalize() override {
        ConsoleReporter::Finalize();
        if (best_.empty()) return;
        // The baselines first, then the program's benchmarks in the order they were declared.
        std::vector<std::string> order;
        for (const auto &[name, b] : best_)
            order.push_back(name);
        std::sort(order.begin(), order.end(), [&](const std::string &a, const std::string &b) {
            const bool baselineA = a.rfind("BM_Baseline_", 0) == 0, baselineB = b.rfind("BM_Baseline_", 0) == 0;
            if (baselineA != baselineB) return baselineA;
            return best_[a].order < best_[b].order;
        });
        const double memcpyRate = rateOf(kMemcpyName);
        const double tableRate = rateOf(kTableName);
        std::ostream &out = GetOutputStream();
        out << "\nBest repetition per benchmark; ratios are time per pixel over the baseline's\n";
        out << line("%-44s %5s %10s %9s %9s", "benchmark", "reps", "Mpix/s", "x memcpy", "x table");
        for (const std::string &name : order) {
            const Best &b = best_[name];
            out << line("%-44s %5d %10.1f %9s %9s", name.c_str(), b.repetitions, b.rate,
                        ratio(memcpyRate, b.rate).c_str(), ratio(tableRate, b.rate).c_str());
        }
        out.flush();
    }

  private:
    struct Best {
        double rate = 0.0;
        int repetitions = 0;
        std::pair<int64_t, int64_t> order; // family and instance: the order of declaration
    };

    double rateOf(const char *name) const {
        const auto found = best_.find(name);
        return found == best_.end() ? 0.0 : found->second.rate;
    }
    template <typename... Args> static std::string line(const char *format, Args... args) {
        char text[160];
        std::snprintf(text, sizeof text, format, args...);
        return std::string(text) + "\n";
    }
    static std::string ratio(double baselineRate, double rate) {
        if (baselineRate <= 0.0 || rate <= 0.0) return "-";
        char text[32];
        std::snprintf(text, sizeof text, "%.2fx", baselineRate / rate);
        return text;
    }

    std::map<std::string, Best> best_;
};

} // namespace

void runWithSummary() {
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
}

void registerBaselines(uint64_t bytes) {
    benchmark::RegisterBenchmark(kMemcpyName, memcpyBaseline, bytes)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(kTableName, tableBaseline, bytes)->Unit(benchmark::kMillisecond);
}

} // namespace tessera::bench
