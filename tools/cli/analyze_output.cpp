// Table and JSON text of an analysis; numbers are written with a decimal point whatever the locale.
#include "analyze_output.h"

#include <cmath>

#include "cli_common.h"
#include "screen_types.h"

namespace tessera::cli {
namespace {

// Builds the table and the JSON document by appending to one string each, and leaves the writing
// to the caller. Ink figures arrive as fractions of full ink and are scaled at the moment they are
// formatted. NaN stands for a figure that does not exist; the small formatting helpers turn it
// into a dash in the table and into null in the JSON. The two texts differ in places: the table
// gives shares in per cent and leaves out level 0 and the radial spectra, while the JSON gives
// shares as fractions and includes both.
std::string padLeft(const std::string &text, size_t width) {
    // The length is tested first because width - text.size() is unsigned and would wrap to a huge
    // count. Text that is too long is returned whole, never cut.
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// A figure right-aligned in `width` columns; "-" where there is none.
std::string cell(double value, size_t width, int decimals) {
    // A width of 0 adds no padding; the summary line uses that to get the dash for NaN without a
    // column.
    return padLeft(std::isnan(value) ? "-" : formatFixed(value, decimals), width);
}

std::string coverageList(const ChannelAnalysis &a, const char *separator) {
    std::string text;
    // Starts at 1 because level 0 is bare paper. The separator goes before each entry but the
    // first, so none trails.
    for (size_t k = 1; k < a.coverage.size(); ++k)
        text += (k > 1 ? separator : "") + formatFixed(a.coverage[k], 4);
    return text;
}

// JSON has no notation for NaN, and a bare nan would make the whole document unreadable to a
// parser.
std::string jsonNumber(double value, int decimals) { return std::isnan(value) ? "null" : formatFixed(value, decimals); }

std::string jsonString(const std::string &text) {
    std::string out = "\"";
    // Bytes are compared as unsigned further down: where char is signed, a UTF-8 byte of 0x80 or
    // more is negative and would pass for a control character. Such bytes are copied unchanged.
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            static const char hex[] = "0123456789abcdef";
            out += "\\u00";
            out += hex[(c >> 4) & 15];
            out += hex[c & 15];
        } else {
            out += c;
        }
    }
    return out + "\"";
}

constexpr double kMilli = 1000.0;
constexpr double kPercent = 100.0;

} // namespace

std::string analysisTable(const AnalysisRun &run) {
    std::string out = "analysis of " + run.screenset + "\n";
    out += "eye: " + run.model.description() + "\n";
    out += "patches: " + patchDescription() + "\n";
    out += "ink figures in thousandths of full ink; shares in per cent of the pattern's power; * marks a tone at "
           "or beside a level boundary\n";
    for (const ChannelAnalysis &a : run.channels) {
        out += "\nchannel " + std::to_string(a.channel) + ": " + screenTypeName(a.info.screenType) + ", maxDrops " +
               std::to_string(a.info.maxDrops) + ", level coverage " + coverageList(a, ", ") + " (" + a.coverageSource +
               ")\n";
        // The heading is spaced by hand to match the cells below: 7 columns for the input and its
        // mark, then 8, 9, 8, 9, 7, 12, 10, 8 and 9. A change to one width has to be made in both
        // places.
        out += "  input    tone  printed   error  fg c/px  <fg %  <1/4 Nyq %  aniso dB     hvs  texture\n";
        for (const ToneFigures &t : a.tones) {
            // The mark takes a column of its own, so the figures line up with or without it. A
            // tone of 0.5 is shown as 500.00.
            out += padLeft(std::to_string(t.input), 6) + (t.boundary ? "*" : " ") + cell(t.tone * kMilli, 8, 2) +
                   cell(t.printed * kMilli, 9, 2) + cell(t.error * kMilli, 8, 2) + cell(t.principalFrequency, 9, 3) +
                   cell(t.belowPrincipal * kPercent, 7, 2) + cell(t.belowQuarterNyquist * kPercent, 12, 2) +
                   cell(t.anisotropyDb, 10, 2) + cell(t.hvs * kMilli, 8, 2) + cell(t.texture * kMilli, 9, 2) + "\n";
        }
        // The anisotropy goes through cell because its mean can be NaN; the dash then stands
        // before the unit.
        out += "  summary (means over the " + std::to_string(kEvenTones) +
               " even tones, largest error over every tone): mean |error| " + formatFixed(a.meanAbsError * kMilli, 2) +
               ", max |error| " + formatFixed(a.maxAbsError * kMilli, 2) + ", hvs " +
               formatFixed(a.meanHvs * kMilli, 2) + ", texture " + formatFixed(a.meanTexture * kMilli, 2) +
               ", anisotropy " + cell(a.meanAnisotropyDb, 0, 2) + " dB\n";
        // Rows are counted from 0, and the first kPatchMargin rows of the ramp are left out of the
        // measurement. The last row named is included.
        out += "  ramp (" + std::to_string(kRampBands) + " bands of " + std::to_string(kRampWidth / kRampBands) +
               " columns, rows " + std::to_string(kPatchMargin) + "-" + std::to_string(kRampHeight - 1) +
               "): mean |error| " + formatFixed(a.ramp.meanAbsError * kMilli, 2) + ", max |error| " +
               formatFixed(a.ramp.maxAbsError * kMilli, 2) + "\n";
    }
    return out;
}

