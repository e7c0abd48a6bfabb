// Reader of the small key/value settings syntax shared by the start-up file and every screenset's
// config.txt. It types each value and hands every item, in file order, to the caller's handler.
#pragma once

#include <cstdint>

namespace tessera {

enum class SettingKind { Int, Float, String, Bool, IntArray, FloatArray, StringArray };

constexpr int kMaxSettingArray = 100;

// One typed value; strings point into the reader's buffer and live only during the handler call.
struct SettingValue {
    SettingKind kind;
    int32_t intValue;
    double floatValue;
    const char *stringValue;
    bool boolValue;
    int32_t count; // elements of the array kinds
    int32_t ints[kMaxSettingArray];
    double floats[kMaxSettingArray];
    const char *strings[kMaxSettingArray];
};

// Called for a key/value line (key, value), a table header (name, null) and the end of text (null, null).
using SettingsHandler = int32_t (*)(void *record, const char *key, const SettingValue *value);

// Reads the whole file through the library's file operations and parses it.
int32_t readSettingsFile(const char *path, void *record, SettingsHandler handler);

// Parses a zero-terminated, modifiable text in place.
int32_t parseSettingsText(char *text, SettingsHandler handler, void *record);

// The C conversions "%d" and "%lf" as the reader applies them: leading blanks skipped, one leading
// number read, the rest ignored. Integers saturate at the 32-bit limits instead of overflowing.
// Both return false when no number could be read.
bool scanInt(const char *text, int32_t *value, const char **end = nullptr);
bool scanDouble(const char *text, double *value, const char **end = nullptr);

} // namespace tessera
