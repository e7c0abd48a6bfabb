// The settings reader: three in-place passes (comments, lines, items) and the value rules.
#include "settings/settings_reader.h"

#include <cctype>
#include <cstdarg>
#include <climits>
#include <cstring>

#include "frame/context.h"
#include "frame/platform.h"
#include "frame/result.h"
#include "frame/trace.h"
#include "frame/whole_file.h"

namespace tessera {

namespace {

// Each pass rewrites the buffer without changing its length, so positions stay valid from one pass
// to the next. parseSettingsText runs them in a fixed order: comments go first, so that brackets
// in a comment are not counted, then lines are cut into zero-terminated pieces, then each piece
// goes to handleTableHeader or handleKeyValue. Those cut the piece further by writing terminators
// into it, and typeValue picks the kind from the value's spelling. Keys and strings handed to the
// handler therefore point into the caller's buffer. Arrays of numbers are copied into the
// SettingValue.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

// Stops at the terminating zero, which is no blank, so it cannot run past the end of a
// zero-terminated text.
const char *skipBlanks(const char *p) {
    while (isBlank(*p)) ++p;
    return p;
}

// Pass 1: a "#" and the rest of its line become blanks, wherever the "#" stands.
void blankComments(char *text, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (text[i] != '#') continue;
        while (i < length && !isLineEnd(text[i])) text[i++] = ' ';
    }
}

// Pass 2: line ends at bracket depth 0 end a line; inside brackets they are blanks.
void splitLines(char *text, size_t length) {
    // Brackets are counted wherever they stand, so an array may span lines: "a = [1,\n2]" stays
    // one item and reaches typeValue as "[1, 2]".
    long depth = 0;
    for (size_t i = 0; i < length; ++i) {
        const char c = text[i];
        if (c == '[') {
            ++depth;
        } else if (c == ']') {
            --depth;
        } else if (isLineEnd(c)) {
            if (depth != 0) {
                text[i] = ' ';
                continue;
            }
            text[i] = '\0';
            // Cuts the blanks before the line end, among them those left by a blanked comment.
            // typeValue compares whole words, so "on = true  # note" followed by a line end has to
            // arrive as exactly "true". The stop at a zero keeps the walk from going back into the
            // line before.
            for (size_t j = i; j > 0 && text[j - 1] != '\0' && isBlank(text[j - 1]); --j) text[j - 1] = '\0';
            while (i + 1 < length && isLineEnd(text[i + 1])) text[++i] = ' ';
        }
    }
}

// Assembles a typed key/value text in a fixed buffer so that it reaches the stream in one write. A text
// longer than the buffer goes out in several writes, which another thread's line may then split.
class TraceText {
public:
    TraceText() { text_[0] = '\0'; }
    // A copy would write the same pending text a second time from its own destructor.
    TraceText(const TraceText &) = delete;
    TraceText &operator=(const TraceText &) = delete;
    ~TraceText() { flush(); }

    void add(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        // When the text does not fit, what was collected so far is sent first and the same
        // arguments are formatted again into the empty buffer. This keeps the order of the output.
        if (!append(format, args)) {
            flush();
            if (!append(format, args)) traceArgs(TraceParse, format, args); // longer than the whole buffer
        }
        va_end(args);
    }

private:
    // Formats into the free part of the buffer; false, with the buffer as it was, when it does not fit.
    bool append(const char *format, va_list args) {
        va_list copy;
        // Formatting uses up a va_list. The copy leaves the caller's list intact for the second
        // attempt and for traceArgs.
        va_copy(copy, args);
        const int n = platform::formatToBufferArgs(text_ + used_, sizeof text_ - used_, format, copy);
        va_end(copy);
        // The comparison is strict because the terminating zero needs a byte too: with 10 bytes
        // free, 9 characters fit and 10 do not. A negative n is a formatting error and counts as
        // not fitting.
        if (n >= 0 && static_cast<size_t>(n) < sizeof text_ - used_) {
            used_ += static_cast<size_t>(n);
            return true;
        }
        // A failed attempt may have left a cut-off piece behind; ending the text at used_ again
        // drops it.
        text_[used_] = '\0';
        return false;
    }
    void flush() {
        // The text goes through "%s" because values from the file may hold percent signs, which
        // must not be read as conversions.
        if (used_ > 0) trace(TraceParse, "%s", text_);
        used_ = 0;
        text_[0] = '\0';
    }

