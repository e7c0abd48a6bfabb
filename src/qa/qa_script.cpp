// QA script lines: cleaning, classification, setting lines and the fields of a test line.
#include "qa/qa_script.h"

#include <array>
#include <charconv>
#include <climits>
#include <cstring>
#include <optional>

namespace tessera {

namespace {

// Sizes the number array and caps the fields after the two texts; the highest index read below is
// 13, so the cap must stay above that.
constexpr size_t kIntegerFields = 14;

bool isBlankOrTab(char c) { return c == ' ' || c == '\t'; }

std::string_view trimBlanks(std::string_view text) {
    while (!text.empty() && isBlankOrTab(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrTab(text.back()))
        text.remove_suffix(1);
    return text;
}

// A whole field as one decimal integer, blanks around it allowed.
std::optional<int64_t> parseIntegerField(std::string_view field) {
    field = trimBlanks(field);
    // std::from_chars takes a minus sign but no plus, so one plus is removed by hand.
    if (!field.empty() && field.front() == '+') field.remove_prefix(1);
    if (field.empty() || field.front() == '+') return std::nullopt;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // Both checks are needed: the error covers text with no digits and values beyond 64 bits,
    // while the end position catches trailing characters, as in "12x", where the conversion stops
    // at the x.
    if (error != std::errc() || end != field.data() + field.size()) return std::nullopt;
    return value;
}

// The leading decimal integer of a setting value: optional sign, then digits; 0 when there is
// none. Values beyond 32 bits saturate.
int32_t leadingInteger(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int64_t magnitude = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        magnitude = magnitude * 10 + (c - '0');
        // Clamping after each digit keeps the next multiplication far from 64-bit overflow. The
        // cap is one above INT32_MAX so that the negative limit stays reachable: "99999999999"
        // ends as 2147483647, "-99999999999" as -2147483648.
        if (magnitude > int64_t{INT32_MAX} + 1) magnitude = int64_t{INT32_MAX} + 1;
    }
    const int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX) return INT32_MAX;
    return static_cast<int32_t>(value);
}

bool copyText(char (&destination)[kQaTextCapacity], std::string_view text) {
    // A text of exactly the capacity is refused too, since the terminating zero needs the last
    // byte; the destination is then left as it was.
    if (text.size() >= kQaTextCapacity) return false;
    std::memcpy(destination, text.data(), text.size());
    destination[text.size()] = '\0';
    return true;
}

} // namespace

// Trailing blanks survive and become part of the line's last value or text. A line of blanks alone
// comes out empty, which classifyQaLine ignores.
std::string cleanQaLine(std::string_view raw) {
    std::string line;
    line.reserve(raw.size());
    for (char c : raw) {
        if (c != '\r' && c != '\n') line.push_back(c);
    }
    size_t start = 0;
    while (start < line.size() && isBlankOrTab(line[start]))
        ++start;
    line.erase(0, start);
    return line;
}

QaLineKind classifyQaLine(std::string_view cleaned) {
    // Tested before the search for "=", so a commented-out setting such as "#verbose=2" has no
    // effect.
    if (cleaned.empty() || cleaned.front() == '#') return QaLineKind::Ignored;
    if (cleaned.find('=') != std::string_view::npos) return QaLineKind::Setting;
    return QaLineKind::Test;
}

bool applyQaSetting(std::string_view cleaned, QaContext &context) {
    const size_t equals = cleaned.find('=');
    // A line without "=" and a setting with an unknown word both return true and change nothing,
    // so the runner doesn't count them as failures.
    if (equals == std::string_view::npos) return true;
    std::string_view value = cleaned.substr(equals + 1);
    while (!value.empty() && value.front() == ' ')
        value.remove_prefix(1);

    // The words are searched in the whole line, in this order: the first one found decides.
    if (cleaned.find("verbose") != std::string_view::npos) {
        context.verbose = leadingInteger(value);
    } else if (cleaned.find("timingRepeat") != std::string_view::npos) {
        context.timingRepeat = leadingInteger(value);
    } else if (cleaned.find("startup") != std::string_view::npos) {
        // A name too long to hold is refused, never cut into the name of some other file.
        if (!copyText(context.startupFile, value)) {
            // Emptied so that later test lines don't go on using the name set by an earlier
            // setting.
            context.startupFile[0] = '\0';
            return false;
        }
    }
    return true;
}

