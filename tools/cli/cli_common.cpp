// Shared plumbing of the subcommands.
#include "cli_common.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "result_names.h"
#include "tessera.h"

namespace tessera::cli {

// Supplies the subcommands with library start-up and shutdown, file reading, number text, and
// strict reading of option values. Failures leave as exceptions: CliError when the work fails,
// UsageError when an option value is refused. The parsers check the complete text and return only
// values that passed, so callers need no second check. chooseWord builds its refusal from
// nearestWord, which uses editDistance, and from wordList.
void failWithResult(const std::string &what, int32_t code) { throw CliError(what + ": " + describeResult(code)); }

// An empty name starts the library without a start-up file. If this constructor throws, the
// destructor does not run, so the failing path has to shut the library down itself.
LibrarySession::LibrarySession(const std::string &startupFile) {
    const int32_t result = TesseraStartup(startupFile.empty() ? nullptr : startupFile.c_str(), nullptr);
    // A start-up that fails after installing its context leaves the library started; shut it down so
    // that nothing of it survives the command.
    if (result != TesseraOk) {
        TesseraShutdown();
        failWithResult(
            startupFile.empty() ? std::string("starting the library") : "start-up file '" + startupFile + "'", result);
    }
    started_ = true;
}

LibrarySession::~LibrarySession() {
    if (started_) TesseraShutdown();
}

std::string readWholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw CliError("cannot open '" + path + "': " + std::strerror(errno));
    std::ostringstream bytes;
    // An empty file inserts no characters, which sets the fail state of `bytes` but not of `in`;
    // the result is then an empty string, not an error.
    bytes << in.rdbuf();
    if (in.bad()) throw CliError("cannot read '" + path + "'");
    return bytes.str();
}

// A missing path or one that cannot be examined counts as no directory; nothing is thrown.
bool isDirectory(const std::string &path) {
    std::error_code ignored;
    return std::filesystem::is_directory(path, ignored);
}

// to_chars ignores the locale, so the decimal mark is a point: 2.5 with 3 decimals gives "2.500".
// The text has to fit in the 64 characters.
std::string formatFixed(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

std::string hex32(uint32_t value) {
    char text[16] = "0x";
    char *end = std::to_chars(text + 2, text + sizeof text, value, 16).ptr;
    // to_chars writes neither prefix nor leading zeros, so the gap to 8 digits is filled here: 255
    // gives "ff", 2 digits, and becomes 0x000000ff. A 32-bit value has at most 8 digits, so the
    // subtraction cannot wrap.
    const size_t digits = static_cast<size_t>(end - (text + 2));
    return "0x" + std::string(8 - digits, '0') + std::string(text + 2, end);
}

namespace {

[[noreturn]] void refuseNumber(const std::string &option, const std::string &text, const std::string &range) {
    throw UsageError(option + " " + (text.empty() ? "''" : text) + ": " + range);
}

template <typename T> std::string rangeText(T min, T max) {
    return "give a whole number from " + std::to_string(min) + " to " + std::to_string(max);
}

} // namespace

uint64_t parseUnsigned(const std::string &option, const std::string &text, uint64_t min, uint64_t max) {
    uint64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // from_chars rejects a minus sign for an unsigned type, so this test must come before the
    // general one for "-5" to get its own message. A lone "-" gets the general one.
    if (!text.empty() && text[0] == '-' && text.size() > 1)
        refuseNumber(option, text, "cannot be negative; " + rangeText(min, max));
    // `stop` short of the end catches trailing text such as "12x", and `error` catches overflow
    // and text that does not start with a digit.
    if (error != std::errc() || stop != end || text.empty() || value < min || value > max)
        refuseNumber(option, text, rangeText(min, max));
    return value;
}

int64_t parseSigned(const std::string &option, const std::string &text, int64_t min, int64_t max) {
    int64_t value = 0;
    const char *end = text.data() + text.size();
    const auto [stop, error] = std::from_chars(text.data(), end, value);
    // A leading minus is read here, but from_chars takes no plus sign, so "+5" is refused.
    if (error != std::errc() || stop != end || text.empty() || value < min || value > max)
        refuseNumber(option, text, rangeText(min, max));
    return value;
}

std::vector<std::string> splitList(const std::string &option, const std::string &text) {
    std::vector<std::string> items;
    size_t from = 0;
    for (;;) {
        const size_t comma = text.find(',', from);
        // After a trailing comma `from` equals the text's length, where substr still gives an
        // empty item, so "0,1," is refused just like "0,,1". An empty text is refused too, so a
        // returned list has at least one item.
        const std::string item = text.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (item.empty()) throw UsageError(option + " " + text + ": an empty item in the list");
        items.push_back(item);
        if (comma == std::string::npos) return items;
        from = comma + 1;
    }
}

namespace {

// Edits (insertions, deletions, substitutions, swaps of neighbours) that turn a into b.
size_t editDistance(const std::string &a, const std::string &b) {
    // d[i][j] is the number of edits from the first i letters of a to the first j letters of b;
    // row and column 0 stand for the empty beginnings.
    std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1, 0));
    for (size_t i = 0; i <= a.size(); ++i)
        d[i][0] = i;
    for (size_t j = 0; j <= b.size(); ++j)
        d[0][j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
            // Counts two swapped neighbours as one edit: "chekc" to "check" ends with d[3][3] + 1
            // = 1, where substitutions alone would cost 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
        }
    }
    return d[a.size()][b.size()];
}

} // namespace

std::string nearestWord(const std::string &word, const std::vector<std::string> &candidates) {
    // The unique word that begins with at least three letters of the mistyped one is what was meant.
    const size_t letters = word.size() - std::min(word.find_first_not_of('-'), word.size());
    if (letters >= 3) {
        std::vector<std::string> beginning;
        for (const std::string &candidate : candidates)
            if (candidate.compare(0, word.size(), word) == 0) beginning.push_back(candidate);
        // Several candidates with this beginning settle nothing, so the choice falls to the edit
        // distance.
        if (beginning.size() == 1) return beginning.front();
    }
    std::string best;
    size_t bestDistance = SIZE_MAX;
    for (const std::string &candidate : candidates) {
        const size_t distance = editDistance(word, candidate);
        // On equal distances the earlier candidate stays.
        if (distance < bestDistance) {
            bestDistance = distance;
            best = candidate;
        }
    }
    // About one edit in three letters still reads as the same word.
    const size_t allowed = std::max<size_t>(1, std::min(word.size(), best.size()) / 3);
    return bestDistance <= allowed ? best : std::string();
}

size_t chooseWord(const std::string &option, const std::string &text, const std::vector<std::string> &words) {
    // Only an exact match is accepted; a near one is merely suggested. The index follows the order
    // of `words`, so reordering the list changes what callers receive.
    for (size_t i = 0; i < words.size(); ++i)
        if (text == words[i]) return i;
    const std::string nearest = nearestWord(text, words);
    throw UsageError(option + " " + (text.empty() ? "''" : text) + ": " +
                     (nearest.empty() ? std::string() : "did you mean '" + nearest + "'? ") + "choose " +
                     wordList(words));
}

std::string wordList(const std::vector<std::string> &words, const std::string &last) {
    std::string text;
    for (size_t i = 0; i < words.size(); ++i) {
        // The last word is joined without a comma, so two words give "a or b"; a single word gets
        // no joining text.
        if (i > 0) text += i + 1 == words.size() ? " " + last + " " : ", ";
        text += words[i];
    }
    return text;
}

} // namespace tessera::cli
