// Lowers the visible texture of a threshold tile by swapping the values of pixel pairs. The cost is the
// energy of every binary pattern the tile makes ("value < t" for t = 1..1023) after the eye's low-pass of
// `tessera analyze`, on the torus because a tile repeats edge to edge. A swap of values va < vb moves one
// dot of each pattern with va < t <= vb, so the histogram, and with it the tone of every threshold, stays
// exactly as it was, and the patterns stay nested.
//
// With e_t the mean-free pattern and c_t = C e_t its correlation with the filter's autocorrelation C, a
// dot moving from l to h changes the energy of pattern t by 2 (c_t[h] - c_t[l]) + 2 (C(0) - C(h - l)).
// The fields c_t of a window of thresholds are computed exactly through the filter, kept up to date
// with a truncated C after each swap, and the window slides over all thresholds.
#include "tile_refine.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <stdexcept>

#include "measure.h"
#include "tile_rng.h"

namespace tessera::tilegen {
namespace {

constexpr uint32_t valueCount = 1024;

struct Offset {
    int32_t dx = 0, dy = 0;
    double weight = 0; // C at this offset
};

class Torus {
  public:
    Torus(uint32_t width, uint32_t height) : width_(width), height_(height) {}
    uint32_t size() const { return width_ * height_; }
    uint32_t at(uint32_t p, int32_t dx, int32_t dy) const {
        const int32_t w = static_cast<int32_t>(width_), h = static_cast<int32_t>(height_);
        int32_t x = static_cast<int32_t>(p % width_) + dx, y = static_cast<int32_t>(p / width_) + dy;
        x += x < 0 ? w : (x >= w ? -w : 0);
        y += y < 0 ? h : (y >= h ? -h : 0);
        return static_cast<uint32_t>(y) * width_ + static_cast<uint32_t>(x);
    }
    int64_t distanceSquared(uint32_t a, uint32_t b) const {
        const int64_t ax = a % width_, ay = a / width_, bx = b % width_, by = b / width_;
        int64_t dx = ax > bx ? ax - bx : bx - ax, dy = ay > by ? ay - by : by - ay;
        dx = std::min<int64_t>(dx, width_ - dx);
        dy = std::min<int64_t>(dy, height_ - dy);
        return dx * dx + dy * dy;
    }

  private:
    uint32_t width_, height_;
};

// The mean-free pattern "value < t".
void patternOf(const std::vector<uint16_t> &values, uint32_t t, std::vector<double> &pattern) {
    size_t on = 0;
    for (uint16_t v : values)
        on += v < t;
    const double mean = static_cast<double>(on) / static_cast<double>(values.size());
    pattern.resize(values.size());
    for (size_t i = 0; i < values.size(); ++i)
        pattern[i] = (values[i] < t ? 1.0 : 0.0) - mean;
}

std::vector<Offset> disc(uint32_t radius, const std::vector<double> &correlation, uint32_t width, uint32_t height) {
    std::vector<Offset> offsets;
    const int32_t r = static_cast<int32_t>(radius);
    for (int32_t dy = -r; dy <= r; ++dy)
        for (int32_t dx = -r; dx <= r; ++dx) {
            if (dx * dx + dy * dy > r * r) continue;
            const uint32_t x = static_cast<uint32_t>((dx + static_cast<int32_t>(width)) % static_cast<int32_t>(width));
            const uint32_t y =
                static_cast<uint32_t>((dy + static_cast<int32_t>(height)) % static_cast<int32_t>(height));
            offsets.push_back({dx, dy, correlation[size_t{y} * width + x]});
        }
    return offsets;
}

class Refiner {
  public:
    Refiner(std::vector<uint16_t> &values, uint32_t width, uint32_t height, uint64_t seed,
            const RefineSettings &settings, RefineStats &stats)
        : values_(values), torus_(width, height), settings_(settings), stats_(stats), rng_(seed),
          filter_(measure::ViewingModel{}, width, height, 0) {
        if (2 * settings.kernelRadius >= std::min(width, height) || settings.window == 0)
            throw std::invalid_argument("refinement settings do not fit the tile");
        // C: the filter's autocorrelation, the filter applied twice to a unit impulse.
        std::vector<double> impulse(torus_.size(), 0.0);
        impulse[0] = 1.0;
        const std::vector<double> once = filter_.apply(impulse.data(), width);
        const std::vector<double> correlation = filter_.apply(once.data(), width);
        centre_ = correlation[0];
        kernel_ = disc(settings.kernelRadius, correlation, width, height);
        search_ = disc(settings.searchRadius, correlation, width, height);
        search_.erase(
            std::remove_if(search_.begin(), search_.end(), [](const Offset &o) { return o.dx == 0 && o.dy == 0; }),
            search_.end());
        for (uint32_t p = 0; p < torus_.size(); ++p)
            if (values_[p] == 0) zeros_.push_back(p);
    }

    void run() {
        const uint32_t step = std::max(1u, settings_.window / 2);
        for (uint32_t pass = 0; pass < settings_.passes; ++pass)
            for (uint32_t t0 = 0; t0 + 1 < valueCount; t0 += step)
                refineWindow(t0, std::min(settings_.window, valueCount - 1 - t0));
    }

