// Properties of the built-in threshold tiles as linked into the library: sizes, value range and
// histograms, dispersed placement of the low values, and the integrity of the carried bytes.

#include "engines/tiles/builtin_tiles.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <span>
#include <utility>
#include <vector>

namespace tessera {
namespace {

constexpr uint32_t expectedSizes[builtinTileCount] = {370, 372, 374, 376, 378, 380, 382, 384,
                                                      366, 372, 360, 384, 358, 356, 354, 352};

std::vector<uint32_t> histogram(const BuiltinTile& tile) {
    std::vector<uint32_t> counts(1024, 0);
    for (uint64_t i = 0; i < uint64_t{tile.width} * tile.height; ++i)
        if (tile.values[i] < counts.size()) ++counts[tile.values[i]];
    return counts;
}

// The histogram of the sequence q(0) .. q(n-1).
template <class Quantise>
std::vector<uint32_t> sequenceHistogram(uint64_t n, Quantise q) {
    std::vector<uint32_t> counts(1024, 0);
    for (uint64_t r = 0; r < n; ++r) ++counts[q(r)];
    return counts;
}

TEST(BuiltinTiles, CarriedBytesMatchTheCommittedData) {
    const std::span<const uint16_t> values = builtinTileValues();
    uint64_t total = 0;
    for (uint32_t key = 0; key < builtinTileCount; ++key) {
        EXPECT_EQ(builtinTiles[key].values, values.data() + total) << "tile " << key << " is not in key order";
        total += uint64_t{builtinTiles[key].width} * builtinTiles[key].height;
    }
    EXPECT_EQ(total, 2190716u);
    ASSERT_EQ(values.size(), total);
    const uLong sum = adler32(adler32(0L, Z_NULL, 0), reinterpret_cast<const Bytef*>(values.data()),
                              static_cast<uInt>(values.size_bytes()));
    EXPECT_EQ(sum, builtinTilesAdler32);
}

TEST(BuiltinTiles, EntriesHaveTheirKeysSizes) {
    for (uint32_t key = 0; key < builtinTileCount; ++key) {
        EXPECT_EQ(builtinTiles[key].width, expectedSizes[key]) << "tile " << key;
        EXPECT_EQ(builtinTiles[key].height, expectedSizes[key]) << "tile " << key;
        EXPECT_EQ(&builtinTile(key), &builtinTiles[key]);
    }
}

// Every value 0..1023 occurs, and the counts follow the quantisation of each half of the table exactly:
// flat for VITRA tiles, flat with half-weight ends for the others.
TEST(BuiltinTiles, HistogramsFollowTheirQuantisation) {
    for (uint32_t key = 0; key < builtinTileCount; ++key) {
        const BuiltinTile& tile = builtinTiles[key];
        const uint64_t n = uint64_t{tile.width} * tile.height;
        const uint16_t largest = *std::max_element(tile.values, tile.values + n);
        ASSERT_LE(largest, 1023) << "tile " << key;
        const std::vector<uint32_t> counts = histogram(tile);
        EXPECT_EQ(std::count(counts.begin(), counts.end(), 0u), 0) << "tile " << key << " misses a value";
        if (key >= 8) {
            EXPECT_EQ(counts, sequenceHistogram(n, [n](uint64_t r) { return r * 1024 / n; })) << "tile " << key;
        } else {
            // floor(r * 1023 / (n - 1) + 0.5): the ends 0 and 1023 take half a step each.
            EXPECT_EQ(counts, sequenceHistogram(n, [n](uint64_t r) {
                          return (2 * r * 1023 + (n - 1)) / (2 * (n - 1));
                      })) << "tile " << key;
            const double step = static_cast<double>(n) / 1023.0;
            EXPECT_NEAR(counts[0], step / 2, 3.0) << "tile " << key;
            EXPECT_NEAR(counts[1023], step / 2, 3.0) << "tile " << key;
        }
    }
}

TEST(BuiltinTiles, ZerosAreAtLeast21PixelsApartAcrossEdges) {
    for (uint32_t key = 0; key < builtinTileCount; ++key) {
        const BuiltinTile& tile = builtinTiles[key];
        std::vector<uint32_t> zeros;
        for (uint32_t i = 0; i < tile.width * tile.height; ++i)
            if (tile.values[i] == 0) zeros.push_back(i);
        int64_t closest = std::numeric_limits<int64_t>::max();
        for (size_t a = 0; a < zeros.size(); ++a) {
            for (size_t b = a + 1; b < zeros.size(); ++b) {
                const int64_t ax = zeros[a] % tile.width, ay = zeros[a] / tile.width;
                const int64_t bx = zeros[b] % tile.width, by = zeros[b] / tile.width;
                const int64_t dx = std::min<int64_t>(std::abs(ax - bx), tile.width - std::abs(ax - bx));
                const int64_t dy = std::min<int64_t>(std::abs(ay - by), tile.height - std::abs(ay - by));
                closest = std::min(closest, dx * dx + dy * dy);
            }
        }
        EXPECT_GE(closest, 21 * 21) << "tile " << key;
    }
}

TEST(BuiltinTiles, LowValuesHaveNoNeighbourAmongThemAcrossEdges) {
    for (uint32_t key = 0; key < builtinTileCount; ++key) {
        const BuiltinTile& tile = builtinTiles[key];
        const uint32_t w = tile.width, h = tile.height;
        uint32_t pairs = 0;
        for (uint32_t y = 0; y < h; ++y) {
            for (uint32_t x = 0; x < w; ++x) {
                if (tile.values[y * w + x] > 102) continue;
                // Right and the three below: each 8-neighbour pair once, wrapping at the edges.
                const uint32_t steps[4][2] = {{1, 0}, {w - 1, 1}, {0, 1}, {1, 1}};
                for (const auto& s : steps)
                    if (tile.values[((y + s[1]) % h) * w + (x + s[0]) % w] <= 102) ++pairs;
            }
        }
        EXPECT_EQ(pairs, 0u) << "tile " << key;
    }
}

// The field blurred along rows and then columns by a box of 2 * radius + 1 pixels, wrapping at the edges.
std::vector<double> boxBlurred(const std::vector<double>& field, uint32_t size, uint32_t radius) {
    std::vector<double> across(field.size()), down(field.size());
    const double scale = 1.0 / (2 * radius + 1);
    for (uint32_t y = 0; y < size; ++y) {
        double sum = 0.0;
        for (uint32_t d = size - radius; d < size + radius + 1; ++d) sum += field[y * size + d % size];
        for (uint32_t x = 0; x < size; ++x) {
            across[y * size + x] = sum * scale;
            sum += field[y * size + (x + radius + 1) % size] - field[y * size + (x + size - radius) % size];
        }
    }
    for (uint32_t x = 0; x < size; ++x) {
        double sum = 0.0;
        for (uint32_t d = size - radius; d < size + radius + 1; ++d) sum += across[(d % size) * size + x];
        for (uint32_t y = 0; y < size; ++y) {
            down[y * size + x] = sum * scale;
            sum += across[((y + radius + 1) % size) * size + x] - across[((y + size - radius) % size) * size + x];
        }
    }
    return down;
}

// What the eye sees of a dispersed screen is its coverage averaged over some pixels. Blurred twice by a
// 9 x 9 box on the repeated tile, the patterns "value < t" keep an RMS of about 2.8 thousandths in
// tiles tuned for the eye; void-and-cluster alone leaves about 4.6, white noise about 30.
TEST(BuiltinTiles, PatternsAreSmoothAtTheScaleTheEyeSees) {
    for (uint32_t key = 0; key < builtinTileCount; ++key) {
        const BuiltinTile& tile = builtinTiles[key];
        const uint32_t size = tile.width, n = size * size;
        double sum = 0.0;
        int patterns = 0;
        for (uint16_t t = 64; t < 1024; t += 128, ++patterns) {
            std::vector<double> pattern(n);
            const double mean = static_cast<double>(std::count_if(tile.values, tile.values + n,
                                                                   [t](uint16_t v) { return v < t; })) / n;
            for (uint32_t i = 0; i < n; ++i) pattern[i] = (tile.values[i] < t ? 1.0 : 0.0) - mean;
            const std::vector<double> blurred = boxBlurred(boxBlurred(pattern, size, 4), size, 4);
            double energy = 0.0;
            for (double v : blurred) energy += v * v;
            sum += std::sqrt(energy / n);
        }
        EXPECT_LT(sum / patterns * 1000.0, 3.5) << "tile " << key;
    }
}

// Keys 1 and 9, and 7 and 11, share a size; unrelated screens agree at about one position in 1024.
TEST(BuiltinTiles, TilesOfEqualSizeAreUnrelated) {
    for (const auto& [a, b] : {std::pair{1u, 9u}, std::pair{7u, 11u}}) {
        const uint32_t n = builtinTiles[a].width * builtinTiles[a].height;
        uint32_t equal = 0;
        for (uint32_t i = 0; i < n; ++i) equal += builtinTiles[a].values[i] == builtinTiles[b].values[i];
        EXPECT_LT(equal, n / 256) << "tiles " << a << " and " << b;
    }
}

}  // namespace
}  // namespace tessera
