// Fuzz target: the TOML reader followed by the writer. Whatever the reader accepts, the writer writes
// as text that the reader reads back to the same tree, up to what the written form keeps by design
// (doubles with six decimals, times in whole seconds), and writing that tree again gives the same
// text. An input with a second document ("@@file" line) also merges the second into the first.
#include <charconv>
#include <sstream>
#include <string>

#include "fuzz_support.h"
#include "package/toml_reader.h"
#include "package/toml_time.h"
#include "package/toml_value.h"

using namespace tessera;
using tessera::toml::Value;

namespace {

std::string written(const Value &value) {
    std::ostringstream out;
    value.write(out, std::string(), -1);
    return out.str();
}

// The tree as the written form keeps it.
Value asWritten(const Value &value) {
    switch (value.type()) {
    case toml::ValueType::Double: {
        const std::string text = written(value);
        double kept = 0.0;
        std::from_chars(text.data(), text.data() + text.size(), kept);
        return Value(kept);
    }
    case toml::ValueType::Time: {
        int64_t ticks = value.as<toml::Time>().ticks;
        int64_t rest = ticks % toml::kTicksPerSecond;
        if (rest < 0) rest += toml::kTicksPerSecond;
        return Value(toml::Time{ticks - rest});
    }
    case toml::ValueType::Array: {
        Value::Array array;
        for (const Value &element : value.as<Value::Array>())
            array.push_back(asWritten(element));
        return Value(std::move(array));
    }
    case toml::ValueType::Table: {
        Value::Table table;
        for (const auto &[key, item] : value.as<Value::Table>())
            table.emplace(key, asWritten(item));
        return Value(std::move(table));
    }
    default: return value;
    }
}

void checkRoundTrip(const Value &document) {
    FUZZ_CHECK(document.is<Value::Table>());
    const std::string text = written(document);
    const toml::ParseResult again = toml::parse(text);
    FUZZ_CHECK(again.valid());
    FUZZ_CHECK(again.errorReason.empty());
    FUZZ_CHECK(again.value == asWritten(document));
    FUZZ_CHECK(written(again.value) == text);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const auto documents = fuzz::splitFiles(data, size, "config.txt");
    try {
        toml::ParseResult first = toml::parse(documents[0].bytes);
        FUZZ_CHECK(first.valid() == first.errorReason.empty());
        if (!first.valid()) {
            FUZZ_CHECK(first.errorReason.rfind("Error: line ", 0) == 0 ||
                       first.errorReason == "stream is in bad state. file does not exist?");
            return 0;
        }
        checkRoundTrip(first.value);
        if (documents.size() > 1) {
            const toml::ParseResult second = toml::parse(documents[1].bytes);
            if (second.valid()) {
                FUZZ_CHECK(first.value.merge(second.value));
                checkRoundTrip(first.value);
            }
        }
    } catch (const std::exception &error) {
        // Reading and writing documents the reader produced never raises.
        FUZZ_CHECK(!"TOML reader or writer raised");
    }
    return 0;
}
