// Small readers shared by the screenset's text formats: label search over a bounded buffer and the
// C library's atoi/atof readings, without locale and without signed overflow.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "frame/platform.h"
#include "settings/settings_reader.h"

namespace tessera {

// First occurrence of `label` in [begin, end), or null. Zero bytes inside the range are searched
// past, so a label after a compressed block is still found.
inline const char *findLabel(const char *begin, const char *end, std::string_view label) {
    if (!begin || begin >= end) return nullptr;
    const std::string_view text(begin, static_cast<size_t>(end - begin));
    const size_t at = text.find(label);
    return at == std::string_view::npos ? nullptr : begin + at;
}

// atoi: leading blanks, a sign, digits; 0 when no number stands there. Saturates at the 32-bit
// limits. `text` must be zero-terminated somewhere after it.
inline int32_t readIntAt(const char *text) {
    int32_t value = 0;
    return scanInt(text, &value) ? value : 0;
}

// atof, with a decimal point whatever the host's locale; 0.0 when no number stands there.
inline double readDoubleAt(const char *text) {
    char *end = nullptr;
    const double value = platform::parseDouble(text, &end);
    return end == text ? 0.0 : value;
}

// A labelled integer: found and read, or not found.
struct LabelledInt {
    bool found;
    int32_t value;
};

inline LabelledInt findInt(const char *begin, const char *end, std::string_view label) {
    const char *at = findLabel(begin, end, label);
    if (!at) return {false, 0};
    return {true, readIntAt(at + label.size())};
}

} // namespace tessera