  private:
    // Thresholds t0 + 1 .. t0 + count; pixels holding t0 .. t0 + count may trade values.
    void refineWindow(uint32_t t0, uint32_t count) {
        const uint32_t n = torus_.size();
        fields_.assign(size_t{n} * count, 0.0);
        std::vector<double> pattern;
        for (uint32_t j = 0; j < count; ++j) {
            patternOf(values_, t0 + 1 + j, pattern);
            const std::vector<double> once = filter_.apply(pattern.data(), width());
            const std::vector<double> twice = filter_.apply(once.data(), width());
            for (uint32_t p = 0; p < n; ++p)
                fields_[size_t{p} * count + j] = twice[p];
        }
        const uint32_t lowest = t0, highest = t0 + count;
        std::vector<uint32_t> movable;
        for (uint32_t p = 0; p < n; ++p)
            if (values_[p] >= lowest && values_[p] <= highest) movable.push_back(p);
        const double tolerance = -1e-9 * centre_;

        for (uint32_t sweep = 0; sweep < settings_.sweepsPerWindow; ++sweep) {
            rng_.shuffle(movable);
            uint64_t accepted = 0;
            for (uint32_t a : movable) {
                const uint16_t va = values_[a];
                double best = tolerance;
                uint32_t partner = n;
                for (const Offset &o : search_) {
                    const uint32_t b = torus_.at(a, o.dx, o.dy);
                    const uint16_t vb = values_[b];
                    if (vb < lowest || vb > highest || vb == va) continue;
                    const uint32_t lo = va < vb ? a : b, hi = va < vb ? b : a;
                    const uint32_t j0 = std::min(va, vb) - t0, j1 = std::max(va, vb) - t0;
                    const double *fl = fields_.data() + size_t{lo} * count, *fh = fields_.data() + size_t{hi} * count;
                    double sum = 0.0;
                    for (uint32_t j = j0; j < j1; ++j)
                        sum += fh[j] - fl[j];
                    const double change = 2.0 * sum + 2.0 * (j1 - j0) * (centre_ - o.weight);
                    if (change >= best) continue;
                    if (!allowed(a, b)) {
                        ++stats_.guardRejections;
                        continue;
                    }
                    best = change;
                    partner = b;
                }
                if (partner == n) continue;
                swap(a, partner, t0, count);
                ++accepted;
            }
            stats_.swaps += accepted;
            if (accepted == 0) break;
        }
    }

    // Whether swapping the values of a and b keeps the placement rules.
    bool allowed(uint32_t a, uint32_t b) const {
        const uint16_t va = values_[a], vb = values_[b];
        const uint16_t limit = settings_.sparseValueLimit;
        auto after = [&](uint32_t p) { return p == a ? vb : (p == b ? va : values_[p]); };
        for (const auto &[p, v] : {std::pair{a, vb}, std::pair{b, va}}) {
            if (v > limit) continue;
            for (int32_t dy = -1; dy <= 1; ++dy)
                for (int32_t dx = -1; dx <= 1; ++dx)
                    if ((dx || dy) && after(torus_.at(p, dx, dy)) <= limit) return false;
        }
        if ((va == 0) != (vb == 0)) {
            const uint32_t from = va == 0 ? a : b, to = va == 0 ? b : a;
            for (uint32_t z : zeros_)
                if (z != from && torus_.distanceSquared(z, to) < settings_.minZeroDistanceSquared) return false;
        }
        return true;
    }

    void swap(uint32_t a, uint32_t b, uint32_t t0, uint32_t count) {
        const uint16_t va = values_[a], vb = values_[b];
        const uint32_t lo = va < vb ? a : b, hi = va < vb ? b : a;
        const uint32_t j0 = std::min(va, vb) - t0, j1 = std::max(va, vb) - t0;
        // Patterns j0 .. j1 - 1 lose their dot at lo and gain one at hi.
        for (const Offset &o : kernel_) {
            double *gain = fields_.data() + size_t{torus_.at(hi, o.dx, o.dy)} * count;
            double *loss = fields_.data() + size_t{torus_.at(lo, o.dx, o.dy)} * count;
            for (uint32_t j = j0; j < j1; ++j) {
                gain[j] += o.weight;
                loss[j] -= o.weight;
            }
        }
        values_[a] = vb;
        values_[b] = va;
        if ((va == 0) != (vb == 0))
            for (uint32_t &z : zeros_)
                if (z == (va == 0 ? a : b)) z = va == 0 ? b : a;
    }

    uint32_t width() const { return filter_.width(); }

    std::vector<uint16_t> &values_;
    Torus torus_;
    const RefineSettings &settings_;
    RefineStats &stats_;
    Rng rng_;
    measure::HvsFilter filter_;
    double centre_ = 0;
    std::vector<Offset> kernel_, search_;
    std::vector<uint32_t> zeros_;
    std::vector<double> fields_; // per pixel, the window's thresholds side by side
};

} // namespace

double meanTexture(const std::vector<uint16_t> &values, uint32_t width, uint32_t height) {
    const measure::HvsFilter filter(measure::ViewingModel{}, width, height, 0);
    std::vector<double> pattern;
    double sum = 0.0;
    for (uint32_t t = 1; t < valueCount; ++t) {
        patternOf(values, t, pattern);
        sum += filter.rms(pattern.data(), width);
    }
    return sum / (valueCount - 1);
}

void refineTile(std::vector<uint16_t> &values, uint32_t width, uint32_t height, uint64_t seed,
                const RefineSettings &settings, RefineStats &stats) {
    const auto start = std::chrono::steady_clock::now();
    if (values.size() != size_t{width} * height) throw std::invalid_argument("tile size and values disagree");
    stats.textureBefore = meanTexture(values, width, height);
    Refiner(values, width, height, seed, settings, stats).run();
    stats.textureAfter = meanTexture(values, width, height);
    stats.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace tessera::tilegen
