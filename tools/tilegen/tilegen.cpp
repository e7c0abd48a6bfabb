// tessera-tilegen: builds the sixteen built-in dispersed-dot threshold tiles by void-and-cluster and
// measures them. Its output is committed as src/engines/tiles/builtin_tiles.bin; see README.md here.

#include <zlib.h>

#include "tile_refine.h"
#include "tile_rng.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

namespace {

using tessera::tilegen::Rng;

constexpr uint32_t tileCount = 16;
constexpr std::array<uint32_t, tileCount> tileSizes = {370, 372, 374, 376, 378, 380, 382, 384,
                                                       366, 372, 360, 384, 358, 356, 354, 352};

// Keys 8 to 15 (VITRA) have a flat histogram, keys 0 to 7 a flat one with half-weight ends.
bool hasFlatHistogram(uint32_t key) { return key >= 8; }

uint64_t totalValueCount() {
    uint64_t total = 0;
    for (uint32_t size : tileSizes) total += uint64_t{size} * size;
    return total;
}

// Gaussian energy. A sigma of 1.9 or more already clusters the sparse end; far terms matter because the
// largest voids of the sparse patterns lie 20 to 40 pixels from every point.
constexpr double kernelSigma = 1.5;
constexpr int kernelRadius = 40;

// Placement rules the engine relies on, enforced while ranking so that they hold by construction.
constexpr uint16_t sparseValueLimit = 102;  // values up to here never sit next to each other
constexpr int64_t minZeroDistanceSquared = 21 * 21;

// In the dense half the field is a running difference; it is rebuilt from the remaining points once its
// largest value has fallen this far below the value it had at the last rebuild, so that rounding left by
// the subtractions never outweighs the far kernel terms that separate sparse candidates.
constexpr double fieldRebuildRatio = 1e-3;

// Seed of tile key k: its own stream, so that tiles of equal size are unrelated.
constexpr uint64_t seedBase = 0x5445535345524131ull;
constexpr uint64_t seedStep = 0x9E3779B97F4A7C15ull;

uint16_t quantise(uint64_t rank, uint64_t n, bool flat) {
    if (flat) return static_cast<uint16_t>(rank * 1024 / n);
    // floor(rank * 1023 / (n - 1) + 0.5) in integers.
    return static_cast<uint16_t>((2 * rank * 1023 + (n - 1)) / (2 * (n - 1)));
}

// The energy kernel as rows of a disc; the centre is 0 so that a candidate's own point never masks the
// tiny contributions of distant ones.
struct Kernel {
    int radius = 0;
    std::vector<int> halfWidth;            // per row dy + radius
    std::vector<std::vector<double>> rows;  // per row dy + radius, entries dx = -halfWidth .. halfWidth
};

Kernel makeKernel(int radius, double sigma) {
    Kernel kernel;
    kernel.radius = radius;
    const double scale = -1.0 / (2.0 * sigma * sigma);
    for (int dy = -radius; dy <= radius; ++dy) {
        int hw = 0;
        while ((hw + 1) * (hw + 1) + dy * dy <= radius * radius) ++hw;
        std::vector<double> row;
        for (int dx = -hw; dx <= hw; ++dx)
            row.push_back(dx == 0 && dy == 0 ? 0.0 : std::exp(scale * (dx * dx + dy * dy)));
        kernel.halfWidth.push_back(hw);
        kernel.rows.push_back(std::move(row));
    }
    return kernel;
}

constexpr double infinity = std::numeric_limits<double>::infinity();

// An energy field on the torus with per-block minima, so that finding the smallest entry, with all its
// ties, costs a scan of the blocks instead of the whole tile. Entries that are no candidates hold +inf.
class EnergyField {
public:
    static constexpr uint32_t blockSize = 16;

    EnergyField(uint32_t width, uint32_t height, const Kernel& kernel)
        : width_(width), height_(height), kernel_(kernel), energy_(size_t{width} * height, 0.0),
          blocksX_((width + blockSize - 1) / blockSize), blocksY_((height + blockSize - 1) / blockSize),
          blockMin_(size_t{blocksX_} * blocksY_), blockTies_(size_t{blocksX_} * blocksY_),
          rowTouched_(blocksY_), columnTouched_(blocksX_) {
        refreshAll();
    }

