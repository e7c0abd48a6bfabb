// Loading the calibration files named by linData and webData: the text table and raw web table
// loaders, and the choice of loader per channel.
#include "screenset/calibration.h"

#include <cctype>
#include <cmath>
#include <cstring>
#include <string_view>

#include "frame/context.h"
#include "frame/platform.h"
#include "frame/result.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/data_decode.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

constexpr size_t kWebRowBytes = 256 * sizeof(float);

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }
bool isLineEnd(char c) { return c == '\r' || c == '\n'; }

bool isAsciiLetterOrDigit(char c) { return (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'); }

// Every character a number of the C conversion can hold: digits, letters (hexadecimal digits, exponent
// marks, "inf", "infinity", "nan"), signs, the point and the parenthesised part of "nan(...)".
bool mayBelongToNumber(char c) {
    return isAsciiLetterOrDigit(c) || c == '.' || c == '+' || c == '-' || c == '(' || c == ')' || c == '_';
}

bool startsWithLetters(const char *p, const char *end, std::string_view word) {
    if (static_cast<size_t>(end - p) < word.size()) return false;
    for (size_t i = 0; i < word.size(); ++i) {
        if ((p[i] | 0x20) != word[i]) return false;
    }
    return true;
}

// Where the C library's "%f" has taken characters that the number then does not finish, it reads
// nothing, although strtof would read a shorter number: "0x" without a hexadecimal digit or point
// after it, and "inf" followed by the start of "inity" without the rest.
bool conversionStopsShort(const char *token, const char *end) {
    const char *p = token;
    if (p < end && (*p == '+' || *p == '-')) ++p;
    if (startsWithLetters(p, end, "0x")) {
        p += 2;
        const bool hexDigit = p < end && (std::isxdigit(static_cast<unsigned char>(*p)) || *p == '.');
        return !hexDigit;
    }
    if (!startsWithLetters(p, end, "inf")) return false;
    p += 3;
    size_t matched = 0;
    constexpr std::string_view rest = "inity";
    while (matched < rest.size() && p + matched < end && (p[matched] | 0x20) == rest[matched])
        ++matched;
    return matched > 0 && matched < rest.size();
}

// The C conversion "%f" on a buffer without a terminator: blanks (line ends too) skipped, then one
// number as the C library reads it, whatever the host's locale: decimal or hexadecimal, "inf",
// "infinity", "nan" or "nan(...)", beyond single precision infinity or zero. Never reads past `end`.
// The number's characters are copied to a terminated buffer for the conversion; only a number longer
// than the one on the stack (a run of digits no table holds) needs a traced block.
int32_t scanFloat(const char *p, const char *end, float &value, bool &found) {
    while (p < end && isBlank(*p))
        ++p;
    const char *stop = p;
    while (stop < end && mayBelongToNumber(*stop))
        ++stop;
    found = false;
    if (stop == p || conversionStopsShort(p, stop)) return TesseraOk;
    const size_t length = static_cast<size_t>(stop - p);
    char small[128];
    TracedPtr<char> large;
    char *text = small;
    if (length >= sizeof small) {
        large = makeTraced<char>(length + 1);
        if (!large) return TesseraErrNoMemory;
        text = large.get();
    }
    std::memcpy(text, p, length);
    text[length] = '\0';
    char *numberEnd = nullptr;
    value = platform::parseFloat(text, &numberEnd);
    found = numberEnd != text;
    return TesseraOk;
}

float littleEndianFloat(const uint8_t *p) {
    const uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                          static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

} // namespace

uint16_t webEntry(double scaled, uint32_t calibrationScale) {
    const double rounded = std::trunc(scaled + 0.5);
    if (!(rounded > 0.0)) return 0; // also a value that is not a number
    if (rounded > calibrationScale) return static_cast<uint16_t>(calibrationScale);
    return static_cast<uint16_t>(rounded);
}

int32_t loadTextTable(ChannelEntry &channel, const uint8_t *bytes, size_t length) {
    const char *p = reinterpret_cast<const char *>(bytes);
    const char *const end = p + length;
    float table[256];
    for (float &entry : table) {
        bool found = false;
        TESSERA_TRY(scanFloat(p, end, entry, found));
        if (!found) return TesseraErrBadCalibration;
        while (p < end && !isLineEnd(*p))
            ++p;
        while (p < end && isLineEnd(*p))
            ++p;
    }
    std::memcpy(channel.threshold.calibrationTable, table, sizeof table);
    channel.threshold.calibrationKind = CalibrationKindTable;
    return TesseraOk;
}

int32_t loadWebTable(Screenset &screenset, int channel, const uint8_t *bytes, size_t length) {
    TracedPtr<uint8_t> plain;
    TESSERA_TRY(plaintextOf(*screenset.settings, DataKind::Calibration, screenset.settings->unencryptedCalibrations,
                            bytes, length, plain));
    if (length % kWebRowBytes != 0 || length / kWebRowBytes > INT32_MAX) return TesseraErrBadCalibration;
    const size_t rows = length / kWebRowBytes;
    TracedPtr<uint16_t> web = makeTraced<uint16_t>(rows * 256 * sizeof(uint16_t));
    if (!web) return TesseraErrNoMemory;
    const float scale = static_cast<float>(screenset.calibrationScale);
    for (size_t i = 0; i < rows * 256; ++i) {
        const float product = scale * littleEndianFloat(bytes + i * sizeof(float));
        web.get()[i] = webEntry(static_cast<double>(product), screenset.calibrationScale);
    }
    ThresholdPart &part = screenset.channels[channel].threshold;
    if (part.webTable) tracedFree(part.webTable);
    part.webTable = web.release();
    part.webRowCount = static_cast<int32_t>(rows);
    part.calibrationKind = CalibrationKindWeb;
    return TesseraOk;
}

int32_t loadCalibrations(Screenset &screenset) {
    for (uint64_t c = 0; c <= screenset.maxChannel && c < kChannelCount; ++c) {
        const ChannelEntry &channel = screenset.channels[c];
        const uint32_t source = channel.calibrationSource;
        if (source != CalibrationKindTable && source != CalibrationKindWeb) continue;
        TracedPtr<uint8_t> bytes;
        size_t length = 0;
        TESSERA_TRY(readWholeFile(channel.calibrationPath, 0, TesseraErrNoCalibrationFile, bytes, length));
        const int index = static_cast<int>(c);
        int32_t result;
        if (screenset.tiffCalibration) {
            result = loadTiffCalibration(screenset, index, bytes.get(), length, source == CalibrationKindWeb);
        } else if (source == CalibrationKindTable) {
            result = loadTextTable(screenset.channels[c], bytes.get(), length);
        } else {
            result = loadWebTable(screenset, index, bytes.get(), length);
        }
        bytes.reset();
        TESSERA_TRY(result);
    }
    return TesseraOk;
}

} // namespace tessera
