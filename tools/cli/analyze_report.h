// The one-page picture of an analysis (PNG, drawn with Cairo): tone reproduction with the ideal line,
// tone error, texture per tone, spectra of a few tones and a magnified crop of the ramp.
#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "analyze_channel.h"

namespace tessera::cli {

constexpr int kReportWidth = 1600;
constexpr int kReportHeight = 1200;

// A panel of the page, in pixels; its frame is drawn on its outermost pixels.
struct ReportPanel {
    const char *title;
    int x, y, width, height;
};
enum ReportPanelIndex { kToneCurvePanel, kToneErrorPanel, kTexturePanel, kSpectraPanel, kFiguresPanel, kRampPanel };
constexpr std::array<ReportPanel, 6> kReportPanels = {{
    {"Tone reproduction: printed coverage against input", 40, 130, 480, 400},
    {"Tone error (thousandths of full ink)", 560, 130, 480, 400},
    {"Visible texture per tone (thousandths)", 1080, 130, 480, 400},
    {"Radially averaged power spectra (power / variance)", 40, 590, 1000, 360},
    {"Figures", 1080, 590, 480, 360},
    {"Ramp, its first columns (paper to 37 % ink), every pixel drawn 4 x 4", 40, 1000, 1520, 160},
}};
// The ramp crop: the first kRampCropColumns columns of kRampCropRows rows (shared by the channels,
// one strip each) from the first measured ramp row, each pixel drawn kRampZoom x kRampZoom inside the
// ramp panel's frame.
constexpr int kRampZoom = 4;
constexpr int kRampCropColumns = (1520 - 2) / kRampZoom;
constexpr int kRampCropRows = (160 - 2) / kRampZoom;

// Grey drawn for a level in the ramp crop: the light its coverage lets through, 0..255.
inline uint8_t rampGrey(double coverage) {
    const long grey = std::lround((1.0 - coverage) * 255.0);
    return static_cast<uint8_t>(grey < 0 ? 0 : grey > 255 ? 255 : grey);
}

void writeAnalysisReport(const std::string &path, const AnalysisRun &run);

} // namespace tessera::cli
