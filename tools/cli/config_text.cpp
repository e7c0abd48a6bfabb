// Reader of the settings syntax, in the library's three passes: comments blanked, lines split at line
// ends outside brackets, then each line taken as a table header or a key/value line.
#include "config_text.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace tessera::cli {
namespace {

// Turns the text of a settings file into typed items that remember their line numbers.
// parseConfigText drives it: splitLines blanks comments and joins bracketed line ends, then each
// logical line becomes a table header, or a key whose value goes to typeValue and, for arrays, on
// to splitArray. A refusal travels back as a non-empty reason text, which ends the reading and is
// stored beside the items read before it. The number readers accept a leading number and ignore
// what follows it.
bool isBlank(char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; }

std::string trimmed(const std::string &text) {
    size_t begin = 0, end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.substr(begin, end - begin);
}

// std::from_chars takes neither leading blanks nor a "+", so both are stepped over first. Text
// after the number is ignored: " +1.5mm" gives 1.5. A number out of the range of double gives
// nullopt, like text without a number.
std::optional<double> leadingFloat(const std::string &text) {
    size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at < text.size() && text[at] == '+') ++at;
    double value = 0.0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + at) return std::nullopt;
    return value;
}

struct LogicalLine {
    int line;
    std::string text;
};

// Passes 1 and 2: comments become blanks; line ends outside brackets end a line, inside them a blank.
std::vector<LogicalLine> splitLines(const std::string &text) {
    std::vector<LogicalLine> lines;
    std::string current;
    // physical counts the line ends seen, startLine is the number the current logical line will
    // carry, and depth is the count of "[" less that of "]".
    int physical = 1, startLine = 1, depth = 0;
    bool inComment = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '\0') break; // a zero byte ends the text
        const bool lineEnd = c == '\n' || c == '\r';
        // A comment ends at the physical line end even inside brackets, so each line of a long
        // array can have its own.
        if (lineEnd) inComment = false;
        if (!lineEnd && (inComment || c == '#')) {
            inComment = true;
            // Comment characters are replaced before the bracket count below, so a bracket in a
            // comment does not change depth.
            current += ' ';
            continue;
        }
        if (c == '[') ++depth;
        if (c == ']') --depth;
        if (lineEnd) {
            // A CR LF pair counts once, at its LF, while a lone CR counts by itself. At depth 0
            // the pair still adds two entries, the second one empty, and parseConfigText skips it.
            if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) ++physical;
            if (depth == 0) {
                while (!current.empty() && isBlank(current.back()))
                    current.pop_back();
                lines.push_back({startLine, current});
                current.clear();
                startLine = physical;
            } else {
                // The blank keeps what stood on two lines apart once they are joined.
                current += ' ';
            }
            continue;
        }
        if (current.empty() || std::all_of(current.begin(), current.end(), isBlank)) {
            if (!isBlank(c)) startLine = physical;
        }
        current += c;
    }
    lines.push_back({startLine, current});
    return lines;
}

// Elements of an array value text "[a, b, ...]"; false when the syntax refuses it.
bool splitArray(const std::string &value, ConfigItem &item, std::string &reason) {
    const size_t close = value.rfind(']');
    if (close == std::string::npos) {
        reason = "an array without a closing \"]\"";
        return false;
    }
    const std::string inner = value.substr(1, close - 1);
    // One kind holds for the whole array: a quote anywhere makes it strings, otherwise a dot
    // anywhere makes it floats. "[1, 2.5]" is therefore a FloatArray and its "1" is read as a
    // float too.
    const bool strings = value.find_first_of("'\"") != std::string::npos;
    const bool floats = !strings && value.find('.') != std::string::npos;
    item.kind = strings ? ValueKind::StringArray : floats ? ValueKind::FloatArray : ValueKind::IntArray;
    // "[]" has neither quote nor dot, so it passes as an IntArray without elements. The refusal
    // below is met only when a quote or dot follows the closing bracket.
    if (trimmed(inner).empty()) {
        if (strings || floats) {
            reason = "an empty array";
            return false;
        }
        return true;
    }
    // Each round reads one element and then its separator. at never exceeds inner.size(), which
    // the substr calls rely on.
    size_t at = 0;
    for (;;) {
        while (at < inner.size() && isBlank(inner[at]))
            ++at;
        std::string element;
        if (strings) {
            // Reaching the end here means that a comma came last, so "['a',]" is refused. In
            // number arrays the empty element after such a comma fails the number check instead.
            if (at >= inner.size() || (inner[at] != '\'' && inner[at] != '"')) {
                reason = "a string array element without quotes";
                return false;
            }
            // The element runs to the next quote of the same sort, so commas and the other sort of
            // quote can stand inside it. There are no escapes.
            const size_t end = inner.find(inner[at], at + 1);
            if (end == std::string::npos) {
                reason = "a string without its closing quote";
                return false;
            }
            element = inner.substr(at + 1, end - at - 1);
            at = end + 1;
        } else {
            const size_t end = inner.find(',', at);
            element = trimmed(inner.substr(at, end == std::string::npos ? std::string::npos : end - at));
            // Only the start of the element must be a number, and the element is stored whole:
            // "12px" passes and stays "12px".
            const bool readable = floats ? leadingFloat(element).has_value() : leadingInteger(element).has_value();
            if (!readable) {
                reason = "an array element that is not a number";
                return false;
            }
            // Stops on the comma, not after it, so that the separator check below serves both
            // sorts of element.
            at = end == std::string::npos ? inner.size() : end;
        }
        item.elements.push_back(element);
        // Checked after the element is added: 100 elements pass and the 101st is refused.
        if (item.elements.size() > 100) {
            reason = "an array of more than 100 elements";
            return false;
        }
        while (at < inner.size() && isBlank(inner[at]))
            ++at;
        if (at >= inner.size()) return true;
        if (inner[at] != ',') {
            reason = "array elements not separated by \",\"";
            return false;
        }
        ++at;
    }
}