bool parseQaTestLine(std::string_view cleaned, QaContext &context) {
    const size_t firstComma = cleaned.find(',');
    if (firstComma == std::string_view::npos) return false;
    const std::string_view expected = cleaned.substr(0, firstComma);
    std::string_view rest = cleaned.substr(firstComma + 1);
    const size_t secondComma = rest.find(',');
    // With no second comma the count is npos and the whole remainder is the screenset. Neither
    // text is trimmed, so blanks beside the commas belong to it.
    const std::string_view screenset = rest.substr(0, secondComma);
    if (expected.empty() || screenset.empty()) return false;
    if (expected.size() >= kQaTextCapacity || screenset.size() >= kQaTextCapacity) return false;

    std::array<int64_t, kIntegerFields> numbers{};
    size_t given = 0;
    if (secondComma != std::string_view::npos) {
        rest.remove_prefix(secondComma + 1);
        while (true) {
            if (given == kIntegerFields) return false;
            const size_t comma = rest.find(',');
            // An empty field gives no number, so a trailing comma or two commas in a row refuse
            // the line; defaults can't be requested by leaving a gap.
            const auto number = parseIntegerField(rest.substr(0, comma));
            if (!number) return false;
            numbers[given++] = *number;
            if (comma == std::string_view::npos) break;
            rest.remove_prefix(comma + 1);
        }
    }
    // Only fields missing from the end take their fallback: with two numbers given, indexes 0 and
    // 1 come from the line and the rest from the defaults.
    auto field = [&](size_t index, int64_t fallback) { return index < given ? numbers[index] : fallback; };

    const int64_t pattern = field(2, 3);
    // Checked here because the value is narrowed to 32 bits below, and because every refusal must
    // come before the first write to the context.
    if (pattern < INT32_MIN || pattern > INT32_MAX) return false;
    const uint64_t width = static_cast<uint64_t>(field(0, 5100));
    const uint64_t bitsPerPixel = static_cast<uint64_t>(field(3, 8));
    // Checkerboard and frame need two visible values; the other patterns ignore them.
    const int64_t valueDefault = (pattern == 1 || pattern == 4) ? (bitsPerPixel == 8 ? 100 : 10000) : 0;

    // The results can be ignored: both lengths were checked against the capacity above.
    copyText(context.expected, expected);
    copyText(context.screenset, screenset);
    context.raster.size = sizeof(RasterDescriptor);
    context.raster.width = width;
    context.raster.height = static_cast<uint64_t>(field(1, 6100));
    context.raster.bitsPerPixel = bitsPerPixel;
    // Field 6 is extra bytes added to each packed row: width 5100 at 16 bits with 4 extra gives
    // 10200 + 4 = 10204.
    context.raster.stride = width * bitsPerPixel / 8 + static_cast<uint64_t>(field(6, 0));
    context.pattern = static_cast<int32_t>(pattern);
    context.value1 = static_cast<uint16_t>(field(4, valueDefault));
    context.value2 = static_cast<uint16_t>(field(5, valueDefault));
    context.options.size = sizeof(ScreenOptions);
    context.options.channel = static_cast<uint64_t>(field(7, 0));
    context.options.originX = static_cast<uint64_t>(field(8, 0));
    context.options.originY = static_cast<uint64_t>(field(9, 0));
    context.options.nozzleOffset = field(10, 0);
    context.options.nozzleAlign = 0;
    context.options.nozzlesInXDim = 0;
    // Both zero, the default, makes the runner screen the raster directly; a nonzero value in
    // either selects the scaling call.
    context.outputWidth = field(12, 0);
    context.outputHeight = field(13, 0);
    return true;
}

QaExpectation classifyExpected(std::string_view expected) {
    QaExpectation result;
    // The order of the searches decides: "0x" anywhere in the text makes it a checksum, even after
    // a ":" or "*".
    if (const size_t hex = expected.find("0x"); hex != std::string_view::npos) {
        // The prefix is skipped because std::from_chars does not accept it in base 16. Characters
        // after the digits are ignored.
        const char *begin = expected.data() + hex + 2;
        const char *end = expected.data() + expected.size();
        uint32_t value = 0;
        const auto parsed = std::from_chars(begin, end, value, 16);
        if (parsed.ec != std::errc()) return result;
        result.kind = QaTestKind::Checksum;
        result.checksum = value;
        return result;
    }
    if (expected.find(':') != std::string_view::npos) {
        // The text itself isn't parsed: the runner compares the whole field with the error text of
        // the run, for example "0:tsCreateTestRaster".
        result.kind = QaTestKind::Error;
        return result;
    }
    if (const size_t star = expected.find('*'); star != std::string_view::npos) {
        result.kind = QaTestKind::Timing;
        // This is a view into the caller's text, not a copy, so that text must stay alive and
        // unchanged while the expectation is in use.
        result.secondScreenset = expected.substr(star + 1);
        std::string_view limit = expected.substr(0, star);
        while (!limit.empty() && isBlankOrTab(limit.front()))
            limit.remove_prefix(1);
        if (!limit.empty() && limit.front() == '+') limit.remove_prefix(1);
        // The limit is only printed beside the measured ratio; without a number it shows as 0.
        double value = 0.0;
        // Parsing stops at the first character that can't continue the number, so "1.5 *dir" gives
        // 1.5.
        const auto parsed = std::from_chars(limit.data(), limit.data() + limit.size(), value);
        result.perfLimit = parsed.ec == std::errc() ? value : 0.0;
        return result;
    }
    // Still Invalid here, which the runner fails without starting the library.
    return result;
}

} // namespace tessera