    double value(uint32_t i) const { return energy_[i]; }
    void setRaw(uint32_t i, double v) { energy_[i] = v; }
    void set(uint32_t i, double v) {
        energy_[i] = v;
        refreshBlock((i % width_) / blockSize, (i / width_) / blockSize);
    }

    // Adds scale times the kernel centred on pixel i, wrapping at the edges.
    void addKernel(uint32_t i, double scale, bool refresh) {
        const int x = static_cast<int>(i % width_);
        const int y = static_cast<int>(i / width_);
        const int w = static_cast<int>(width_);
        const int h = static_cast<int>(height_);
        const int r = kernel_.radius;
        for (int dy = -r; dy <= r; ++dy) {
            const int yy = ((y + dy) % h + h) % h;
            const int hw = kernel_.halfWidth[dy + r];
            const double* k = kernel_.rows[dy + r].data();
            double* row = energy_.data() + size_t(yy) * width_;
            int start = x - hw;
            int length = 2 * hw + 1;
            if (start < 0) {
                const int head = -start;  // wrapped part at the right edge
                addRun(row + (w - head), k, head, scale);
                k += head;
                length -= head;
                start = 0;
            }
            const int inside = std::min(length, w - start);
            addRun(row + start, k, inside, scale);
            if (inside < length) addRun(row, k + inside, length - inside, scale);
        }
        if (refresh) refreshAround(x, y);
    }

    void refreshAll() {
        for (uint32_t by = 0; by < blocksY_; ++by)
            for (uint32_t bx = 0; bx < blocksX_; ++bx) refreshBlock(bx, by);
    }

    struct Minimum {
        double value = infinity;
        uint64_t ties = 0;  // 0 when no candidate is left
    };

    Minimum minimum() const {
        Minimum m;
        for (size_t b = 0; b < blockMin_.size(); ++b) {
            if (blockMin_[b] < m.value) {
                m.value = blockMin_[b];
                m.ties = blockTies_[b];
            } else if (blockMin_[b] == m.value && m.value != infinity) {
                m.ties += blockTies_[b];
            }
        }
        return m;
    }

    // The k-th pixel (0-based, in block order, row order within a block) holding the minimum value.
    uint32_t tiedPixel(double value, uint64_t k) const {
        for (uint32_t by = 0; by < blocksY_; ++by) {
            for (uint32_t bx = 0; bx < blocksX_; ++bx) {
                const size_t b = size_t{by} * blocksX_ + bx;
                if (blockMin_[b] != value) continue;
                if (k >= blockTies_[b]) {
                    k -= blockTies_[b];
                    continue;
                }
                const uint32_t x1 = std::min(width_, (bx + 1) * blockSize);
                const uint32_t y1 = std::min(height_, (by + 1) * blockSize);
                for (uint32_t y = by * blockSize; y < y1; ++y)
                    for (uint32_t x = bx * blockSize; x < x1; ++x)
                        if (energy_[size_t{y} * width_ + x] == value && k-- == 0) return y * width_ + x;
            }
        }
        throw std::logic_error("tied pixel not found");
    }

private:
    static void addRun(double* out, const double* k, int n, double scale) {
        for (int j = 0; j < n; ++j) out[j] += scale * k[j];
    }

    void refreshBlock(uint32_t bx, uint32_t by) {
        double m = infinity;
        uint32_t ties = 0;
        const uint32_t x1 = std::min(width_, (bx + 1) * blockSize);
        const uint32_t y1 = std::min(height_, (by + 1) * blockSize);
        for (uint32_t y = by * blockSize; y < y1; ++y) {
            const double* row = energy_.data() + size_t{y} * width_;
            for (uint32_t x = bx * blockSize; x < x1; ++x) {
                if (row[x] < m) {
                    m = row[x];
                    ties = 1;
                } else if (row[x] == m) {
                    ++ties;
                }
            }
        }
        const size_t b = size_t{by} * blocksX_ + bx;
        blockMin_[b] = m;
        blockTies_[b] = ties;
    }

