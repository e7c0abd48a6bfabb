// The TOML reader: the trees it builds, the first error with its line, and round trips through
// the writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>

#include "package/toml_reader.h"
#include "toml_test_values.h"

namespace tessera::packagetest {
namespace {

using toml::parse;

// TOML text is fed to parse() and the outcome compared with a whole expected tree or with the
// exact error message. Two tables of cases carry most of the grammar: each row here pairs a text
// with the tree that table(), array() and utcSeconds() build for it, and the name labels a
// failure. The tests after them cover streams, writing a tree and reading it back, input cut off
// at each length, deep nesting and the identity of quoted keys. A result holds either a valid
// value or an errorReason, and the tests rely on that split throughout.
struct ValidCase {
    const char *name;
    std::string text;
    Value expected;
};

// Some rows pin down rules that are easy to change by accident. After an opening triple double
// quote, blanks and one line end are dropped, but the indentation of the next line stays: the text
// for m gives "  one\ntwo", and three spaces before x give just "x". A backslash at a line end
// swallows the white space up to the next text, so c is "a b". Underscores between digits are
// ignored in fractions and exponents too: 1_0.2_5 is 10.25 and 2e-1_0 is 2e-10.
TEST(TomlReader, BuildsTreesFromValidText) {
    // Date-times are stored in UTC, so the offset is subtracted: 07:32 at -08:00 becomes 15:32,
    // and 00:32 at +05:30 becomes 19:02 of the day before. Fractions are rounded to microseconds:
    // .123456789 becomes .123457, which is 1234570 in steps of 100 ns, and 15:31:59.9999996
    // carries over to 15:32:00. A day past the end of the month is not refused but rolls on, so
    // 2021-02-30 is 2 March.
    const ValidCase cases[] = {
        {"empty input", "", table()},
        {"only comments and blank lines", "# one\n\n   # two\r\n\n", table()},
        {"byte-order mark skipped",
         "\xEF\xBB\xBF"
         "a = 1\n",
         table({{"a", 1}})},
        {"integers with signs and underscores", "a = 1\nb = -2\nc = +3\nd = 1_000\ne = -9223372036854775808",
         table({{"a", 1}, {"b", -2}, {"c", 3}, {"d", 1000}, {"e", INT64_MIN}})},
        {"floating point forms", "f = 1.5\ng = -0.5e2\nh = 5.\nj = 1E+3\nk = 1_0.2_5\nl = 2e-1_0",
         table({{"f", 1.5}, {"g", -50.0}, {"h", 5.0}, {"j", 1000.0}, {"k", 10.25}, {"l", 2e-10}})},
        {"booleans and trailing comments", "t = true # yes\nf = false\n", table({{"t", true}, {"f", false}})},
        {"basic string escapes", "s = \"q\\\"a\\'b\\\\n\\nr\\rt\\t\"", table({{"s", "q\"a'b\\n\nr\rt\t"}})},
        {"unicode escapes as UTF-8, code points 0 and above 10FFFF dropped",
         "u = \"\\u00e9\\u20AC\\U0001F600\"\nz = \"\\u0000x\\U00110000y\"",
         table({{"u", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"}, {"z", "xy"}})},
        {"literal and empty strings", "l = 'C:\\path'\ne = \"\"\nf = ''",
         table({{"l", "C:\\path"}, {"e", ""}, {"f", ""}})},
        {"multi-line strings",
         "m = \"\"\"  \n  one\ntwo\"\"\"\nn = \"\"\"   x\"\"\"\nc = \"\"\"a \\\n \n   b\"\"\"\n"
         "r = '''\nraw \\n'''",
         table({{"m", "  one\ntwo"}, {"n", "x"}, {"c", "a b"}, {"r", "raw \\n"}})},
        {"raw line feed inside a basic string", "s = \"a\nb\"", table({{"s", "a\nb"}})},
        {"date-times with offsets and fractions",
         "a = 1979-05-27T07:32:00-08:00\nb = 1979-05-27\nc = 1979-05-27T15:32:00Z\nd = 1979-05-27T00:32:00+05:30\n"
         "e = 1979-05-27T15:32:00.123456789\nf = 1979-05-27T15:31:59.9999996Z\ng = 2021-02-30",
         table({{"a", utcSeconds(296667120)},
                {"b", utcSeconds(296611200)},
                {"c", utcSeconds(296667120)},
                {"d", utcSeconds(296593320)},
                {"e", utcSeconds(296667120, 1234570)},
                {"f", utcSeconds(296667120)},
                {"g", utcSeconds(1614643200)}})},
        {"arrays over lines, trailing comma, nested",
         "a = [1, 2, 3,]\nb = [\n  1,\n\n  2\n]\nc = [[1, 2], [\"x\"]]\nd = []\ne = [{x = 1}, {x = 2}]",
         table({{"a", array({1, 2, 3})},
                {"b", array({1, 2})},
                {"c", array({array({1, 2}), array({"x"})})},
                {"d", array()},
                {"e", array({table({{"x", 1}}), table({{"x", 2}})})}})},
        {"inline tables", "i = {a = 1, \"b c\" = {d = 'x'}}\nj = {}",
         table({{"i", table({{"a", 1}, {"b c", table({{"d", "x"}})}})}, {"j", table()}})},
        {"table headers, dotted and quoted, reopened", "[a]\nx = 1\n[a.b]\ny = 2\n[ c . \"d e\" ]\nz = 3\n[a]\nw = 4",
         table({{"a", table({{"x", 1}, {"w", 4}, {"b", table({{"y", 2}})}})},
                {"c", table({{"d e", table({{"z", 3}})}})}})},
        {"arrays of tables, a sub-table of the last element", "[[p]]\nn = 1\n[[p]]\nn = 2\n[p.q]\nm = 3\n[[r.s]]",
         table({{"p", array({table({{"n", 1}}), table({{"n", 2}, {"q", table({{"m", 3}})}})})},
                {"r", table({{"s", array({table()})}})}})},
        {"quoted keys are single keys, CRLF line ends", "\"a.b\" = 1\r\n'lit' = 2\r\n",
         table({{"a.b", 1}, {"lit", 2}})},
    };
    for (const ValidCase &c : cases) {
        const toml::ParseResult result = parse(c.text);
        // Checked before the tree, so that a refused text shows the reader's message and not just
        // two unequal trees.
        EXPECT_EQ(result.errorReason, "") << c.name;
        EXPECT_EQ(result.value, c.expected) << c.name;
    }
}

// There is no name field: the text itself labels a failure. The message is compared in full, so
// rewording an error in the reader means changing its rows here.
struct InvalidCase {
    std::string text;
    std::string errorReason;
};

TEST(TomlReader, ReportsTheFirstErrorWithItsLine) {
    // Several rows mark limits of the accepted language. 9223372036854775808 is one above the
    // largest 64-bit integer, and 1e999 does not fit a double. A trailing comma is allowed in an
    // array but not in an inline table. Dotted names work in [headers] but not before an equals
    // sign, and the elements of an array must agree in type, so [1, "x"] is refused.
    const InvalidCase cases[] = {
        {"a = 1\na = 2", "Error: line 2: Multiple same key: a"},
        {"a = 1\na = 2\n", "Error: line 3: Multiple same key: a"},
        {"a = [1, \"x\"]", "Error: line 1: type check failed"},
        {"a = [[1], [\"x\"], 2]", "Error: line 1: type check failed"},
        {"s = \"\\b\"", "Error: line 1: string has unknown escape sequence"},
        {"s = \"\\f\"", "Error: line 1: string has unknown escape sequence"},
        {"s = \"\\u12\"", "Error: line 1: string has unknown escape sequence"},
        {"s = \"\\U0001F60", "Error: line 1: string has unknown escape sequence"},
        {"s = \"abc\\", "Error: line 1: string has unknown escape sequence"},
        {"s = \"abc", "Error: line 1: string didn't end"},
        {"s = \"\"\"abc\n\"\"", "Error: line 2: string didn't end"},
        {"s = 'abc", "Error: line 1: string didn't end with '''?"},
        {"s = '''abc''", "Error: line 1: string didn't end with ''''' ?"},
        {"n = 1__0", "Error: line 1: Invalid token"},
        {"n = 1_", "Error: line 1: Invalid token"},
        {"n = 9223372036854775808", "Error: line 1: Invalid token"},
        {"n = 1e999", "Error: line 1: Invalid token"},
        {"n = .5", "Error: line 1: unexpected token"},
        {"d = 1899-12-31", "Error: line 1: Invalid token"},
        {"d = 2000-13-01", "Error: line 1: Invalid token"},
        {"d = 1979-05-27T07:32", "Error: line 1: Invalid token"},
        {"d = 1979-05-27T07:32:00Z+01:00", "Error: line 1: Invalid token"},
        {"b = truex", "Error: line 1: Unknown ident: truex"},
        {"b = inf", "Error: line 1: Unknown ident: inf"},
        {"@ = 1", "Error: line 1: Unknown key format"},
        {"= 1", "Error: line 1: parse key failed"},
        {"a 1", "Error: line 1: no equal?"},
        {"a @ = 1", "Error: line 1: no equal?"},
        {"a.b = 1", "Error: line 1: no equal?"},
        {"a = ", "Error: line 1: unexpected token"},
        {"a = }", "Error: line 1: unexpected token"},
        {"a = 1 2", "Error: line 1: error when parsing key Value"},
        {"a = 1 x", "Error: line 1: error when parsing key Value"},
        {"a = [1 2]", "Error: line 1: error when parsing key Value"},
        {"[a", "Error: line 1: error when parsing group key"},
        {"[a] x = 1", "Error: line 1: error when parsing group key"},
        {"[]", "Error: line 1: error when parsing group key"},
        {"[a.@]", "Error: line 1: Unknown key format"},
        {"[[a]", "Error: line 1: error when parsing group key"},
        {"a = 1\n[a]", "Error: line 2: error when parsing group key"},
        {"a = [1]\n[[a]]", "Error: line 2: error when parsing group key"},
        {"t = {a = 1, a = 2}", "Error: line 1: inline table has multiple same keys: key=a"},
        {"t = {a = 1 b = 2}", "Error: line 1: inline table didn't have ',' for delimiter?"},
        {"t = {a = 1 @}", "Error: line 1: inline table didn't have ',' for delimiter?"},
        {"t = {a = 1,}", "Error: line 1: parse key failed"},
        {"\xEF\xBB"
         "a = 1",
         "Error: line 1: Unknown key format"},
        {"s = \"\"\"\nx\ny\"\"\"\nb = @", "Error: line 4: unexpected token"},
    };
    for (const InvalidCase &c : cases) {
        const toml::ParseResult result = parse(c.text);
        EXPECT_EQ(result.errorReason, c.errorReason) << c.text;
        EXPECT_FALSE(result.value.valid()) << c.text;
    }
}

TEST(TomlReader, ReadsStreams) {
    std::istringstream text("a = 1\n");
    EXPECT_EQ(parse(text).value, table({{"a", 1}}));

    // Opening a path that does not exist leaves the stream in a failed state. That is reported
    // before any text is read, so this message carries no line number.
    std::ifstream missing("/nonexistent/tessera/config.txt");
    const toml::ParseResult result = parse(missing);
    EXPECT_EQ(result.errorReason, "stream is in bad state. file does not exist?");
    EXPECT_FALSE(result.value.valid());
}

TEST(TomlReader, WrittenDocumentsReadBackTheSame) {
    // Gathers the things a writer can get wrong: quotes and backslashes in a string, a date with
    // an offset, keys with a space or with no characters, an empty inline table, nested arrays,
    // and a sub-table that belongs to the first element of an array of tables and not to the
    // second.
    const std::string text = "title = 'x \"y\" \\\\ z'\nwhen = 1979-05-27T07:32:00-08:00\nratio = 0.25\n"
                             "\"odd key\" = [[1], [2, 3]]\nempty = {}\n\"\" = 'blank key'\n"
                             "[servers.\"alpha beta\"]\nip = \"10.0.0.1\"\n"
                             "[[servers.list]]\nn = 1\n[servers.list.inner]\nk = true\n[[servers.list]]\nn = 2\n";
    const toml::ParseResult first = parse(text);
    ASSERT_EQ(first.errorReason, "");
    const std::string rewritten = written(first.value);
    const toml::ParseResult second = parse(rewritten);
    // The rewritten text is printed on failure, since it exists nowhere else and the fault may lie
    // in the writer as well as in the reader.
    ASSERT_EQ(second.errorReason, "") << rewritten;
    EXPECT_EQ(second.value, first.value) << rewritten;
    // Equal trees say nothing about spelling, so the written form is checked on its own: 07:32 at
    // -08:00 comes out in UTC, as 15:32:00Z.
    EXPECT_NE(rewritten.find("when = 1979-05-27T15:32:00Z\n"), std::string::npos) << rewritten;
}

// Cutting a document anywhere must end in a tree or an error, never a read past the text
// (run under AddressSanitizer to see the difference).
TEST(TomlReader, EveryTruncationEndsInATreeOrAnError) {
    // Packs a byte-order mark, a quoted header, a line continuation, both unicode escapes, a
    // literal string, digits with underscores, a date with fraction and offset, and an array of
    // tables into one text, so that the cuts fall inside each of these tokens.
    const std::string text = "\xEF\xBB\xBF[a.\"b c\"]\nx = \"\"\"m\\\n  \\u00e9\\U0001F600\"\"\"\n"
                             "y = '''lit'''\nz = [1_0, 2]\nw = {k = 1979-05-27T07:32:00.5-08:00, f = -1.5e+3}\n"
                             "[[t]]\nq = 'x' # c\n";
    // The uncut text has to parse; if it stopped at an error, the cuts beyond that point would
    // exercise nothing new.
    ASSERT_TRUE(parse(text).valid());
    // Starts at 0, so empty input and a byte-order mark cut after one or two bytes are included.
    for (std::size_t length = 0; length < text.size(); ++length) {
        // A copy of exactly `length` bytes, so that a read past the end is a read past the block.
        const std::unique_ptr<char[]> cut = std::make_unique<char[]>(length);
        std::copy_n(text.data(), length, cut.get());
        const toml::ParseResult result = parse(std::string_view(cut.get(), length));
        // Both outcomes are right, depending on the cut: one just after a complete line leaves a
        // valid document. For errors, rfind with position 0 matches only at the start, so it tests
        // that the message begins with a line number.
        if (!result.valid()) {
            EXPECT_EQ(result.errorReason.rfind("Error: line ", 0), 0u) << length;
        }
    }
}

} // namespace
} // namespace tessera::packagetest

namespace tessera::toml {
namespace {

TEST(TomlReader, DeepNestingIsRefusedNotOverflowed) {
    // Arrays and inline tables are tried separately because each can nest without the other.
    for (const char *open : {"[", "{a = "}) {
        std::string deep = "a = ";
        // 100000 levels would exhaust the call stack of a reader that recurses without a limit.
        // The brackets are never closed, so the reader has to give up on the way down and name the
        // depth, not the missing end, as the reason.
        for (int i = 0; i < 100000; ++i) deep += open;
        const ParseResult result = parse(std::string_view(deep));
        EXPECT_NE(result.errorReason.find("nested too deeply"), std::string::npos) << result.errorReason;
    }
    // The other side of the limit: 200 closed levels must still be read, so the limit may be moved
    // only between 200 and 100000.
    std::string fine = "a = ";
    for (int i = 0; i < 200; ++i) fine += "[";
    for (int i = 0; i < 200; ++i) fine += "]";
    EXPECT_EQ(parse(std::string_view(fine + "\n")).errorReason, "");
}

} // namespace
} // namespace tessera::toml

namespace tessera::toml {
namespace {

// A key is compared as itself: its dots and quotes are part of the key, not a path to look up.
TEST(TomlReader, DuplicateKeysAreTheSameKeyNotTheSamePath) {
    // The same quoted key twice is a duplicate even though it contains a dot.
    EXPECT_NE(parse(std::string_view("\"x.y\" = 1\n\"x.y\" = 2\n")).errorReason, "");
    // Here x holds a table with y, and "x.y" is a separate top-level key. Looking the second key
    // up as a path would find the 1 inside x and wrongly report a duplicate.
    EXPECT_EQ(parse(std::string_view("x = {y = 1}\n\"x.y\" = 2\n")).errorReason, "");
    // The first key consists of two double quotes and the second is empty. They differ, although
    // the empty key written in quoted form looks exactly like the first one's characters.
    const ParseResult quoted = parse(std::string_view("'\"\"' = 1\n'' = 2\n"));
    ASSERT_EQ(quoted.errorReason, "");
    std::ostringstream written;
    quoted.value.write(written, std::string(), -1);
    // The writer has to keep the two keys apart as well; if both were written as "", the text
    // would fail to read back as a duplicate.
    EXPECT_EQ(parse(std::string_view(written.str())).value, quoted.value) << written.str();
}

} // namespace
} // namespace tessera::toml
