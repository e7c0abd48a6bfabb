// Screen type numbers as people read them.
#pragma once

#include <cstdint>
#include <string>

namespace tessera::cli {

// Engine name of a screen type number ("VITRA"); "not set" for 0.
std::string screenTypeName(int32_t screenType);
// True for the threshold screens (types 3, 4, 6, 7).
inline bool isThresholdScreen(int32_t t) { return t == 3 || t == 4 || t == 6 || t == 7; }
// True for the plane screens that read a plane bin file (types 1, 2).
inline bool isPlaneScreen(int32_t t) { return t == 1 || t == 2; }

} // namespace tessera::cli
