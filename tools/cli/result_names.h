// Names and short meanings of the library's result codes, for messages of the command line.
#pragma once

#include <cstdint>
#include <string>

namespace tessera::cli {

// The enum name of a result code ("TesseraErrBadSetting"), or null for a code outside the table.
const char *resultName(int32_t code);
// One short sentence on what the code means, or null for a code outside the table.
const char *resultMeaning(int32_t code);
// "TesseraErrBadSetting (a settings line is malformed ...)"; "result 42 (not a result code)" outside it.
std::string describeResult(int32_t code);

} // namespace tessera::cli