    void refreshAround(int x, int y) {
        std::fill(rowTouched_.begin(), rowTouched_.end(), 0);
        std::fill(columnTouched_.begin(), columnTouched_.end(), 0);
        const int w = static_cast<int>(width_);
        const int h = static_cast<int>(height_);
        for (int d = -kernel_.radius; d <= kernel_.radius; ++d) {
            rowTouched_[static_cast<uint32_t>(((y + d) % h + h) % h) / blockSize] = 1;
            columnTouched_[static_cast<uint32_t>(((x + d) % w + w) % w) / blockSize] = 1;
        }
        for (uint32_t by = 0; by < blocksY_; ++by) {
            if (!rowTouched_[by]) continue;
            for (uint32_t bx = 0; bx < blocksX_; ++bx)
                if (columnTouched_[bx]) refreshBlock(bx, by);
        }
    }

    uint32_t width_;
    uint32_t height_;
    const Kernel& kernel_;
    std::vector<double> energy_;
    uint32_t blocksX_;
    uint32_t blocksY_;
    std::vector<double> blockMin_;
    std::vector<uint32_t> blockTies_;
    std::vector<uint8_t> rowTouched_;
    std::vector<uint8_t> columnTouched_;
};

int64_t wrappedDistanceSquared(uint32_t a, uint32_t b, uint32_t width, uint32_t height) {
    const int64_t ax = a % width, ay = a / width, bx = b % width, by = b / width;
    int64_t dx = ax > bx ? ax - bx : bx - ax;
    int64_t dy = ay > by ? ay - by : by - ay;
    dx = std::min<int64_t>(dx, width - dx);
    dy = std::min<int64_t>(dy, height - dy);
    return dx * dx + dy * dy;
}

struct GenerationStats {
    uint32_t guardSkips = 0;
    uint32_t fieldRebuilds = 0;
    double seconds = 0.0;
};

// Void-and-cluster ranking of one tile. The initial pattern is a single pixel, so every rank of the sparse
// half is found by adding points to the largest void, which only ever adds energy and keeps the far terms
// exact. The dense half converts the tightest clusters of the remaining pixels, using their own field.
// Ties are broken by the tile's random stream, never by scan order, which would draw lines.
std::vector<uint16_t> generateTile(uint32_t key, const Kernel& kernel, GenerationStats& stats) {
    const auto start = std::chrono::steady_clock::now();
    const uint32_t width = tileSizes[key];
    const uint32_t height = tileSizes[key];
    const uint32_t n = width * height;
    const bool flat = hasFlatHistogram(key);
    Rng rng(seedBase + seedStep * key);

    std::vector<uint8_t> ranked(n, 0);
    std::vector<uint32_t> order;
    order.reserve(n);
    EnergyField field(width, height, kernel);

    auto place = [&](uint32_t p) {
        ranked[p] = 1;
        order.push_back(p);
        field.setRaw(p, infinity);
        field.addKernel(p, 1.0, true);
    };
    auto pickMinimum = [&]() {
        const EnergyField::Minimum m = field.minimum();
        if (m.ties == 0) throw std::runtime_error("no candidate left");
        return field.tiedPixel(m.value, m.ties > 1 ? rng.below(m.ties) : 0);
    };
    auto hasRankedNeighbour = [&](uint32_t p) {
        const uint32_t x = p % width, y = p / width;
        for (uint32_t dy = height - 1; dy <= height + 1; ++dy)
            for (uint32_t dx = width - 1; dx <= width + 1; ++dx)
                if ((dx != width || dy != height) && ranked[((y + dy) % height) * width + (x + dx) % width])
                    return true;
        return false;
    };
    auto nearZero = [&](uint32_t p) {
        // Only called while ranking zeros, so every ranked pixel holds 0.
        for (uint32_t q : order)
            if (wrappedDistanceSquared(p, q, width, height) < minZeroDistanceSquared) return true;
        return false;
    };

    // Sparse half: largest void of the ranked pixels.
    place(static_cast<uint32_t>(rng.below(n)));
    std::vector<std::pair<uint32_t, double>> skipped;
    while (order.size() < n / 2) {
        const uint16_t value = quantise(order.size(), n, flat);
        uint32_t p = 0;
        for (;;) {
            p = pickMinimum();
            const bool crowded = value <= sparseValueLimit && hasRankedNeighbour(p);
            if (!crowded && !(value == 0 && nearZero(p))) break;
            skipped.emplace_back(p, field.value(p));
            field.set(p, infinity);
            ++stats.guardSkips;
        }
        for (const auto& [q, energy] : skipped) field.set(q, energy);
        skipped.clear();
        place(p);
    }

    // Dense half: the field now holds minus the energy of the unranked pixels, so that the tightest
    // cluster among them is again the smallest entry; ranking a pixel removes its kernel.
    auto rebuild = [&]() {
        for (uint32_t i = 0; i < n; ++i) field.setRaw(i, ranked[i] ? infinity : 0.0);
        for (uint32_t i = 0; i < n; ++i)
            if (!ranked[i]) field.addKernel(i, -1.0, false);
        field.refreshAll();
        ++stats.fieldRebuilds;
        return -field.minimum().value;
    };
    double reference = rebuild();
    while (order.size() < n) {
        const double largest = -field.minimum().value;
        if (reference > 0.0 && largest < reference * fieldRebuildRatio) reference = rebuild();
        place(pickMinimum());
    }

    std::vector<uint16_t> values(n);
    for (uint32_t rank = 0; rank < n; ++rank) values[order[rank]] = quantise(rank, n, flat);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return values;
}

// Runs job(key) for every tile key on up to `threads` threads; the work of one key never depends on
// another, so the results do not depend on the thread count.
template <class Job>
void forEachTile(unsigned threads, Job job) {
    std::atomic<uint32_t> next{0};
    std::vector<std::exception_ptr> errors(tileCount);
    auto worker = [&]() {
        for (uint32_t key = next++; key < tileCount; key = next++) {
            try {
                job(key);
            } catch (...) {
                errors[key] = std::current_exception();
            }
        }
    };
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < std::min(threads, tileCount); ++t) pool.emplace_back(worker);
    for (std::thread& t : pool) t.join();
    for (uint32_t key = 0; key < tileCount; ++key) {
        if (!errors[key]) continue;
        try {
            std::rethrow_exception(errors[key]);
        } catch (const std::exception& e) {
            throw std::runtime_error("tile " + std::to_string(key) + ": " + e.what());
        }
    }
}

