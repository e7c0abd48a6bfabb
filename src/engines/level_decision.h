// The drop-level decision of threshold screens: one pure function shared by the general kernel and
// the level tables, so that both give the same level for the same calibrated input and threshold.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessera {

struct ChannelEntry;

// Tolerance of the level decision and of the binary-channel test, in single precision.
inline constexpr float kLevelEpsilon = 2e-7f;

// The level for calibrated input f and threshold fraction g (both fractions of 1): the channel's drop
// table when it has one, otherwise its level bands and screen proportion.
uint8_t levelFor(const ChannelEntry &channel, float f, float g);

// The threshold fraction g of each tile value j from 0 to 1023: j / 1023 in double precision, rounded
// to single.
const float *thresholdFractions();

// levelFor of n pairs (f[i], g[i]) into levels[i], several pairs at a time in vector lanes.
void levelsFor(const ChannelEntry &channel, const float *f, const float *g, uint8_t *levels, size_t n);

} // namespace tessera
