// The preview of a screened image: every drop level drawn as the share of paper its ink covers, the
// inks of all channels laid over each other subtractively, optionally magnified so that single drops
// can be seen.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "image.h"

namespace tessera::cli {

// Colour of full ink coverage, each component 0 (absorbs all) to 1 (absorbs nothing).
struct InkColour {
    double red, green, blue;
};

// "cyan", "magenta", "yellow", "black", "red", "green", "blue" (or c, m, y, k, r, g, b), or "#RRGGBB";
// anything else is a UsageError naming the nearest ink.
InkColour parseInkColour(const std::string &text);
// Channels 0 to 3 are cyan, magenta, yellow and black; any other channel black.
InkColour defaultInkColour(uint64_t screensetChannel);

struct PreviewChannel {
    const Plane *levels = nullptr; // drop levels, 8 bits
    InkColour ink{0, 0, 0};
    std::vector<double> coverage; // share of paper covered, per level 0..255 (printedLevelCoverage)
};

void writePreview(OutputFile &output, const std::vector<PreviewChannel> &channels, uint32_t zoom);

} // namespace tessera::cli
