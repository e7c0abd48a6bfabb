// The drop-level decision. Every comparison and every operation is single precision exactly as
// written; the build forbids contraction into fused multiply-adds, which would move band edges. The
// vector form decides several pairs at once with the same operations lane by lane.
#include "engines/level_decision.h"

#include <algorithm>

#include "engines/vector_lanes.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// Limits to 0..1; a NaN becomes 0 so that it can never index outside the drop table.
double unitRange(float value) {
    if (!(value >= 0.0f)) return 0.0;
    if (value > 1.0f) return 1.0;
    return value;
}

// levelFor of N pairs at once, for a channel without a drop table. The bands are walked from the top
// down as in levelFor, skipping those that hold no lane's input; a lane keeps the first level that
// fires for it, and otherwise the level below the lowest band holding its input.
template <int N>
[[gnu::always_inline]] inline void decideLanes(const ChannelEntry &channel, const float *fIn, const float *gIn,
                                               uint8_t *levels) {
    using Floats = typename Lanes<N>::Floats;
    using Ints = typename Lanes<N>::Ints;
    const ThresholdPart &part = channel.threshold;
    const int32_t maxDrops = channel.maxDrops;
    const float proportion = part.screenProportion;
    Floats f, g;
    std::memcpy(&f, fIn, sizeof f);
    std::memcpy(&g, gIn, sizeof g);

    const Ints lowered = (f + kLevelEpsilon > 1.0f) & (g + kLevelEpsilon > 1.0f);
    g = reinterpret_cast<Floats>((lowered & reinterpret_cast<Ints>(g - kLevelEpsilon)) |
                                 (~lowered & reinterpret_cast<Ints>(g)));
    Ints decided = g > proportion;
    Ints level = decided & maxDrops;
    Ints below = Ints{};
    for (int32_t k = maxDrops; k >= 1; --k) {
        const float low = part.dropLevelLow[k];
        const float high = part.dropLevelHigh[k];
        const Ints inside = (low <= f) & (f <= high) & ~decided;
        if (!anyLane(inside)) continue;
        const Floats t = (f - low) / (high - low) * proportion;
        const Ints fires = inside & (t > g);
        level |= fires & k;
        decided |= fires;
        const Ints stays = inside & ~fires;
        below = (stays & (k - 1)) | (~stays & below);
    }
    level = (decided & level) | (~decided & below);
    for (int i = 0; i < N; ++i)
        levels[i] = static_cast<uint8_t>(level[i]);
}

// Whole groups of N pairs in lanes; the last group is padded with zeros and cut when written.
template <int N>
[[gnu::always_inline]] inline void decideAll(const ChannelEntry &channel, const float *f, const float *g,
                                             uint8_t *levels, size_t n) {
    size_t i = 0;
    for (; i + N <= n; i += N)
        decideLanes<N>(channel, f + i, g + i, levels + i);
    if (i == n) return;
    float fRest[N] = {};
    float gRest[N] = {};
    uint8_t rest[N];
    std::copy(f + i, f + n, fRest);
    std::copy(g + i, g + n, gRest);
    decideLanes<N>(channel, fRest, gRest, rest);
    std::copy(rest, rest + (n - i), levels + i);
}

void decideAllBaseline(const ChannelEntry &channel, const float *f, const float *g, uint8_t *levels, size_t n) {
    decideAll<4>(channel, f, g, levels, n);
}

TESSERA_AVX2 void decideAllAvx2(const ChannelEntry &channel, const float *f, const float *g, uint8_t *levels,
                                size_t n) {
    decideAll<8>(channel, f, g, levels, n);
}

} // namespace

uint8_t levelFor(const ChannelEntry &channel, float f, float g) {
    const ThresholdPart &part = channel.threshold;
    if (part.dropTable) {
        const auto row = static_cast<uint32_t>(unitRange(f) * 1023.0 + 0.5);
        const auto column = static_cast<uint32_t>(unitRange(g) * 1023.0 + 0.5);
        return part.dropTable[row * 1024u + column];
    }

    const int32_t maxDrops = channel.maxDrops;
    const float proportion = part.screenProportion;
    // A full input still reaches its band's level at the largest threshold.
    if (f + kLevelEpsilon > 1.0f && g + kLevelEpsilon > 1.0f) g = g - kLevelEpsilon;
    if (g > proportion) return static_cast<uint8_t>(maxDrops);

    int32_t result = 0;
    for (int32_t k = maxDrops; k >= 1; --k) {
        const float low = part.dropLevelLow[k];
        const float high = part.dropLevelHigh[k];
        if (low <= f && f <= high) {
            const float t = (f - low) / (high - low) * proportion;
            if (t > g) return static_cast<uint8_t>(k);
            result = k - 1;
        }
    }
    return static_cast<uint8_t>(result);
}

} // namespace tessera

namespace tessera {

const float *thresholdFractions() {
    static const struct Fractions {
        float g[1024];
        Fractions() {
            for (uint32_t j = 0; j < 1024; ++j)
                g[j] = static_cast<float>(j / 1023.0);
        }
    } fractions;
    return fractions.g;
}

void levelsFor(const ChannelEntry &channel, const float *f, const float *g, uint8_t *levels, size_t n) {
    if (channel.threshold.dropTable) {
        for (size_t i = 0; i < n; ++i)
            levels[i] = levelFor(channel, f[i], g[i]);
    } else if (avx2Lanes()) {
        decideAllAvx2(channel, f, g, levels, n);
    } else {
        decideAllBaseline(channel, f, g, levels, n);
    }
}

} // namespace tessera