std::string fixed(double v, int precision) {
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, std::chars_format::fixed, precision);
    return std::string(buffer.data(), result.ptr);
}

std::string hex32(uint32_t v) {
    std::array<char, 16> buffer{};
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), v, 16);
    std::string digits(buffer.data(), result.ptr);
    return "0x" + std::string(8 - digits.size(), '0') + digits;
}

std::string padLeft(std::string s, size_t width) {
    return s.size() < width ? std::string(width - s.size(), ' ') + s : s;
}

void say(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fputc('\n', stderr);
}

uint32_t adler32Of(const std::vector<unsigned char>& bytes) {
    uLong sum = adler32(0L, Z_NULL, 0);
    size_t offset = 0;
    while (offset < bytes.size()) {
        const uInt chunk = static_cast<uInt>(std::min<size_t>(bytes.size() - offset, 1u << 30));
        sum = adler32(sum, bytes.data() + offset, chunk);
        offset += chunk;
    }
    return static_cast<uint32_t>(sum);
}

// Seed of the refinement of tile key k, apart from the stream of its construction.
constexpr uint64_t refineSeedBase = 0x5245464953574150ull;

struct GenerateOptions {
    std::string outputPath;
    std::string startPath;  // refine the tiles of this file instead of constructing them
    std::vector<uint32_t> keys;  // the tiles to refine; all when empty
    tessera::tilegen::RefineSettings refine;
    unsigned threads = 1;
};

std::vector<std::vector<uint16_t>> readTiles(const std::string& inputPath) {
    std::ifstream in(inputPath, std::ios::binary);
    const std::vector<unsigned char> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (!in.is_open() || bytes.size() != totalValueCount() * 2)
        throw std::runtime_error(inputPath + ": expected " + std::to_string(totalValueCount() * 2) +
                                 " bytes of tile data");
    std::vector<std::vector<uint16_t>> tiles(tileCount);
    size_t offset = 0;
    for (uint32_t key = 0; key < tileCount; ++key) {
        tiles[key].resize(size_t{tileSizes[key]} * tileSizes[key]);
        for (uint16_t& v : tiles[key]) {
            v = static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
            offset += 2;
        }
    }
    return tiles;
}

