// The sample test chart: a greyscale picture with a continuous ramp, a step wedge, a lit scene of
// smooth gradients and shaded spheres, fine text and line pairs. Computed with exact arithmetic only
// (no library functions whose last bit may differ between machines), so every build writes the same
// bytes.
#pragma once

#include <string>

#include "chart_font.h"

namespace tessera::samplegen {

inline constexpr int kChartWidth = 512;
inline constexpr int kChartHeight = 384;

GreyCanvas testChart();

// A rectangle of the chart, clipped to it.
GreyCanvas chartCrop(const GreyCanvas &chart, int x, int y, int width, int height);

// Binary PGM (P5, maximum value 255) of the canvas.
std::string pgmBytes(const GreyCanvas &canvas, const std::string &comment);

} // namespace tessera::samplegen
