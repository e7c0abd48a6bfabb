// The drop-level decision. Every comparison and every operation is single precision exactly as
// written; the build forbids contraction into fused multiply-adds, which would move band edges.
#include "engines/level_decision.h"

#include "screenset/screenset.h"

namespace tessera {

namespace {

// Limits to 0..1; a NaN becomes 0 so that it can never index outside the drop table.
double unitRange(float value) {
    if (!(value >= 0.0f)) return 0.0;
    if (value > 1.0f) return 1.0;
    return value;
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
