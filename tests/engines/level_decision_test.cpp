// The drop-level decision: band tests from the top level down, the screen proportion, the full-input
// adjustment and the drop table that overrides everything.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <random>
#include <vector>

#include "engines/level_decision.h"
#include "engines/vector_lanes.h"
#include "screenset/screenset.h"

namespace tessera {
namespace {

// Checks levelFor, which turns an input f and a threshold g into a drop level, and levelsFor,
// which does the same for arrays of pairs. channelWith builds a bare ChannelEntry from a BandSet,
// so no library or screenset has to be started. Hand-computed cases fix the band rules first,
// followed by exact band edges and the drop table. The last test uses levelFor as its reference,
// so it shows only that the two forms agree and relies on the earlier tests for the values
// themselves.
struct BandSet {
    std::vector<std::pair<float, float>> bands; // levels 1..M
};

// The index shifts by one: bands[0] becomes level 1, and level 0 keeps what the empty initializer
// gives it. maxDrops is the number of bands, so the last band listed is the top level.
ChannelEntry channelWith(const BandSet &set, float proportion) {
    ChannelEntry c{};
    c.maxDrops = static_cast<int32_t>(set.bands.size());
    for (size_t k = 0; k < set.bands.size(); ++k) {
        c.threshold.dropLevelLow[k + 1] = set.bands[k].first;
        c.threshold.dropLevelHigh[k + 1] = set.bands[k].second;
    }
    c.threshold.screenProportion = proportion;
    return c;
}

const BandSet kTwoBands{{{0.0f, 0.5f}, {0.5f, 1.0f}}};
const BandSet kThreeBands{{{0.0f, 1.0f / 3}, {1.0f / 3, 2.0f / 3}, {2.0f / 3, 1.0f}}};
const BandSet kOverlapping{{{0.0f, 0.6f}, {0.4f, 1.0f}}};
// This set and the next differ only in the upper edge of the top band. f = 1.0 reaches t = 1 here,
// f = 0.99999 reaches it in kNearTop, which separates a full input from one that merely sits at
// the end of its band.
const BandSet kFullTop{{{0.0f, 0.5f}, {0.0f, 1.0f}}};
const BandSet kNearTop{{{0.0f, 0.5f}, {0.0f, 0.99999f}}};
const float kNaN = std::numeric_limits<float>::quiet_NaN();

struct Case {
    const char *what;
    const BandSet *bands;
    float proportion;
    float f;
    float g;
    int expected;
};

// A band that holds f without t > g leaves the level below it, unless a lower band also holds f
// and decides anew. In kOverlapping, f = 0.5 gives t = 0.1 / 0.6 = 0.167 in band 2 and 0.5 / 0.6 =
// 0.833 in band 1, so g = 0.1, 0.3 and 0.9 expect 2, 1 and 0.
const Case kCases[] = {
    {"proportion 0: any g above 0 gives the top level", &kThreeBands, 0.0f, 0.1f, 0.001f, 3},
    {"proportion 0: g = 0 reaches the bands", &kThreeBands, 0.0f, 0.5f, 0.0f, 1},
    {"proportion 0.5: g above it gives the top level", &kThreeBands, 0.5f, 0.01f, 0.51f, 3},
    {"proportion 0.5: g at it is decided by the bands", &kThreeBands, 0.5f, 0.5f, 0.5f, 1},
    {"f = 0.75 in band 2, g below 0.5", &kTwoBands, 1.0f, 0.75f, 0.49f, 2},
    {"f = 0.75: t = 0.5 is not greater than g = 0.5", &kTwoBands, 1.0f, 0.75f, 0.5f, 1},
    {"f = 0.75, g far up", &kTwoBands, 1.0f, 0.75f, 0.99f, 1},
    {"f = 0.5 lies in both bands: band 2 gives t = 0 and leaves 1 to band 1", &kTwoBands, 1.0f, 0.5f, 0.9f, 1},
    {"f = 0.5, band 1 t = 1 beats g", &kTwoBands, 1.0f, 0.5f, 0.0f, 1},
    {"full input at full threshold is lowered by epsilon", &kFullTop, 1.0f, 1.0f, 1.0f, 2},
    {"without the adjustment t = 1 does not exceed g = 1", &kNearTop, 1.0f, 0.99999f, 1.0f, 1},
    {"f above every band", &kTwoBands, 1.0f, 1.5f, 0.1f, 0},
    {"f below every band", &kTwoBands, 1.0f, -0.1f, 0.1f, 0},
    {"overlapping bands: the top band decides when t > g", &kOverlapping, 1.0f, 0.5f, 0.1f, 2},
    {"overlapping bands: the lower band is tested in turn", &kOverlapping, 1.0f, 0.5f, 0.3f, 1},
    {"overlapping bands: neither fires", &kOverlapping, 1.0f, 0.5f, 0.9f, 0},
    {"NaN input falls through to 0", &kTwoBands, 1.0f, kNaN, 0.1f, 0},
    {"NaN threshold: no comparison holds", &kTwoBands, 1.0f, 0.75f, kNaN, 1},
};

TEST(LevelFor, DecidesByBandsProportionAndEpsilon) {
    for (const Case &c : kCases) {
        const ChannelEntry channel = channelWith(*c.bands, c.proportion);
        EXPECT_EQ(levelFor(channel, c.f, c.g), c.expected) << c.what;
    }
}

// Band edges are compared exactly: t is computed in single precision and must exceed g strictly.
TEST(LevelFor, BandEdgesAreSinglePrecisionExact) {
    const float proportion = 0.7f;
    const ChannelEntry channel = channelWith(kThreeBands, proportion);
    // The same expressions as in kThreeBands, so these floats equal the edges of band 2 bit for
    // bit.
    const float low = 1.0f / 3, high = 2.0f / 3;
    // Leaving out 0 and 200 keeps f strictly inside band 2, where bands 1 and 3 have no say.
    for (int i = 1; i < 200; ++i) {
        const float f = low + (high - low) * static_cast<float>(i) / 200.0f;
        // This has to round exactly as levelFor does, so the order of the operations matters. At i
        // = 100, f is 0.5 and t about 0.35. t stays below the proportion, so g never takes the
        // shortcut to the top level.
        const float t = (f - low) / (high - low) * proportion;
        EXPECT_EQ(levelFor(channel, f, t), 1) << f;                       // t > g fails at t == g
        EXPECT_EQ(levelFor(channel, f, std::nextafter(t, 0.0f)), 2) << f; // and holds just below
    }
}

TEST(LevelFor, DropTableDecidesAlone) {
    std::vector<uint8_t> table(1024 * 1024);
    // Different factors for row and column expose swapped indices: cell (512, 256) holds 6912 %
    // 251 = 135, cell (256, 512) holds 8448 % 251 = 165.
    for (uint32_t r = 0; r < 1024; ++r) {
        for (uint32_t c = 0; c < 1024; ++c)
            table[r * 1024 + c] = static_cast<uint8_t>((r * 7 + c * 13) % 251);
    }
    // By the bands alone, proportion 0 would give level 2 for any g above 0. The table has to win
    // over that, even with values beyond maxDrops.
    ChannelEntry channel = channelWith(kTwoBands, 0.0f);
    channel.threshold.dropTable = table.data();
    auto at = [&](uint32_t r, uint32_t c) { return table[r * 1024 + c]; };
    struct TableCase {
        float f, g;
        uint32_t row, column;
    };
    // f picks the row and g the column: 0.5 lands on 512, values from 1.0 up on 1023, negative
    // values and NaN on 0.
    const TableCase cases[] = {
        {0.5f, 0.25f, 512, 256}, {1.2f, 0.0f, 1023, 0}, {-3.0f, 1.0f, 0, 1023}, {1.0f, 1.0f, 1023, 1023},
        {0.0f, 2.0f, 0, 1023},   {kNaN, 0.5f, 0, 512},  {0.5f, kNaN, 512, 0},
    };
    for (const TableCase &c : cases)
        EXPECT_EQ(levelFor(channel, c.f, c.g), at(c.row, c.column)) << c.f << " " << c.g;
}

// The vector form decides every pair as levelFor does, in the AVX2 and the baseline variant alike:
// band edges, epsilon-near full inputs, NaNs, empty and overlapping bands, and any count of pairs.
TEST(LevelFor, PairsInLanesMatchOneByOne) {
    std::mt19937 random(7);
    auto uniform = [&](float low, float high) { return std::uniform_real_distribution<float>(low, high)(random); };
    // The last set adds a band of zero width at 0.2 and a reversed one from 0.5 down to 0.4.
    const BandSet bandSets[] = {
        kTwoBands, kThreeBands, kOverlapping,
        kFullTop,  kNearTop,    BandSet{{{0.0f, 0.2f}, {0.2f, 0.2f}, {0.5f, 0.4f}, {0.1f, 0.9f}, {0.0f, 1.0f}}}};
    for (const BandSet &bands : bandSets) {
        for (float proportion : {0.0f, 0.5f, 0.93f, 1.0f, kNaN}) {
            const ChannelEntry channel = channelWith(bands, proportion);
            // Band edges and their neighbours, values around full input and threshold, and random ones.
            std::vector<float> special = {0.0f, -0.0f, 1.0f, 1.0f - 1e-7f, 1.0f - 3e-7f, 1.5f, -0.1f, kNaN};
            for (const auto &[low, high] : bands.bands) {
                for (float edge : {low, high}) {
                    special.insert(special.end(), {edge, std::nextafter(edge, 0.0f), std::nextafter(edge, 2.0f)});
                }
            }
            std::vector<float> f, g;
            // Every special value meets every other as f and as g, so two bands with 20 special
            // values give 400 pairs.
            for (float a : special) {
                for (float b : special) {
                    f.push_back(a);
                    g.push_back(b);
                }
            }
            for (int i = 0; i < 3000; ++i) {
                f.push_back(uniform(0.0f, 1.0f));
                g.push_back(i % 3 ? uniform(0.0f, 1.0f) : special[random() % special.size()]);
            }
            std::vector<uint8_t> expected(f.size());
            for (size_t i = 0; i < f.size(); ++i)
                expected[i] = levelFor(channel, f[i], g[i]);
            for (bool baseline : {false, true}) {
                // Lives until the end of this loop turn, so the baseline variant is not carried
                // over to the next channel.
                std::optional<BaselineLanes> forced;
                if (baseline) forced.emplace();
                // Counts that leave every remainder of a group of lanes, from offsets that are not aligned.
                for (size_t n : {f.size(), size_t{1}, size_t{3}, size_t{13}, size_t{64}}) {
                    for (size_t offset : {size_t{0}, size_t{5}}) {
                        // 0xEE is no level of these channels, which have at most five bands, so an
                        // entry left unwritten fails the comparison.
                        std::vector<uint8_t> levels(n, 0xEE);
                        levelsFor(channel, f.data() + offset, g.data() + offset, levels.data(),
                                  std::min(n, f.size() - offset));
                        for (size_t i = 0; i < std::min(n, f.size() - offset); ++i) {
                            ASSERT_EQ(levels[i], expected[offset + i])
                                << "baseline " << baseline << " proportion " << proportion << " f " << f[offset + i]
                                << " g " << g[offset + i];
                        }
                    }
                }
            }
        }
    }
}

} // namespace
} // namespace tessera