int generate(const GenerateOptions& options) {
    const std::string& outputPath = options.outputPath;
    const unsigned threads = options.threads;
    const auto start = std::chrono::steady_clock::now();
    const Kernel kernel = makeKernel(kernelRadius, kernelSigma);
    std::vector<std::vector<uint16_t>> tiles(tileCount);
    std::vector<GenerationStats> stats(tileCount);
    std::vector<tessera::tilegen::RefineStats> refined(tileCount);
    if (!options.startPath.empty()) tiles = readTiles(options.startPath);
    std::vector<uint8_t> refineKey(tileCount, options.keys.empty() ? 1 : 0);
    for (uint32_t key : options.keys) refineKey.at(key) = 1;
    forEachTile(threads, [&](uint32_t key) {
        if (options.startPath.empty()) tiles[key] = generateTile(key, kernel, stats[key]);
        if (refineKey[key] && options.refine.passes > 0)
            tessera::tilegen::refineTile(tiles[key], tileSizes[key], tileSizes[key], refineSeedBase + seedStep * key,
                                         options.refine, refined[key]);
    });

    std::vector<unsigned char> bytes;
    bytes.reserve(totalValueCount() * 2);
    for (uint32_t key = 0; key < tileCount; ++key) {
        for (uint16_t v : tiles[key]) {
            bytes.push_back(static_cast<unsigned char>(v & 0xFF));
            bytes.push_back(static_cast<unsigned char>(v >> 8));
        }
        say("tile " + std::to_string(key) + " (" + std::to_string(tileSizes[key]) + " x " +
            std::to_string(tileSizes[key]) + "): " + fixed(stats[key].seconds, 1) + " s, guard skips " +
            std::to_string(stats[key].guardSkips) + ", field rebuilds " +
            std::to_string(stats[key].fieldRebuilds));
        if (refined[key].seconds > 0.0)
            say("  refined: " + std::to_string(refined[key].swaps) + " swaps (" +
                std::to_string(refined[key].guardRejections) + " kept back by the placement rules), texture " +
                fixed(refined[key].textureBefore * 1000.0, 3) + " -> " + fixed(refined[key].textureAfter * 1000.0, 3) +
                " thousandths, " + fixed(refined[key].seconds, 1) + " s");
    }

    // Written beside the target and renamed, so that a failed run never leaves a truncated file.
    const std::string temporary = outputPath + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        out.close();
        if (!out) {
            say("cannot write " + temporary);
            return 1;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, outputPath, error);
    if (error) {
        say("cannot rename " + temporary + " to " + outputPath + ": " + error.message());
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    say("wrote " + outputPath + ": " + std::to_string(bytes.size()) + " bytes, adler32 " + hex32(adler32Of(bytes)) +
        ", " + fixed(seconds, 1) + " s on " + std::to_string(std::min(threads, tileCount)) + " threads");
    return 0;
}

// ---- Measures ----

struct SpectrumMeasure {
    double coverage = 0.0;
    double lowShare = 0.0;   // share of power below a quarter of the Nyquist frequency
    double peakRatio = 0.0;  // largest single bin over the white-noise level N p (1 - p)
};

// Plain separable DFT of the mean-free binary pattern "value < below"; enough at these sizes. The share
// of power inside radius 0.125 cycles/pixel equals that of the radially averaged spectrum weighted by
// ring size (white noise: pi/64, 4.9%).
SpectrumMeasure measureSpectrum(const uint16_t* values, uint32_t width, uint32_t height, uint16_t below) {
    const size_t n = size_t{width} * height;
    size_t on = 0;
    for (size_t i = 0; i < n; ++i) on += values[i] < below;
    const double p = static_cast<double>(on) / static_cast<double>(n);

    auto twiddles = [](uint32_t m) {
        std::vector<std::complex<double>> t(m);
        const double pi = std::acos(-1.0);
        for (uint32_t k = 0; k < m; ++k) t[k] = std::polar(1.0, -2.0 * pi * k / m);
        return t;
    };
    const std::vector<std::complex<double>> tw = twiddles(width);
    const std::vector<std::complex<double>> th = twiddles(height);

    std::vector<std::complex<double>> rows(n);
    std::vector<double> line(width);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) line[x] = (values[size_t{y} * width + x] < below ? 1.0 : 0.0) - p;
        for (uint32_t k = 0; k < width; ++k) {
            std::complex<double> sum = 0.0;
            uint32_t index = 0;
            for (uint32_t x = 0; x < width; ++x) {
                sum += line[x] * tw[index];
                index += k;
                if (index >= width) index -= width;
            }
            rows[size_t{y} * width + k] = sum;
        }
    }
    std::vector<std::complex<double>> column(width);
    double total = 0.0, low = 0.0, peak = 0.0;
    for (uint32_t ky = 0; ky < height; ++ky) {
        std::fill(column.begin(), column.end(), std::complex<double>(0.0));
        uint32_t index = 0;
        for (uint32_t y = 0; y < height; ++y) {
            const std::complex<double> t = th[index];
            const std::complex<double>* row = rows.data() + size_t{y} * width;
            for (uint32_t kx = 0; kx < width; ++kx) column[kx] += row[kx] * t;
            index += ky;
            if (index >= height) index -= height;
        }
        const double fy = (ky <= height / 2 ? double(ky) : double(ky) - height) / height;
        for (uint32_t kx = 0; kx < width; ++kx) {
            if (kx == 0 && ky == 0) continue;
            const double fx = (kx <= width / 2 ? double(kx) : double(kx) - width) / width;
            const double power = std::norm(column[kx]);
            total += power;
            if (fx * fx + fy * fy < 0.125 * 0.125) low += power;
            peak = std::max(peak, power);
        }
    }
    SpectrumMeasure m;
    m.coverage = p;
    m.lowShare = total > 0.0 ? low / total : 0.0;
    m.peakRatio = p > 0.0 && p < 1.0 ? peak / (static_cast<double>(n) * p * (1.0 - p)) : 0.0;
    return m;
}

