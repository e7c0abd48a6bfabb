// Short builders for expected TOML trees in the package tests.
#ifndef TESSERA_TESTS_PACKAGE_TOML_TEST_VALUES_H
#define TESSERA_TESTS_PACKAGE_TOML_TEST_VALUES_H

#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>

#include "package/toml_value.h"

namespace tessera::packagetest {

using toml::Value;

// Each item's value may itself come from table() or array(), so a whole tree fits in one
// expression. Called without items it gives an empty table, which is a valid value, unlike a
// default Value.
inline Value table(std::initializer_list<std::pair<const std::string, Value>> items = {}) {
    return Value(Value::Table(items));
}

inline Value array(std::initializer_list<Value> items = {}) { return Value(Value::Array(items)); }

// Ten million ticks make a second, and extraTicks may be negative: utcSeconds(0, -1) lies one tick
// before 1970.
inline Value utcSeconds(int64_t seconds, int64_t extraTicks = 0) {
    return Value(toml::Time{seconds * 10'000'000 + extraTicks});
}

inline std::string written(const Value &value, int indent = -1) {
    std::ostringstream out;
    value.write(out, std::string(), indent);
    return out.str();
}

} // namespace tessera::packagetest

namespace tessera::toml {
// Failure messages show values as TOML text.
inline void PrintTo(const Value &value, std::ostream *out) {
    if (!value.valid()) {
        *out << "(null)";
        return;
    }
    // The check above sees just the outermost value. A null nested in a table still makes the
    // writer throw, so its message is printed instead.
    try {
        *out << packagetest::written(value);
    } catch (const TomlError &error) {
        *out << "(unwritable: " << error.what() << ')';
    }
}
} // namespace tessera::toml

#endif