// Expects a value without blanks around it. Every false return sets reason, and parseConfigText
// relies on that, since it looks at reason and not at the returned flag. The order of the tests
// matters: quotes come first, so 'true' in quotes stays a string.
bool typeValue(const std::string &value, ConfigItem &item, std::string &reason) {
    item.text = value;
    if (value.empty()) {
        reason = "a key without a value";
        return false;
    }
    if (value[0] == '\'' || value[0] == '"') {
        const size_t end = value.find(value[0], 1);
        if (end == std::string::npos) {
            reason = "a string without its closing quote";
            return false;
        }
        item.kind = ValueKind::String;
        // The string ends at the first matching quote and the rest is dropped: for 'ab' end is 3,
        // and the 2 characters from position 1 are taken.
        item.text = value.substr(1, end - 1);
        return true;
    }
    if (value[0] == '[') return splitArray(value, item, reason);
    if (value == "true" || value == "false") {
        item.kind = ValueKind::Bool;
        item.boolValue = value == "true";
        return true;
    }
    // The dot must be looked for before the integer reading, which would take "2.5" as 2.
    if (value.find('.') != std::string::npos) {
        const auto number = leadingFloat(value);
        if (!number) {
            reason = "a value that is neither a string, an array, true, false nor a number";
            return false;
        }
        item.kind = ValueKind::Float;
        item.floatValue = *number;
        return true;
    }
    const auto number = leadingInteger(value);
    if (!number) {
        reason = "a value that is neither a string, an array, true, false nor a number";
        return false;
    }
    item.kind = ValueKind::Int;
    item.intValue = *number;
    return true;
}

} // namespace

// Works like leadingFloat: "+42px" gives 42. A number beyond the range of int64_t gives nullopt,
// not the nearest limit.
std::optional<int64_t> leadingInteger(const std::string &text) {
    size_t at = 0;
    while (at < text.size() && isBlank(text[at]))
        ++at;
    if (at < text.size() && text[at] == '+') ++at;
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (error != std::errc() || end == text.data() + at) return std::nullopt;
    return value;
}

// Stops at the first refused line, so items holds just what came before it, and badLine stays
// unset when the whole text was read.
ConfigText parseConfigText(const std::string &text) {
    ConfigText result;
    for (const LogicalLine &logical : splitLines(text)) {
        const std::string line = trimmed(logical.text);
        if (line.empty()) continue;
        ConfigItem item;
        item.line = logical.line;
        std::string reason;
        if (line[0] == '[') {
            const size_t close = line.find(']');
            // The name ends at the first "]". "[[a]]" thus gives the name "[a", which the test for
            // "[" below refuses as nested.
            const std::string name = close == std::string::npos ? "" : trimmed(line.substr(1, close - 1));
            if (close == std::string::npos)
                reason = "a table header without \"]\"";
            else if (name.empty() || name.find_first_of("[.") != std::string::npos)
                reason = "a table name that is empty, dotted or nested";
            item.isTable = true;
            item.name = name;
        } else {
            // The first "=" divides the line, so a value may contain more of them.
            const size_t equals = line.find('=');
            if (equals == std::string::npos) {
                reason = "a line without \"=\"";
            } else {
                std::string key = line.substr(0, equals);
                while (!key.empty() && isBlank(key.back()))
                    key.pop_back();
                item.name = key;
                size_t valueStart = equals + 1;
                while (valueStart < line.size() && isBlank(line[valueStart]))
                    ++valueStart;
                typeValue(line.substr(valueStart), item, reason);
            }
        }
        if (!reason.empty()) {
            // The number is that of the logical line's start, so a problem deep in a long array is
            // reported at the line where its key stands.
            result.badLine = logical.line;
            result.badLineText = line;
            result.badReason = reason;
            break;
        }
        result.items.push_back(std::move(item));
    }
    return result;
}

} // namespace tessera::cli
