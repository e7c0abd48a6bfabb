// Loading the calibration files named by linData and webData: the text table and raw web table
// loaders, and the choice of loader per channel.
#include "screenset/calibration.h"

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

#include "frame/context.h"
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

// The C conversion "%f" on a buffer without a terminator: blanks (line ends too) skipped, an
// optional sign, one number; never reads past `end`.
bool scanFloat(const char *p, const char *end, float &value) {
    while (p < end && isBlank(*p))
        ++p;
    if (p < end && *p == '+') {
        ++p;
        if (p < end && *p == '-') return false;
    }
    const auto narrow = std::from_chars(p, end, value);
    if (narrow.ec == std::errc()) return true;
    if (narrow.ec != std::errc::result_out_of_range) return false;
    // Beyond single precision: infinity on overflow, zero on underflow, as the C conversion gives.
    const bool negative = *p == '-';
    double wide = 0.0;
    const auto widened = std::from_chars(p, end, wide);
    bool overflow;
    if (widened.ec == std::errc()) {
        if (std::fabs(wide) <= FLT_MAX) {
            value = static_cast<float>(wide);
            return true;
        }
        overflow = true;
    } else {
        const char *exponent = std::find_if(p, narrow.ptr, [](char c) { return c == 'e' || c == 'E'; });
        overflow = !(exponent + 1 < narrow.ptr && exponent[1] == '-');
    }
    value = overflow ? (negative ? -HUGE_VALF : HUGE_VALF) : (negative ? -0.0f : 0.0f);
    return true;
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
        if (!scanFloat(p, end, entry)) return TesseraErrBadCalibration;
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
