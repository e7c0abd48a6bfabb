// The TOML writer: the fixed text form in which the installer rewrites a screenset's config.txt
// (keys sorted, plain entries before table sections, doubles with six decimals).
#include <charconv>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "package/toml_lexer.h"
#include "package/toml_time.h"
#include "package/toml_value.h"

namespace tessera::toml {
namespace {

// Keys with any other byte, and the empty key (which could not be read back bare), are quoted.
void writeKey(std::ostream &out, const std::string &key) {
    bool bare = !key.empty();
    // The unsigned type keeps bytes above 127 from turning negative.
    for (const unsigned char c : key)
        bare = bare && isBareKeyChar(c);
    if (bare) {
        out << key;
        return;
    }
    out << '"';
    for (const char c : key) {
        // Escaping these two keeps the closing quote the only unescaped one: a"b becomes "a\"b".
        if (c == '\\' || c == '"') out << '\\';
        out << c;
    }
    out << '"';
}

// The key as text, so that write() can join it into a dotted section path.
std::string writtenKey(const std::string &key) {
    std::ostringstream out;
    writeKey(out, key);
    return out.str();
}

// Line feeds become \n, so a string stays on one line. UTF-8 sequences pass unchanged, as none of
// their bytes equals an escaped character.
void writeString(std::ostream &out, const std::string &text) {
    out << '"';
    for (const char c : text) {
        switch (c) {
        case '\t': out << "\\t"; break;
        case '\n': out << "\\n"; break;
        case '\r': out << "\\r"; break;
        case '"': out << "\\\""; break;
        case '\'': out << "\\'"; break;
        case '\\': out << "\\\\"; break;
        default: out << c;
        }
    }
    out << '"';
}

// std::to_chars never consults the locale, unlike stream insertion and printf.
void writeInt(std::ostream &out, int64_t value) {
    // The longest 64-bit value takes 20 characters with its sign, so the conversion cannot run out
    // of room.
    char text[24];
    const auto result = std::to_chars(text, text + sizeof text, value);
    // to_chars writes no terminating zero, so the length comes from the end pointer.
    out.write(text, result.ptr - text);
}

void writeDouble(std::ostream &out, double value) {
    // Half of the last written decimal: anything smaller would round to zero anyway.
    if (std::fabs(value) < 0.0000005) {
        out << "0.000000"; // also for -0.0 and tiny negatives, which fixed notation signs
        return;
    }
    char text[400]; // the largest double has 309 integer digits
    // The six decimals also keep the type: 2.0 is written as 2.000000 and not as an integer.
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 6);
    out.write(text, result.ptr - text);
}

// Rounds toward negative infinity, where C++ division truncates toward zero: -1 by 86400 gives -1,
// not 0.
int64_t floorDivide(int64_t a, int64_t b) { return a / b - ((a % b != 0 && (a < 0) != (b < 0)) ? 1 : 0); }

// Times before 1970 need the floor division. Ticks of -1 give second -1, day -1 and second of day
// 86399, written as 1969-12-31T23:59:59Z. Fractions of a second are dropped.
void writeTime(std::ostream &out, Time time) {
    const int64_t seconds = floorDivide(time.ticks, kTicksPerSecond);
    const int64_t days = floorDivide(seconds, 86400);
    const int64_t secondOfDay = seconds - days * 86400;
    const CivilDate date = civilFromDays(days);
    // 64-bit ticks reach about 29,000 years either way, so the year has at most five digits and a
    // sign, and the text fits.
    char text[64];
    const int length =
        std::snprintf(text, sizeof text, "%04lld-%02d-%02dT%02d:%02d:%02dZ", static_cast<long long>(date.year),
                      date.month, date.day, static_cast<int>(secondOfDay / 3600),
                      static_cast<int>(secondOfDay / 60 % 60), static_cast<int>(secondOfDay % 60));
    out.write(text, length);
}

// Looks at the first element only and so relies on arrays of one type, as the reader builds them.
// An empty array does not count and is written as a plain [] entry.
bool isTableArray(const Value &value) {
    return value.is<Value::Array>() && !value.as<Value::Array>().empty() &&
           value.as<Value::Array>().front().is<Value::Table>();
}

// A negative indent writes nothing, so -1 needs no test at the callers.
void writeIndent(std::ostream &out, int indent) {
    for (int i = 0; i < indent; ++i)
        out << ' ';
}

// Declared early because the three inline writers call one another.
void writeInline(std::ostream &out, const Value &value);

// A table nested inside an array has no section header of its own and is written inline;
// written as a section it would break the array's brackets.
void writeInlineTable(std::ostream &out, const Value::Table &table) {
    out << '{';
    // Set after the first entry, so no comma trails; the reader refuses one in an inline table.
    const char *separator = "";
    for (const auto &[key, item] : table) {
        out << separator;
        writeKey(out, key);
        out << " = ";
        writeInline(out, item);
        separator = ", ";
    }
    out << '}';
}

void writeArray(std::ostream &out, const Value::Array &array) {
    out << '[';
    const char *separator = "";
    for (const Value &element : array) {
        out << separator;
        writeInline(out, element);
        separator = ", ";
    }
    out << ']';
}

// Keeps tables away from Value::write, which would give them section form. Nested arrays pass
// through write and come back to writeArray.
void writeInline(std::ostream &out, const Value &value) {
    if (value.is<Value::Table>())
        writeInlineTable(out, value.as<Value::Table>());
    else
        value.write(out, std::string(), -1);
}

} // namespace