std::string analysisJson(const AnalysisRun &run) {
    std::string out = "{\n";
    // The path is escaped like any other text, since a directory name may contain quotes or
    // backslashes.
    out += "  \"screenset\": " + jsonString(run.screenset) + ",\n";
    out += "  \"units\": {\"ink\": \"thousandths of full ink\", \"share\": \"fraction of the pattern's power\", "
           "\"frequency\": \"cycles per pixel\", "
           "\"radialPower\": \"mean periodogram of annulus r, radius r / segment cycles per pixel\"},\n";
    const measure::ViewingModel &m = run.model;
    out += "  \"model\": {\"name\": \"Nasanen low-pass\", \"description\": " + jsonString(m.description()) +
           ", \"dpi\": " + formatFixed(m.dpi, 3) + ", \"distanceCm\": " + formatFixed(m.distanceCm, 3) +
           ", \"c\": " + formatFixed(m.c, 4) + ", \"d\": " + formatFixed(m.d, 4) +
           ", \"luminance\": " + formatFixed(m.luminance, 3) +
           ", \"pixelsPerDegree\": " + formatFixed(m.pixelsPerDegree(), 4) +
           ", \"cutoffCyclesPerPixel\": " + formatFixed(m.cutoffCyclesPerPixel(), 6) + "},\n";
    // A script needs the segment to turn a position in radialPower into a frequency: position
    // divided by segment, in cycles per pixel.
    out += "  \"patches\": {\"size\": " + std::to_string(kPatchSize) + ", \"margin\": " + std::to_string(kPatchMargin) +
           ", \"segment\": " + std::to_string(kSegment) + ", \"reflection\": " + std::to_string(kReflection) +
           ", \"description\": " + jsonString(patchDescription()) + "},\n";
    out += "  \"channels\": [";
    for (size_t c = 0; c < run.channels.size(); ++c) {
        const ChannelAnalysis &a = run.channels[c];
        // The comma is written before each channel but the first, so the array stays valid JSON
        // with one channel and with none.
        out += c ? ",\n    {" : "\n    {";
        out += "\"channel\": " + std::to_string(a.channel) +
               ", \"screenType\": " + jsonString(screenTypeName(a.info.screenType)) +
               ", \"maxDrops\": " + std::to_string(a.info.maxDrops) + ",\n     \"levelCoverage\": [";
        // Level 0 is included here, unlike in the table, so the position in the array is the level
        // itself.
        for (size_t k = 0; k < a.coverage.size(); ++k)
            out += (k ? ", " : "") + formatFixed(a.coverage[k], 6);
        out += "], \"levelCoverageSource\": " + jsonString(a.coverageSource) + ",\n";
        out += "     \"summary\": {\"meanAbsError\": " + jsonNumber(a.meanAbsError * kMilli, 4) +
               ", \"maxAbsError\": " + jsonNumber(a.maxAbsError * kMilli, 4) +
               ", \"meanHvs\": " + jsonNumber(a.meanHvs * kMilli, 4) +
               ", \"meanTexture\": " + jsonNumber(a.meanTexture * kMilli, 4) +
               ", \"meanAnisotropyDb\": " + jsonNumber(a.meanAnisotropyDb, 3) + "},\n";
        out += "     \"ramp\": {\"meanAbsError\": " + jsonNumber(a.ramp.meanAbsError * kMilli, 4) +
               ", \"maxAbsError\": " + jsonNumber(a.ramp.maxAbsError * kMilli, 4) + ", \"bands\": [";
        // Each band is a pair, the ramp's tone first and the printed tone second, both in
        // thousandths.
        for (size_t b = 0; b < a.ramp.tone.size(); ++b)
            out += std::string(b ? ", " : "") + "[" + formatFixed(a.ramp.tone[b] * kMilli, 4) + ", " +
                   formatFixed(a.ramp.printed[b] * kMilli, 4) + "]";
        out += "]},\n     \"tones\": [";
        for (size_t i = 0; i < a.tones.size(); ++i) {
            const ToneFigures &t = a.tones[i];
            // The conversion to std::string is needed: the choice yields a plain character
            // pointer, and two of those cannot be joined with +.
            out +=
                std::string(i ? "," : "") + "\n       {\"input\": " + std::to_string(t.input) +
                ", \"boundary\": " + (t.boundary ? "true" : "false") + ", \"tone\": " + jsonNumber(t.tone * kMilli, 4) +
                ", \"printed\": " + jsonNumber(t.printed * kMilli, 4) +
                ", \"error\": " + jsonNumber(t.error * kMilli, 4) +
                ", \"principalFrequency\": " + jsonNumber(t.principalFrequency, 6) +
                ", \"belowPrincipal\": " + jsonNumber(t.belowPrincipal, 6) +
                ", \"belowQuarterNyquist\": " + jsonNumber(t.belowQuarterNyquist, 6) +
                ", \"anisotropyDb\": " + jsonNumber(t.anisotropyDb, 3) + ", \"hvs\": " + jsonNumber(t.hvs * kMilli, 4) +
                ", \"texture\": " + jsonNumber(t.texture * kMilli, 4) + ",\n        \"radialPower\": [";
            // Entry 0 is kept so that the position equals the annulus number r. The power is not
            // scaled to thousandths, and gets nine decimals.
            for (size_t r = 0; r < t.radialPower.size(); ++r)
                out += (r ? ", " : "") + formatFixed(t.radialPower[r], 9);
            out += "]}";
        }
        out += "]}";
    }
    out += "\n  ]\n}\n";
    return out;
}

} // namespace tessera::cli