struct TileMeasure {
    size_t zeros = 0;
    double minZeroDistance = 0.0;
    double meanZeroNeighbour = 0.0;
    size_t adjacentSparsePairs = 0;  // 8-neighbour pairs among values up to 102
    SpectrumMeasure at10;
    SpectrumMeasure at50;
    double texture = 0.0;  // visible texture of the patterns value < t, mean over t = 1..1023
};

TileMeasure measureTile(const uint16_t* values, uint32_t width, uint32_t height) {
    TileMeasure m;
    const uint32_t n = width * height;
    std::vector<uint32_t> zeros;
    for (uint32_t i = 0; i < n; ++i)
        if (values[i] == 0) zeros.push_back(i);
    m.zeros = zeros.size();
    int64_t closest = std::numeric_limits<int64_t>::max();
    double neighbourSum = 0.0;
    for (uint32_t a : zeros) {
        int64_t nearest = std::numeric_limits<int64_t>::max();
        for (uint32_t b : zeros)
            if (a != b) nearest = std::min(nearest, wrappedDistanceSquared(a, b, width, height));
        closest = std::min(closest, nearest);
        neighbourSum += std::sqrt(static_cast<double>(nearest));
    }
    if (zeros.size() > 1) {
        m.minZeroDistance = std::sqrt(static_cast<double>(closest));
        m.meanZeroNeighbour = neighbourSum / static_cast<double>(zeros.size());
    }
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            if (values[y * width + x] > sparseValueLimit) continue;
            // Each unordered pair once: right, and the three below.
            const std::array<std::pair<uint32_t, uint32_t>, 4> steps = {
                {{1, 0}, {width - 1, 1}, {0, 1}, {1, 1}}};
            for (const auto& [dx, dy] : steps)
                if (values[((y + dy) % height) * width + (x + dx) % width] <= sparseValueLimit)
                    ++m.adjacentSparsePairs;
        }
    }
    m.at10 = measureSpectrum(values, width, height, 103);  // values below 102.4 = 10% of 1024
    m.at50 = measureSpectrum(values, width, height, 512);
    m.texture = tessera::tilegen::meanTexture(std::vector<uint16_t>(values, values + n), width, height);
    return m;
}

std::string reportLine(const std::string& name, uint32_t size, const TileMeasure& m) {
    return padLeft(name, 5) + padLeft(std::to_string(size), 6) + padLeft(std::to_string(m.zeros), 7) +
           padLeft(fixed(m.minZeroDistance, 1), 9) + padLeft(fixed(m.meanZeroNeighbour, 1), 9) +
           padLeft(std::to_string(m.adjacentSparsePairs), 8) + padLeft(fixed(m.at10.lowShare * 100.0, 3), 10) +
           padLeft(fixed(m.at50.lowShare * 100.0, 3), 10) + padLeft(fixed(m.at10.peakRatio, 1), 9) +
           padLeft(fixed(m.at50.peakRatio, 1), 9) +
           padLeft(fixed(m.texture * 1000.0, 3), 9);
}

