// The text cell file of threshold screens: the cell's size and data range in labelled header lines,
// then data lines whose digit runs are the cell's thresholds in file order, scaled to 0..1023.
#include <algorithm>
#include <cmath>

#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"
#include "screenset/text_scan.h"

namespace tessera {

namespace {

constexpr double kMaxThreshold = 1023.0;

bool isLineEnd(char c) { return c == '\r' || c == '\n'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A data line holds, after leading spaces and "{", at least one character and only digits and spaces.
bool isDataLine(const char *p, const char *lineEnd) {
    if (p == lineEnd) return false;
    for (const char *q = p; q < lineEnd; ++q) {
        if (!isDigit(*q) && *q != ' ') return false;
    }
    return true;
}

uint16_t scaleThreshold(double value, double divisor) {
    // Thresholds index the rows of a level table; one above 1023 (a value beyond the data range)
    // would read past the row, so it is kept at 1023.
    const double scaled = divisor > 0.0 ? value / divisor * 1023.0 + 0.5 : (value > 0.0 ? kMaxThreshold : 0.0);
    return static_cast<uint16_t>(std::min(std::trunc(scaled), kMaxThreshold));
}

} // namespace

int32_t parseCellFile(ChannelEntry &channel, const char *text, size_t length) {
    const char *const end = text + length;
    // A size that is missing or negative cannot shape a cell.
    const LabelledInt width = findInt(text, end, "%%CellWidth: ");
    if (!width.found || width.value <= 0) return TesseraErrBadThresholdFile;
    const LabelledInt height = findInt(text, end, "%%CellHeight: ");
    if (!height.found || height.value <= 0) return TesseraErrBadThresholdFile;
    const LabelledInt range = findInt(text, end, "%%DataRange: ");

    const uint64_t cellValues = static_cast<uint64_t>(width.value) * static_cast<uint64_t>(height.value);
    // A range that is missing, negative or 0 scales by the cell's own value count.
    const double divisor =
        range.found && range.value > 0 ? static_cast<double>(range.value) - 1.0 : static_cast<double>(cellValues - 1);
    // Every value takes at least one character, so a cell larger than the text cannot be filled.
    if (cellValues > length) return TesseraErrBadThresholdFile;
    TracedPtr<uint16_t> thresholds = makeTraced<uint16_t>(static_cast<size_t>(cellValues) * sizeof(uint16_t));
    if (!thresholds) return TesseraErrNoMemory;

    uint64_t stored = 0;
    const char *line = text;
    while (line < end) {
        const char *lineEnd = line;
        while (lineEnd < end && !isLineEnd(*lineEnd))
            ++lineEnd;
        const char *p = line;
        while (p < lineEnd && (*p == ' ' || *p == '{'))
            ++p;
        if (isDataLine(p, lineEnd)) {
            while (p < lineEnd) {
                if (!isDigit(*p)) {
                    ++p;
                    continue;
                }
                double value = 0.0;
                for (; p < lineEnd && isDigit(*p); ++p)
                    value = value * 10.0 + (*p - '0');
                if (stored == cellValues) return TesseraErrBadThresholdFile;
                thresholds.get()[stored++] = scaleThreshold(value, divisor);
            }
        }
        line = lineEnd < end ? lineEnd + 1 : end;
    }
    if (stored != cellValues) return TesseraErrBadThresholdFile;

    // Replaced whole only on success; the cell of an earlier file for the same channel is released.
    if (channel.threshold.thresholds) tracedFree(channel.threshold.thresholds);
    channel.threshold.thresholds = thresholds.release();
    channel.threshold.cellWidth = width.value;
    channel.threshold.cellHeight = height.value;
    return TesseraOk;
}

} // namespace tessera