void Value::write(std::ostream &out, const std::string &keyPrefix, int indent) const {
    switch (type()) {
    // An exception from a nested null leaves the text written so far in `out`.
    case ValueType::Null: throw TomlError("null type value is not a valid value");
    case ValueType::Bool: out << (as<bool>() ? "true" : "false"); return;
    case ValueType::Int: writeInt(out, as<int64_t>()); return;
    case ValueType::Double: writeDouble(out, as<double>()); return;
    case ValueType::String: writeString(out, as<std::string>()); return;
    case ValueType::Time: writeTime(out, as<Time>()); return;
    case ValueType::Array: writeArray(out, as<Array>()); return;
    case ValueType::Table: break;
    default: throw TomlError("writing unknown type");
    }

    const Table &table = as<Table>();
    // Plain entries go first because a key line belongs to the header above it: written after [a],
    // an entry of this table would be read back as part of a.
    for (const auto &[key, item] : table) {
        if (item.is<Table>() || isTableArray(item)) continue;
        writeIndent(out, indent);
        writeKey(out, key);
        out << " = ";
        item.write(out, std::string(), indent);
        out << '\n';
    }
    // -1 must stay -1, as adding two would start indenting at 1. From 0 the levels go 0, 2, 4.
    const int nested = indent < 0 ? -1 : indent + 2;
    for (const auto &[key, item] : table) {
        if (!item.is<Table>() && !isTableArray(item)) continue;
        // Each part is quoted on its own: key b.c under prefix a gives a."b.c", which reads back
        // as two parts.
        const std::string fullKey = keyPrefix.empty() ? writtenKey(key) : keyPrefix + "." + writtenKey(key);
        if (item.is<Table>()) {
            out << '\n';
            writeIndent(out, indent);
            // The full path is needed because the reader walks headers from the root. An empty
            // table gets its header too and so is not lost.
            out << '[' << fullKey << "]\n";
            item.write(out, fullKey, nested);
        } else {
            for (const Value &element : item.as<Array>()) {
                out << '\n';
                writeIndent(out, indent);
                // One header per element, so reading back appends one table each time, and the
                // sections nested in an element attach to it as the last one.
                out << "[[" << fullKey << "]]\n";
                element.write(out, fullKey, nested);
            }
        }
    }
}

} // namespace tessera::toml