    // Between calls used_ stays below the buffer size and text_[used_] is zero, so text_ can be
    // printed at any time.
    char text_[4096];
    size_t used_ = 0;
};

// Passphrase parts and salt of encrypted data files: their lines name the key but never show the value.
bool isSecretKey(const char *key) {
    static constexpr const char *kSecretKeys[] = {"calibrationKeyWord", "thresholdKeyWord", "passphraseSuffix",
                                                  "cipherSalt"};
    for (const char *secret : kSecretKeys) {
        // The whole key has to match, including upper and lower case. A key missing from the list
        // is traced with its value.
        if (std::strcmp(secret, key) == 0) return true;
    }
    return false;
}

const char *kindName(SettingKind kind) {
    switch (kind) {
    case SettingKind::Int: return "int";
    case SettingKind::Float: return "float";
    case SettingKind::String: return "string";
    case SettingKind::Bool: return "bool";
    case SettingKind::IntArray: return "intarray";
    case SettingKind::FloatArray: return "floatarray";
    case SettingKind::StringArray: return "stringarray";
    }
    return "";
}

void traceValue(const char *key, const SettingValue &v) {
    // Leaves early so that no text is built when parse tracing is off.
    if (!traceEnabled(TraceParse)) return;
    if (isSecretKey(key)) {
        trace(TraceParse, "Found TOML Key-Value (%s)'%s' = <hidden>\n", kindName(v.kind), key);
        return;
    }
    TraceText t;
    t.add("Found TOML Key-Value ");
    switch (v.kind) {
    case SettingKind::Int: t.add("(int)'%s' = %d\n", key, v.intValue); break;
    case SettingKind::Float: t.add("(float)'%s' = %lf\n", key, v.floatValue); break;
    case SettingKind::String: t.add("(string)'%s' = %s\n", key, v.stringValue); break;
    case SettingKind::Bool: t.add("(bool)'%s' = %s\n", key, v.boolValue ? "true" : "false"); break;
    case SettingKind::IntArray:
        t.add("(intarray)'%s' = [ ", key);
        for (int i = 0; i < v.count; ++i) t.add("%d ", v.ints[i]);
        t.add(" ]\n");
        break;
    case SettingKind::FloatArray:
        t.add("(floatarray)'%s' = [ ", key);
        for (int i = 0; i < v.count; ++i) t.add("%lf ", v.floats[i]);
        t.add(" ]\n");
        break;
    case SettingKind::StringArray:
        t.add("(stringarray)'%s' = [", key);
        for (int i = 0; i < v.count; ++i) t.add("%s ", v.strings[i]);
        t.add(" ]\n");
        break;
    }
}

int32_t parseStringArray(char *p, SettingValue &v) {
    v.kind = SettingKind::StringArray;
    v.count = 0;
    ++p; // past "["
    for (;;) {
        p = const_cast<char *>(skipBlanks(p));
        const char quote = *p;
        // An element must start here, so a comma directly before "]" is refused.
        if (quote != '\'' && quote != '"') return TesseraErrBadSetting;
        // The search is for the same quote that opened the string, so "it's" in double quotes is
        // one element.
        char *close = std::strchr(p + 1, quote);
        if (!close) return TesseraErrBadSetting;
        // Checked before the write: element 100 goes to index 99 and a further one is refused.
        if (v.count == kMaxSettingArray) return TesseraErrBadSetting;
        *close = '\0';
        v.strings[v.count++] = p + 1;
        p = const_cast<char *>(skipBlanks(close + 1));
        if (*p == ']') return TesseraOk;
        if (*p != ',') return TesseraErrBadSetting;
        ++p;
    }
}

// Reads one number after each comma and ignores what stands between the number and the next comma.
// In "[1, 2]" it scans at "1, 2]", moves past the comma, scans "2]", finds no further comma and
// ends with count 2. The caller sets the kind.
template <typename T, typename Scan>
int32_t parseNumberArray(const char *p, T *out, int32_t &count, bool allowEmpty, Scan scan) {
    count = 0;
    p = skipBlanks(p + 1);
    if (allowEmpty && *p == ']') return TesseraOk;
    for (;;) {
        const char *start = skipBlanks(p);
        if (count == kMaxSettingArray) return TesseraErrBadSetting;
        if (!scan(start, &out[count])) return TesseraErrBadSetting;
        ++count;
        const char *comma = std::strchr(start, ',');
        // The last number must still have a "]" after it.
        if (!comma) return std::strchr(start, ']') ? TesseraOk : TesseraErrBadSetting;
        p = comma + 1;
    }
}

// The order of the tests decides the kind. Quotes are looked for before dots, since a list such as
// ['a.bin'] holds both. One dot anywhere makes the whole array a float array. An empty value
// passes every test and fails in scanInt, so it is a bad setting.
int32_t typeValue(char *text, SettingValue &v) {
    const char first = text[0];
    if (first == '\'' || first == '"') {
        char *close = std::strchr(text + 1, first);
        if (!close) return TesseraErrBadSetting;
        *close = '\0';
        v.kind = SettingKind::String;
        v.stringValue = text + 1;
        return TesseraOk;
    }
    if (first == '[') {
        if (!std::strchr(text, ']')) return TesseraErrBadSetting;
        if (std::strpbrk(text, "'\"")) return parseStringArray(text, v);
        if (std::strchr(text, '.')) {
            v.kind = SettingKind::FloatArray;
            // The lambdas are needed because a function passed as an argument loses its default
            // parameters, and the scan is called with two.
            return parseNumberArray(text, v.floats, v.count, false,
                                    [](const char *s, double *d) { return scanDouble(s, d); });
        }
        // "[]" has neither quote nor dot, so an empty array lands here; this is why empty is
        // allowed for integers alone.
        v.kind = SettingKind::IntArray;
        return parseNumberArray(text, v.ints, v.count, true,
                                [](const char *s, int32_t *i) { return scanInt(s, i); });
    }
    if (std::strcmp(text, "true") == 0 || std::strcmp(text, "false") == 0) {
        v.kind = SettingKind::Bool;
        v.boolValue = text[0] == 't';
        return TesseraOk;
    }
    if (std::strchr(text, '.')) {
        v.kind = SettingKind::Float;
        return scanDouble(text, &v.floatValue) ? TesseraOk : TesseraErrBadSetting;
    }
    v.kind = SettingKind::Int;
    return scanInt(text, &v.intValue) ? TesseraOk : TesseraErrBadSetting;
}

int32_t handleTableHeader(char *line, SettingsHandler handler, void *record) {
    char *close = std::strchr(line, ']');
    if (!close) return TesseraErrBadSetting;
    char *name = line + 1;
    while (name < close && isBlank(*name)) ++name;
    char *end = close;
    while (end > name && isBlank(end[-1])) --end;
    *end = '\0';
    // The search for "]" stops at the first one, so "[[x]]" gives the name "[x", which the "["
    // refuses. Dotted names and empty ones are refused as well.
    if (*name == '\0' || std::strpbrk(name, "[.")) return TesseraErrBadSetting;
    trace(TraceParse, "Found TOML table name [%s]\n", name);
    return handler(record, name, nullptr);
}

int32_t handleKeyValue(char *line, SettingsHandler handler, void *record) {
    char *equals = std::strchr(line, '=');
    if (!equals) return TesseraErrBadSetting;
    char *keyEnd = equals;
    while (keyEnd > line && isBlank(keyEnd[-1])) --keyEnd;
    *keyEnd = '\0';
    char *valueText = const_cast<char *>(skipBlanks(equals + 1));
    // Zeroed, so the fields that do not belong to the kind hold no leftovers.
    SettingValue value{};
    TESSERA_TRY(typeValue(valueText, value));
    traceValue(line, value);
    return handler(record, line, &value);
}

} // namespace

