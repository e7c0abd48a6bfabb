// The TOML reader: text to a document tree, or the first syntax error with its line.
#ifndef TESSERA_PACKAGE_TOML_READER_H
#define TESSERA_PACKAGE_TOML_READER_H

#include <istream>
#include <string>
#include <string_view>

#include "package/toml_value.h"

namespace tessera::toml {

// On success `value` is a table and `errorReason` is empty; on failure `value` is null and
// `errorReason` is "Error: line N: " followed by the first message.
struct ParseResult {
    Value value;
    std::string errorReason;

    bool valid() const { return value.valid(); }
};

// Never raises for bad input: every syntax error ends in the result.
ParseResult parse(std::string_view text);
ParseResult parse(std::istream &in);

} // namespace tessera::toml

#endif
