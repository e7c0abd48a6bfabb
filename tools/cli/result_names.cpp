// The table of result codes as people read them: one entry per code, in code order.
#include "result_names.h"

#include <iterator>

#include "tessera.h"

namespace tessera::cli {
namespace {

// Turns result codes into text for messages, from one constant table whose position is the code.
// The lookup functions all go through find, which gives null for a code outside the table, and
// each decides what its caller sees then. Compile-time checks hold the table to the order of the
// codes, so a lookup is a plain index.
struct ResultEntry {
    int32_t code;
    const char *name;
    const char *meaning;
};

// A new code needs its row at the position equal to its value; the 21 rows here stand for codes 0
// to 20.
constexpr ResultEntry kResults[] = {
    {TesseraOk, "TesseraOk", "success"},
    {TesseraErrNoMemory, "TesseraErrNoMemory", "a memory allocation failed"},
    {TesseraErrUnsupported, "TesseraErrUnsupported",
     "the screen type cannot screen a raster of this bit depth, or a path is missing"},
    {TesseraErrNoSettingsFile, "TesseraErrNoSettingsFile", "a settings file is missing or empty"},
    {TesseraErrOpenFailed, "TesseraErrOpenFailed", "a file could not be opened"},
    {TesseraErrReadFailed, "TesseraErrReadFailed", "a file or a calibration image could not be read whole"},
    {TesseraErrWriteFailed, "TesseraErrWriteFailed", "a file could not be opened for writing"},
    {TesseraErrBadSetting, "TesseraErrBadSetting",
     "a settings line is malformed, or a value has the wrong kind, range or length"},
    {TesseraErrInvalidArgument, "TesseraErrInvalidArgument",
     "an argument is missing or unusable, or the library is not (or already) started"},
    {TesseraErrUnknownKey, "TesseraErrUnknownKey", "a settings file holds a key its reader does not know"},
    {TesseraErrCacheFull, "TesseraErrCacheFull", "every screenset slot is in use"},
    {TesseraErrRecordSize, "TesseraErrRecordSize", "a record's size field is wrong"},
    {TesseraErrUnknownScreenType, "TesseraErrUnknownScreenType", "the channel has no screen type that can run"},
    {TesseraErrNoDataFile, "TesseraErrNoDataFile", "a threshold or drop-table file is missing or empty"},
    {TesseraErrBadThresholdFile, "TesseraErrBadThresholdFile",
     "a threshold file is malformed, or named for a screen type that takes none"},
    {TesseraErrNoCalibrationFile, "TesseraErrNoCalibrationFile", "a calibration file is missing or empty"},
    {TesseraErrBadCalibration, "TesseraErrBadCalibration", "a calibration file's content is malformed"},
    {TesseraErrDecodeFailed, "TesseraErrDecodeFailed", "an encrypted data file could not be decoded"},
    {TesseraErrBadChannel, "TesseraErrBadChannel", "the channel is above the screenset's highest channel"},
    {TesseraErrNoThreadSlot, "TesseraErrNoThreadSlot", "more threads are screening than the library has slots"},
    {TesseraErrInstallFailed, "TesseraErrInstallFailed", "a calibration package could not be installed"},
};

// Compares each row's code with its index, so a swapped, repeated or skipped row stops the build
// instead of giving wrong messages.
constexpr bool inCodeOrder() {
    for (size_t i = 0; i < std::size(kResults); ++i)
        if (kResults[i].code != static_cast<int32_t>(i)) return false;
    return true;
}
static_assert(inCodeOrder(), "the result table is indexed by code");
// Relies on TesseraErrInstallFailed being the highest code. When a code is added after it, this
// line must name the new one.
static_assert(std::size(kResults) == TesseraErrInstallFailed + 1, "every result code has an entry");

const ResultEntry *find(int32_t code) {
    // The negative test matters as much as the upper bound, because the code is used directly as
    // an array index.
    if (code < 0 || code >= static_cast<int32_t>(std::size(kResults))) return nullptr;
    return &kResults[code];
}

} // namespace

// The text returned is a string literal: it stays valid for the whole run and must not be freed.
const char *resultName(int32_t code) {
    const ResultEntry *entry = find(code);
    return entry ? entry->name : nullptr;
}

const char *resultMeaning(int32_t code) {
    const ResultEntry *entry = find(code);
    return entry ? entry->meaning : nullptr;
}

// Unlike the two lookups above it has text for every number, so it can go straight into a message:
// 10 gives "TesseraErrCacheFull (every screenset slot is in use)", and 21 gives "result 21 (not a
// result code)".
std::string describeResult(int32_t code) {
    const ResultEntry *entry = find(code);
    if (entry == nullptr) return "result " + std::to_string(code) + " (not a result code)";
    return std::string(entry->name) + " (" + entry->meaning + ")";
}

} // namespace tessera::cli
