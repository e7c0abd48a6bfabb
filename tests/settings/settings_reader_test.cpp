// The settings reader: its three passes, value and array rules, result codes and trace texts.
#include <algorithm>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "frame/context.h"
#include "settings/settings_reader.h"
#include "support/library_fixture.h"

namespace tessera {
namespace {

using testing::StartedLibrary;

// Records every handler call as one line of text.
struct Recorder {
    // Items in order of delivery, joined without line breaks, so a single string comparison checks
    // order, kinds and values.
    std::string log;
    int32_t failOnKey = 0; // code to return for the key "fail"
};

// Puts the kind in front of the value, so that an integer and a float of equal value stay distinct
// in the log. Floats use "%.6g", which prints 1500.0 as "1500". An empty array leaves just its
// kind word.
std::string describe(const SettingValue &v) {
    char buffer[64];
    std::string out;
    switch (v.kind) {
    case SettingKind::Int: return "int " + std::to_string(v.intValue);
    case SettingKind::Float: std::snprintf(buffer, sizeof buffer, "float %.6g", v.floatValue); return buffer;
    case SettingKind::String: return std::string("string <") + v.stringValue + ">";
    case SettingKind::Bool: return v.boolValue ? "bool true" : "bool false";
    case SettingKind::IntArray:
        out = "ints";
        for (int i = 0; i < v.count; ++i) out += " " + std::to_string(v.ints[i]);
        return out;
    case SettingKind::FloatArray:
        out = "floats";
        for (int i = 0; i < v.count; ++i) {
            std::snprintf(buffer, sizeof buffer, " %.6g", v.floats[i]);
            out += buffer;
        }
        return out;
    case SettingKind::StringArray:
        out = "strings";
        for (int i = 0; i < v.count; ++i) out += std::string(" <") + v.strings[i] + ">";
        return out;
    }
    return "?";
}

// Handler passed to the parser, which calls it in three forms: a null key marks the end of the
// text, a null value marks a table header, and both together are a key with its value. A nonzero
// return stops the parse.
int32_t record(void *r, const char *key, const SettingValue *value) {
    auto &rec = *static_cast<Recorder *>(r);
    if (!key) {
        rec.log += "end";
        return 0;
    }
    if (!value) {
        rec.log += "[" + std::string(key) + "];";
        return 0;
    }
    // Checked before the item is logged, so a refused item does not appear. A failOnKey of 0 turns
    // this off and "fail" is then an ordinary key.
    if (rec.failOnKey && std::strcmp(key, "fail") == 0) return rec.failOnKey;
    rec.log += "'" + std::string(key) + "'=" + describe(*value) + ";";
    return 0;
}

// One input text with the code and the log it must produce.
struct ParseCase {
    const char *text;
    int32_t code;
    const char *log; // the items delivered, whatever the code
};

class ParseTable : public ::testing::TestWithParam<ParseCase> {};

TEST_P(ParseTable, DeliversItemsAndCode) {
    const ParseCase &c = GetParam();
    // The parser takes a writable buffer, so the literal is copied first.
    std::string text = c.text;
    Recorder rec;
    EXPECT_EQ(parseSettingsText(text.data(), record, &rec), c.code) << c.text;
    EXPECT_EQ(rec.log, c.log) << c.text;
}

// A decimal point decides between float and int: 1.5e3 is the float 1500, while 1e3 is read as an
// integer that stops at the "e" and gives 1. In the same way 12abc gives 12. Integers out of range
// stop at the 32-bit limits. One float makes the whole array floats, but strings and numbers do
// not mix. A byte order mark is not skipped and becomes part of the first key.
INSTANTIATE_TEST_SUITE_P(
    Lines, ParseTable,
    ::testing::Values(
        ParseCase{"", 0, "end"},
        ParseCase{"  # only a comment\n\n   \n", 0, "end"},
        ParseCase{"a = 5\nb = 'x y'\nc = true\n", 0, "'a'=int 5;'b'=string <x y>;'c'=bool true;end"},
        ParseCase{"a = 'x#y'\n", 7, ""},          // the comment eats the closing quote
        ParseCase{"a = [1,\n 2]\n", 0, "'a'=ints 1 2;end"}, // an array continues over lines
        ParseCase{"a = 12abc\n", 0, "'a'=int 12;end"},
        ParseCase{"a = 1.5e3\n", 0, "'a'=float 1500;end"},
        ParseCase{"a = 1e3\n", 0, "'a'=int 1;end"},
        ParseCase{"a = True\n", 7, ""},
        ParseCase{"a = []\n", 0, "'a'=ints;end"},
        ParseCase{"a = [1,]\n", 7, ""},
        ParseCase{"a = [1.5,]\n", 7, ""},
        ParseCase{"a = [1.5, 2]\n", 0, "'a'=floats 1.5 2;end"},
        ParseCase{"a = ['x', \"y\"]\n", 0, "'a'=strings <x> <y>;end"},
        ParseCase{"a = ['x', 2]\n", 7, ""},
        ParseCase{"a = ['x',]\n", 7, ""},
        ParseCase{"[t.u]\n", 7, ""},
        ParseCase{"[[t]]\n", 7, ""},
        ParseCase{"[  ]\n", 7, ""},
        ParseCase{"[ t ] trailing words\nk=1\n", 0, "[t];'k'=int 1;end"},
        ParseCase{"[t\n", 7, ""},
        ParseCase{"my key = 1\n", 0, "'my key'=int 1;end"},
        ParseCase{"a = true  ", 7, ""},      // last line keeps its blanks: not exactly true
        ParseCase{"a = true  \n", 0, "'a'=bool true;end"},
        ParseCase{"novalue\n", 7, ""},
        ParseCase{"a =\n", 7, ""},
        ParseCase{"a = 'open\n", 7, ""},
        ParseCase{"a = [1, 2\n", 7, ""}, // the open bracket joins everything into one line without "]"
        ParseCase{"x = ]\ny = 1\n[\nz = 2\n", 7, ""},
        ParseCase{"\xEF\xBB\xBFk = 1\n", 0, "'\xEF\xBB\xBFk'=int 1;end"},
        ParseCase{"a = 99999999999\nb = -99999999999\n", 0, "'a'=int 2147483647;'b'=int -2147483648;end"},
        ParseCase{"a = 1\r\n\r\nb = 2\r\n", 0, "'a'=int 1;'b'=int 2;end"},
        ParseCase{"a = 1\nfail = 2\nb = 3\n", 0, "'a'=int 1;'fail'=int 2;'b'=int 3;end"}));

// An array holds at most 100 elements, for numbers and strings alike.
TEST(SettingsReader, ArrayLimitsAndEmptyFloatBrackets) {
    // Takes the text by value, so each run parses its own copy and can leave the caller's string
    // unchanged.
    auto run = [](std::string text, std::string *log = nullptr) {
        Recorder rec;
        const int32_t code = parseSettingsText(text.data(), record, &rec);
        if (log) *log = rec.log;
        return code;
    };
    std::string hundred = "a = [";
    for (int i = 0; i < 100; ++i) hundred += std::to_string(i) + (i < 99 ? "," : "]");
    EXPECT_EQ(run(hundred + "\n"), 0);
    std::string more = hundred;
    // Turns the closing bracket into a comma, so that appending "100]" makes 101 elements out of
    // the accepted 100.
    more.back() = ',';
    EXPECT_EQ(run(more + "100]\n"), 7);
    std::string strings = "a = [";
    for (int i = 0; i < 101; ++i) strings += std::string("'s'") + (i < 100 ? "," : "]");
    EXPECT_EQ(run(strings + "\n"), 7);
    std::string log;
    // Brackets holding nothing but blanks count as an empty integer array.
    EXPECT_EQ(run("a = [   ]\n", &log), 0);
    EXPECT_EQ(log, "'a'=ints;end");
}

// The handler's code comes back unchanged. The log shows that neither the key after the refused
// one nor the end call was delivered.
TEST(SettingsReader, HandlerCodeStopsTheParse) {
    std::string text = "a = 1\nfail = 2\nb = 3\n";
    Recorder rec;
    rec.failOnKey = 9;
    EXPECT_EQ(parseSettingsText(text.data(), record, &rec), 9);
    EXPECT_EQ(rec.log, "'a'=int 1;");
}

TEST(SettingsReader, StrayClosingBracketJoinsLinesUntilDepthReturns) {
    // "]" takes the depth to -1: the following line ends are blanks until "[" brings it back to 0,
    // so everything up to there is one key/value line.
    std::string text = "x = 'a]'\ny = 1\nz = '['\nw = 2\n";
    Recorder rec;
    EXPECT_EQ(parseSettingsText(text.data(), record, &rec), 0);
    // The joined line begins with key x, and its string ends at the first closing quote. The y and
    // z parts are trailing text and are dropped, although both looked like settings of their own.
    // The brackets count even inside quotes.
    EXPECT_EQ(rec.log, "'x'=string <a]>;'w'=int 2;end");
}

TEST(SettingsReader, ZeroByteEndsTheText) {
    // Explicit lengths, because building a string from a plain literal would stop at the zero
    // byte: six characters before it, then the zero byte and six more.
    std::string text("a = 1\n", 6);
    text += std::string("\0b = 2\n", 7);
    Recorder rec;
    EXPECT_EQ(parseSettingsText(text.data(), record, &rec), 0);
    EXPECT_EQ(rec.log, "'a'=int 1;end");
}

// In a locale with a decimal comma, the C library's own conversion would stop at the point and
// read 2.5 as 2.
TEST(SettingsReader, NumbersIgnoreTheHostLocale) {
    const char *previous = std::setlocale(LC_NUMERIC, nullptr);
    // Copied at once, since a later setlocale call may overwrite the text behind the returned
    // pointer.
    const std::string saved = previous ? previous : "C";
    // A failed setlocale changes nothing, so there is no locale to restore before the skip.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8") && !std::setlocale(LC_NUMERIC, "fr_FR.UTF-8")) {
        GTEST_SKIP() << "no decimal-comma locale installed";
    }
    std::string text = "a = 2.5\nb = [0.25, 1.5]\n";
    std::vector<double> seen;
    // Captures nothing so that it converts to a plain function pointer; the vector travels through
    // the user pointer instead. It gathers single floats and array elements into one list.
    auto keep = [](void *r, const char *key, const SettingValue *v) -> int32_t {
        auto &out = *static_cast<std::vector<double> *>(r);
        if (key && v && v->kind == SettingKind::Float) out.push_back(v->floatValue);
        if (key && v && v->kind == SettingKind::FloatArray) out.insert(out.end(), v->floats, v->floats + v->count);
        return 0;
    };
    const int32_t code = parseSettingsText(text.data(), keep, &seen);
    // Restored before the checks, so that messages and later tests run under the original locale.
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_EQ(code, 0);
    EXPECT_EQ(seen, (std::vector<double>{2.5, 0.25, 1.5}));
}

// The line is held without its newline, and the trace is the complete text expected for it.
struct TraceCase {
    std::string line;
    std::string trace;
};

// Texts longer than the reader's trace buffer: a long string and a float array of the widest values.
TraceCase longStringTrace() {
    const std::string value(9000, 'v');
    return {"k = '" + value + "'", "Found TOML Key-Value (string)'k' = " + value + "\n"};
}
// Builds the expected text next to the input. The numbers run from 1.5e200 to 1.5e299, and "%lf"
// writes them out in full, 201 to 300 digits before the point, which makes roughly 25,000
// characters in all.
TraceCase wideFloatsTrace() {
    std::string line = "k = [";
    std::string trace = "Found TOML Key-Value (floatarray)'k' = [ ";
    // The longest value takes 300 digits, a point, six decimals, a blank and the final zero byte,
    // 309 characters.
    char value[400];
    for (int i = 0; i < 100; ++i) {
        const std::string number = "1.5e" + std::to_string(200 + i);
        line += (i ? ", " : "") + number;
        // Formats the value that strtod yields, so the digits match what a double really holds and
        // not the decimal text.
        std::snprintf(value, sizeof value, "%lf ", std::strtod(number.c_str(), nullptr));
        trace += value;
    }
    // Each value already ends in a blank, hence two blanks before the closing bracket.
    return {line + "]", trace + " ]\n"};
}

// The texts are compared exactly, blanks included. Number arrays have a blank after the opening
// bracket and string arrays do not.
TEST(SettingsReader, TypedTraceTexts) {
    const TraceCase cases[] = {
        {"k = 7", "Found TOML Key-Value (int)'k' = 7\n"},
        {"k = 0.5", "Found TOML Key-Value (float)'k' = 0.500000\n"},
        {"k = 'v'", "Found TOML Key-Value (string)'k' = v\n"},
        {"k = false", "Found TOML Key-Value (bool)'k' = false\n"},
        {"k = [1, 2]", "Found TOML Key-Value (intarray)'k' = [ 1 2  ]\n"},
        {"k = [1.5]", "Found TOML Key-Value (floatarray)'k' = [ 1.500000  ]\n"},
        {"k = ['a','b']", "Found TOML Key-Value (stringarray)'k' = [a b  ]\n"},
        {"[tab]", "Found TOML table name [tab]\n"},
        longStringTrace(),
        wideFloatsTrace(),
    };
    for (const TraceCase &c : cases) {
        StartedLibrary lib("debugFilename = '@trace'\ndebug = 'parse'\n");
        ASSERT_EQ(lib.startResult(), 0);
        // Start-up may have written to the trace already, so the text up to here is cut off and
        // just this parse is compared.
        const std::string before = lib.traceText();
        std::string text = c.line + "\n";
        Recorder rec;
        parseSettingsText(text.data(), record, &rec);
        EXPECT_EQ(lib.traceText().substr(before.size()), c.trace) << c.line.substr(0, 40);
    }
}

// FileAccess whose behaviour each test sets.
struct FakeFiles {
    // The state is static because FileAccess holds plain function pointers, whose open and size
    // calls receive a file name and nothing else. It outlasts a test, so every field has to be set
    // before use.
    static inline uint64_t reportedSize = 0;
    static inline bool openFails = false;
    static inline uint64_t deliver = 0;
    static inline std::string content;
    // The handle is merely a non-null address: read takes its data from the static content, and
    // close has nothing to free.
    static void *open(const char *) { return openFails ? nullptr : &content; }
    static uint64_t read(void *, void *buffer, uint64_t count) {
        // Copies what fits but reports `deliver`, like a file that changed under the reader.
        const uint64_t n = std::min<uint64_t>({count, deliver, content.size()});
        std::memcpy(buffer, content.data(), static_cast<size_t>(n));
        return deliver;
    }
    static void close(void *) {}
    static uint64_t size(const char *) { return reportedSize; }
};

// The codes follow the steps of reading a file: its size, the open, then the count read.
TEST(SettingsReader, FileFailuresGiveTheirCodes) {
    const FileAccess fake{FakeFiles::open, FakeFiles::read, FakeFiles::close, FakeFiles::size};
    ASSERT_EQ(TesseraStartup(nullptr, &fake), 0);
    Recorder rec;
    FakeFiles::content = "a = 1\n";
    // Size 0 gives 3 and a failed open gives 4. A read that reports 5 of 6 bytes, or 6 where the
    // size said 5, gives 5: the count must match exactly, in both directions. In the last row size
    // and count are both 6, and the file parses.
    struct Case {
        uint64_t size;
        bool openFails;
        uint64_t deliver;
        int32_t code;
    } cases[] = {{0, false, 0, 3}, {6, true, 6, 4}, {6, false, 5, 5}, {5, false, 6, 5}, {6, false, 6, 0}};
    for (const Case &c : cases) {
        FakeFiles::reportedSize = c.size;
        FakeFiles::openFails = c.openFails;
        FakeFiles::deliver = c.deliver;
        // The user pointer comes before the handler here, the reverse of parseSettingsText. The
        // file name has no effect, because the fake ignores it.
        EXPECT_EQ(readSettingsFile("any", &rec, record), c.code) << c.size << " " << c.deliver;
    }
    // This test starts the library itself, without StartedLibrary, and so must shut it down too.
    EXPECT_EQ(TesseraShutdown(), 0);
}

// Leading blanks and a plus sign are skipped, and reading stops at the first character that does
// not fit. 2147483648 is one too large and becomes INT32_MAX, while -2147483648 is read exactly.
// The result is false when there are no digits, as with "-" or an exponent alone.
TEST(SettingsReader, ScanIntSaturatesAndReadsLikeTheCConversion) {
    int32_t v = 0;
    EXPECT_TRUE(scanInt("  +42xyz", &v));
    EXPECT_EQ(v, 42);
    EXPECT_TRUE(scanInt("-2147483648", &v));
    EXPECT_EQ(v, INT32_MIN);
    EXPECT_TRUE(scanInt("2147483648", &v));
    EXPECT_EQ(v, INT32_MAX);
    EXPECT_FALSE(scanInt("-", &v));
    EXPECT_FALSE(scanInt("x1", &v));
    double d = 0;
    EXPECT_TRUE(scanDouble(" .25!", &d));
    EXPECT_EQ(d, 0.25);
    EXPECT_FALSE(scanDouble("e5", &d));
}

} // namespace
} // namespace tessera

namespace tessera {
namespace {

// Covers the writing side: the trace must print 0.500000 and not 0,500000.
TEST(SettingsReader, TraceWritesADecimalPointUnderAnyLocale) {
    const std::string saved = std::setlocale(LC_NUMERIC, nullptr);
    // Tries the locale and puts the old one back, so the library starts under the saved locale.
    // The comma locale is switched on afterwards, as when a host changes it while the library is
    // running.
    if (!std::setlocale(LC_NUMERIC, "de_DE.UTF-8")) GTEST_SKIP() << "no decimal-comma locale installed";
    std::setlocale(LC_NUMERIC, saved.c_str());
    testing::StartedLibrary lib("debugFilename = '@trace'\ndebug = 'parse'\n");
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    std::string text = "k = 0.5\n";
    // The handler accepts every item and uses no user pointer, because the trace is the one thing
    // examined.
    parseSettingsText(text.data(), [](void *, const char *, const SettingValue *) -> int32_t { return 0; }, nullptr);
    std::setlocale(LC_NUMERIC, saved.c_str());
    EXPECT_NE(lib.traceText().find("(float)'k' = 0.500000\n"), std::string::npos) << lib.traceText();
}

} // namespace
} // namespace tessera
