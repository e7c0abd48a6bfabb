// A small reader of the settings syntax of config.txt and start-up files: "[table]" headers and
// "key = value" lines with typed values, "#" comments, arrays that continue over line ends. It keeps
// line numbers so that the command line can point at the line a problem comes from. The library's
// own reader decides whether a file loads; this one only describes files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tessera::cli {

enum class ValueKind { None, Int, Float, String, Bool, IntArray, FloatArray, StringArray };

struct ConfigItem {
    int line = 0;         // line number (from 1) where the item starts
    bool isTable = false; // a "[name]" header
    std::string name;     // key or table name
    ValueKind kind = ValueKind::None;
    std::string text;                  // the value text as written (string values: without quotes)
    std::vector<std::string> elements; // array elements as written (strings without quotes)
    int64_t intValue = 0;
    double floatValue = 0.0;
    bool boolValue = false;
};

struct ConfigText {
    std::vector<ConfigItem> items;
    // The first line that the syntax refuses, and why; reading stops there.
    std::optional<int> badLine;
    std::string badLineText;
    std::string badReason;
};

ConfigText parseConfigText(const std::string &text);

// Leading decimal integer as the C library's "%d" reads it (blanks, sign, digits); nullopt without one.
std::optional<int64_t> leadingInteger(const std::string &text);

} // namespace tessera::cli