int report(const std::string& inputPath, unsigned threads) {
    const std::vector<std::vector<uint16_t>> tiles = readTiles(inputPath);

    // A white-noise reference of the first size, measured the same way, shows the scale of the figures.
    std::vector<uint16_t> white(size_t{tileSizes[0]} * tileSizes[0]);
    {
        std::vector<uint32_t> ranks(white.size());
        for (uint32_t i = 0; i < ranks.size(); ++i) ranks[i] = i;
        Rng rng(seedBase - 1);
        for (size_t i = ranks.size() - 1; i > 0; --i) std::swap(ranks[i], ranks[rng.below(i + 1)]);
        for (size_t i = 0; i < white.size(); ++i) white[i] = quantise(ranks[i], white.size(), true);
    }

    std::vector<TileMeasure> measures(tileCount);
    TileMeasure whiteMeasure;
    forEachTile(threads, [&](uint32_t key) {
        measures[key] = measureTile(tiles[key].data(), tileSizes[key], tileSizes[key]);
        if (key == 0) whiteMeasure = measureTile(white.data(), tileSizes[0], tileSizes[0]);
    });

    std::puts("  key  size  zeros  minZero  meanNN0  adj<=102  low@10%  low@50%  peak@10  peak@50  texture");
    for (uint32_t key = 0; key < tileCount; ++key)
        std::puts(reportLine(std::to_string(key), tileSizes[key], measures[key]).c_str());
    std::puts(reportLine("white", tileSizes[0], whiteMeasure).c_str());
    std::puts("minZero/meanNN0: wrap-around distance between zeros (minimum, mean nearest neighbour), px");
    std::puts("low@: % of spectral power below a quarter of Nyquist; peak@: largest bin / white-noise level");
    std::puts("texture: thousandths of full ink the eye sees of the pattern value < t on the repeated tile, as");
    std::puts("         tessera analyze filters it (600 dpi, 30 cm), mean over the thresholds t = 1..1023");
    return 0;
}

bool parseUnsigned(std::string_view text, uint32_t& value) {
    const auto result = std::from_chars(text.data(), text.data() + text.size(), value);
    return result.ec == std::errc() && result.ptr == text.data() + text.size();
}

int usage() {
    say("usage: tessera-tilegen --output FILE [--threads N] [--start FILE] [--keys K,K,...]\n"
        "                       [--passes N] [--window N] [--search-radius N] [--kernel-radius N] [--sweeps N]\n"
        "       tessera-tilegen --report FILE [--threads N]");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    GenerateOptions options;
    std::string input;
    options.threads = std::max(1u, std::thread::hardware_concurrency());
    options.refine.sparseValueLimit = sparseValueLimit;
    options.refine.minZeroDistanceSquared = minZeroDistanceSquared;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string_view next = argv[++i];
        uint32_t number = 0;
        if (arg == "--output") {
            options.outputPath = next;
        } else if (arg == "--report") {
            input = next;
        } else if (arg == "--start") {
            options.startPath = next;
        } else if (arg == "--keys") {
            for (size_t from = 0; from <= next.size();) {
                const size_t comma = std::min(next.find(',', from), next.size());
                if (!parseUnsigned(next.substr(from, comma - from), number) || number >= tileCount) return usage();
                options.keys.push_back(number);
                from = comma + 1;
            }
        } else if (!parseUnsigned(next, number)) {
            return usage();
        } else if (arg == "--threads" && number > 0) {
            options.threads = number;
        } else if (arg == "--passes") {
            options.refine.passes = number;
        } else if (arg == "--window" && number > 0) {
            options.refine.window = number;
        } else if (arg == "--search-radius" && number > 0) {
            options.refine.searchRadius = number;
        } else if (arg == "--kernel-radius" && number > 0) {
            options.refine.kernelRadius = number;
        } else if (arg == "--sweeps" && number > 0) {
            options.refine.sweepsPerWindow = number;
        } else {
            return usage();
        }
    }
    if (options.outputPath.empty() == input.empty()) return usage();
    try {
        return input.empty() ? generate(options) : report(input, options.threads);
    } catch (const std::exception& e) {
        say(std::string("tessera-tilegen: ") + e.what());
        return 1;
    }
}