bool scanInt(const char *text, int32_t *value, const char **end) {
    const char *p = skipBlanks(text);
    bool negative = false;
    // A sign must be followed directly by a digit: "-" and "+ 5" both give false and leave *value
    // untouched.
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    // Accumulate in 64 bits and saturate at the 32-bit limits.
    int64_t magnitude = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        // Stops growing once past 2147483648, so any number of digits stays far inside 64 bits.
        // That one extra value is let through so that "-2147483648" comes out exactly.
        if (magnitude <= static_cast<int64_t>(INT32_MAX) + 1) magnitude = magnitude * 10 + (*p - '0');
    }
    int64_t signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT32_MAX) signedValue = INT32_MAX;
    if (signedValue < INT32_MIN) signedValue = INT32_MIN;
    *value = static_cast<int32_t>(signedValue);
    if (end) *end = p;
    return true;
}

bool scanDouble(const char *text, double *value, const char **end) {
    char *stop = nullptr;
    const double d = platform::parseDouble(text, &stop);
    if (stop == text) return false;
    *value = d;
    if (end) *end = stop;
    return true;
}

int32_t parseSettingsText(char *text, SettingsHandler handler, void *record) {
    const size_t length = std::strlen(text);
    blankComments(text, length);
    splitLines(text, length);
    size_t pos = 0;
    while (pos < length) {
        if (text[pos] == '\0' || isBlank(text[pos])) {
            ++pos;
            continue;
        }
        char *line = text + pos;
        // The step over the line is taken before the line is handled. The handlers write zeros
        // into it, so a strlen afterwards would stop early and the rest of the line would be read
        // as a new item.
        pos += std::strlen(line);
        TESSERA_TRY(line[0] == '[' ? handleTableHeader(line, handler, record) : handleKeyValue(line, handler, record));
    }
    return handler(record, nullptr, nullptr);
}

int32_t readSettingsFile(const char *path, void *record, SettingsHandler handler) {
    TracedPtr<uint8_t> buffer;
    size_t length = 0;
    TESSERA_TRY(readWholeFile(path, 1, TesseraErrNoSettingsFile, buffer, length));
    trace(TraceParse, "Parsing TOML file: '%s'\n", path);
    // The parser measures the text itself with strlen, so the buffer has to be zero-terminated;
    // length is not passed on.
    return parseSettingsText(reinterpret_cast<char *>(buffer.get()), handler, record);
}

} // namespace tessera
