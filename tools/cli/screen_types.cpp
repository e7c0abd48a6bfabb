// Engine names of the screen types.
#include "screen_types.h"

namespace tessera::cli {

// Looks the name up by using the number as the array index; anything outside 0 to 7 skips the
// table, so 9 gives "type 9".
std::string screenTypeName(int32_t screenType) {
    static const char *const names[] = {"not set", "HYBRA",    "VARIAN", "VITRA",
                                        "CORLA",   "QUANTIZE", "SORREL", "USERSET"};
    if (screenType >= 0 && screenType <= 7) return names[screenType];
    return "type " + std::to_string(screenType);
}

} // namespace tessera::cli
