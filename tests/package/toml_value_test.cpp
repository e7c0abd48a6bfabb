// The TOML document model: writer output, dotted lookup, merge and the runtime error texts.
#include <gtest/gtest.h>

#include <locale>

#include "package/toml_value.h"
#include "toml_test_values.h"

namespace tessera::packagetest {
namespace {

using toml::TomlError;

// Cases that leave out indent get -1, which writes no indentation at all; 0 indents by nesting
// depth, starting from the left margin.
struct WriterCase {
    const char *name;
    Value document;
    std::string text;
    int indent = -1;
};

TEST(TomlWriter, WritesDocumentsInTheFixedForm) {
    // The expected texts fix several rules. A blank line precedes every section header, even one
    // that opens the output. Values rounding to zero lose their sign, so -0.0000004 gives 0.000000
    // while 0.0000006 gives 0.000001. Times round down to whole seconds, also before 1970: 1.9 s
    // becomes 00:00:01, and one tick before the epoch becomes 23:59:59.
    const WriterCase cases[] = {
        {"plain keys sorted, tables after them", table({{"b", 1}, {"a", table({{"c", 2}})}, {"d", 0.1}}),
         "b = 1\nd = 0.100000\n\n[a]\nc = 2\n"},
        {"nested tables and arrays of tables carry the full dotted key",
         table({{"x", table({{"y", table({{"z", true}})}})},
                {"arr", array({table({{"n", 1}}), table({{"n", 2}, {"sub", table({{"k", false}})}})})},
                {"s", "v"}}),
         "s = \"v\"\n\n[[arr]]\nn = 1\n\n[[arr]]\nn = 2\n\n[arr.sub]\nk = false\n\n[x]\n\n[x.y]\nz = true\n"},
        {"six decimals, tiny magnitudes as zero",
         table({{"a", 1.5},
                {"b", 0.0000004},
                {"c", -0.0000004},
                {"d", -0.0},
                {"e", -2.25},
                {"f", 1e20},
                {"g", 0.0000006}}),
         "a = 1.500000\nb = 0.000000\nc = 0.000000\nd = 0.000000\ne = -2.250000\n"
         "f = 100000000000000000000.000000\ng = 0.000001\n"},
        {"string escapes", table({{"s", "tab\tlf\ncr\rq\"a'b\\"}}), "s = \"tab\\tlf\\ncr\\rq\\\"a\\'b\\\\\"\n"},
        {"quoted keys, byte order with the prefix first",
         table({{"a b", 1}, {"x.y", 2}, {"q\"k\\", 3}, {"", 4}, {"ok-_9", 5}, {"ok", 6}}),
         "\"\" = 4\n\"a b\" = 1\nok = 6\nok-_9 = 5\n\"q\\\"k\\\\\" = 3\n\"x.y\" = 2\n"},
        {"quoted keys in section headers", table({{"a.b", table({{"c d", table({{"e", 1}})}})}}),
         "\n[\"a.b\"]\n\n[\"a.b\".\"c d\"]\ne = 1\n"},
        {"times in UTC, whole seconds",
         table({{"a", utcSeconds(296667120)},
                {"b", utcSeconds(0, 19'000'000)},
                {"c", utcSeconds(0, -1)},
                {"d", utcSeconds(-2208988800)},
                {"e", utcSeconds(32503679999)}}),
         "a = 1979-05-27T15:32:00Z\nb = 1970-01-01T00:00:01Z\nc = 1969-12-31T23:59:59Z\n"
         "d = 1900-01-01T00:00:00Z\ne = 2999-12-31T23:59:59Z\n"},
        {"arrays inline, tables inside inner arrays inline",
         table({{"a", array({1, 2})},
                {"b", array()},
                {"c", array({array({1}), array({"x"})})},
                {"d", array({array({table({{"k", 1}, {"m", table({{"n", 2}})}})})})}}),
         "a = [1, 2]\nb = []\nc = [[1], [\"x\"]]\nd = [[{k = 1, m = {n = 2}}]]\n"},
        {"indentation by nesting depth", table({{"a", 1}, {"t", table({{"b", 2}, {"u", table({{"c", 3}})}})}}),
         "a = 1\n\n[t]\n  b = 2\n\n  [t.u]\n    c = 3\n", 0},
    };
    for (const WriterCase &c : cases)
        EXPECT_EQ(written(c.document, c.indent), c.text) << c.name;
}

// A host may install any global locale; the written numbers must not change with it.
TEST(TomlWriter, NumbersIgnoreTheGlobalLocale) {
    // Under this locale a stream would write 0.5 as 0,500000 and 1234567 as 1.234.567; the
    // grouping string asks for groups of three digits.
    struct CommaDecimals : std::numpunct<char> {
        char do_decimal_point() const override { return ','; }
        char do_thousands_sep() const override { return '.'; }
        std::string do_grouping() const override { return "\3"; }
    };
    // The new locale owns the facet and deletes it with its last reference. The string stream
    // inside written() takes the global locale when it is constructed, so the change must come
    // before that call.
    const std::locale previous = std::locale::global(std::locale(std::locale::classic(), new CommaDecimals));
    // The text is captured first and compared after the old locale is back, so neither a failure
    // message nor a later test is formatted with the comma locale.
    const std::string text = written(table({{"d", 0.5}, {"i", int64_t{1234567}}}));
    std::locale::global(previous);
    EXPECT_EQ(text, "d = 0.500000\ni = 1234567\n");
}

TEST(TomlValue, FindReadsDottedAndQuotedKeyText) {
    Value document = table({{"x", table({{"y", 1}, {"z", table({{"w", "deep"}})}})}});
    // set takes its key literally while find splits at points, so the document now has both a y
    // inside x and a top-level key spelled x.y.
    document.set("x.y", 2); // one key holding a point
    ASSERT_EQ(document.as<Value::Table>().count("x.y"), 1u);

    // Addresses are compared, not values: find has to return the node inside the document, not an
    // equal copy.
    struct FindCase {
        const char *keyText;
        const Value *expected;
    };
    // Unquoted x.y walks into the nested table, while either kind of quotes makes the point part
    // of one key.
    const FindCase found[] = {
        {"x.y", &document.as<Value::Table>().at("x").as<Value::Table>().at("y")},
        {"\"x.y\"", &document.as<Value::Table>().at("x.y")},
        {"'x.y'", &document.as<Value::Table>().at("x.y")},
        {"x.\"z\".w", &document.as<Value::Table>().at("x").as<Value::Table>().at("z").as<Value::Table>().at("w")},
    };
    for (const FindCase &c : found)
        EXPECT_EQ(document.find(c.keyText), c.expected) << c.keyText;

    // Absent keys and malformed key text both give a null pointer instead of an exception. Spaces
    // are not trimmed, an open quote or an empty part is refused, and x.y.z fails because x.y is a
    // number and has nothing below it.
    for (const char *missing : {"x.q", "x.y.z", "", "x.", ".x", " x", "x .y", "x y", "\"x", "x#", "q"})
        EXPECT_EQ(document.find(missing), nullptr) << '[' << missing << ']';
    // Lookup in a plain value is also just a miss, whereas get on such a value throws, as the
    // error text test shows.
    EXPECT_EQ(Value(3).find("x"), nullptr);
}

TEST(TomlValue, GetAsSetPushAndEnsure) {
    Value document = table({{"x", table({{"y", 1}})}, {"s", "text"}});
    EXPECT_EQ(document.get<int64_t>("x.y"), 1);
    EXPECT_EQ(document.get<std::string>("s"), "text");

    // A null value becomes a table on its first set and an array on its first push. Values that
    // already have another type throw instead.
    Value fresh;
    fresh.set("k", true);
    EXPECT_EQ(fresh, table({{"k", true}}));
    Value list;
    list.push(1);
    list.push(2);
    EXPECT_EQ(list, array({1, 2}));

    // ensure creates the missing tables a and b on the way and returns a pointer to the slot for
    // c, which the assignment then fills.
    Value built;
    *built.ensure("a.b.c") = 5;
    EXPECT_EQ(built, table({{"a", table({{"b", table({{"c", 5}})}})}}));
}

TEST(TomlValue, RaisesTheRuntimeErrorTexts) {
    Value document = table({{"n", 1}});
    // Returns the text of the TomlError that the operation throws. The fixed "no error" makes a
    // missing throw show up as a plain mismatch, and exceptions of other types pass through to the
    // test framework.
    const auto message = [](auto &&operation) -> std::string {
        try {
            operation();
        } catch (const TomlError &error) {
            return error.what();
        }
        return "no error";
    };
    EXPECT_EQ(message([] { Value(1).set("k", 2); }), "type must be table to do set(key, v).");
    EXPECT_EQ(message([] { table().push(2); }), "type must be array to do push(Value).");
    EXPECT_EQ(message([] { Value("s").get<int64_t>("k"); }), "type must be table to do get(key).");
    // The message names the whole dotted key that was asked for, not the part at which the search
    // stopped.
    EXPECT_EQ(message([&] { document.get<int64_t>("m.q"); }), "key m.q was not found.");
    EXPECT_EQ(message([&] { document.get<std::string>("n"); }),
              "type error: this value is int but string was requested");
    EXPECT_EQ(message([] { Value(true).as<double>(); }), "type error: this value is bool but double was requested");
    EXPECT_EQ(message([] { Value().as<Value::Table>(); }), "type error: this value is null but table was requested");
    // Writing fails for a null at the root as well as for one held under a key, as the next check
    // shows.
    EXPECT_EQ(message([] { written(Value()); }), "null type value is not a valid value");
    EXPECT_EQ(message([] { written(table({{"k", Value()}})); }), "null type value is not a valid value");
    // n already holds the number 1, and ensure refuses to replace it with a table in order to
    // reach x.
    EXPECT_EQ(message([&] { document.ensure("n.x"); }), "encountered non table value");
    EXPECT_EQ(message([&] { document.ensure("a..b"); }), "invalid key");

    // Numbers outside the known types, on either side of the range, give "unknown" rather than an
    // error.
    EXPECT_STREQ(toml::typeName(toml::ValueType::Time), "time");
    EXPECT_STREQ(toml::typeName(8), "unknown");
    EXPECT_STREQ(toml::typeName(-1), "unknown");
}

TEST(TomlValue, MergeCombinesTablesKeyByKey) {
    struct MergeCase {
        const char *name;
        Value into;
        Value from;
        Value expected;
    };
    // In the last case r is kept because only the target has it, t is added, and u changes from 2
    // to 9 because the source wins where both hold a plain value.
    const MergeCase cases[] = {
        {"keys of both tables survive", table({{"p", table({{"r", 2}})}}), table({{"p", table({{"q", 1}})}}),
         table({{"p", table({{"q", 1}, {"r", 2}})}})},
        {"a plain value replaces a table", table({{"p", table({{"r", 2}})}}), table({{"p", 3}}), table({{"p", 3}})},
        {"a table replaces a plain value", table({{"p", 3}}), table({{"p", table({{"q", 1}})}}),
         table({{"p", table({{"q", 1}})}})},
        {"recursively at every depth", table({{"p", table({{"s", table({{"u", 2}})}, {"r", 2}})}}),
         table({{"p", table({{"s", table({{"t", 1}, {"u", 9}})}})}}),
         table({{"p", table({{"r", 2}, {"s", table({{"t", 1}, {"u", 9}})}})}})},
    };
    for (const MergeCase &c : cases) {
        // The cases are const and merge changes its target, so each case works on a copy.
        Value into = c.into;
        EXPECT_TRUE(into.merge(c.from)) << c.name;
        EXPECT_EQ(into, c.expected) << c.name;
    }

    // Source and target are the same object here; merging must neither lose nor alter entries
    // while it reads the table it writes to.
    Value self = table({{"a", 1}});
    EXPECT_TRUE(self.merge(self));
    EXPECT_EQ(self, table({{"a", 1}}));
    Value plain(1);
    // merge returns false when either side is not a table: first the target is a plain value, then
    // the source.
    EXPECT_FALSE(plain.merge(table()));
    EXPECT_FALSE(self.merge(Value(2)));
}

TEST(TomlValue, CopiesAreDeepAndMovesLeaveNull) {
    Value original = table({{"t", table({{"a", array({1})}})}});
    Value copy = original;
    // find returns pointers into the copy, so these two edits go below the top level. A shallow
    // copy would let them show in the original.
    copy.find("t")->set("b", 2);
    copy.find("t.a")->push(3);
    EXPECT_EQ(original, table({{"t", table({{"a", array({1})}})}}));

    Value moved = std::move(copy);
    EXPECT_FALSE(copy.valid()); // NOLINT(bugprone-use-after-move): the moved-from state is the point
    // The array holds the original 1 and the 3 pushed into the copy, so the edits travelled with
    // the move.
    EXPECT_EQ(moved.get<Value::Array>("t.a").size(), 2u);
}

} // namespace
} // namespace tessera::packagetest
