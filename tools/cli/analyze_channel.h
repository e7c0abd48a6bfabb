// How one screenset channel prints: flat patches of many tones and a ramp, screened through the
// library's public interface, measured with the figures of the measure library (tools/analyze).
// Ink figures are fractions of full ink here; the command prints them in thousandths.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "measure.h"
#include "screenset_config.h"
#include "tessera.h"

namespace tessera::cli {

// A flat patch is screened kPatchMargin pixels larger on every side than the kPatchSize square that is
// measured, so that a screen which starts at the raster's first pixel (error diffusion) is measured
// in its steady state. Spectra use kSegment segments; the eye's filter reflects kReflection pixels.
constexpr size_t kPatchSize = 512;
constexpr size_t kPatchMargin = 64;
constexpr size_t kSegment = 128;
constexpr size_t kReflection = 64;
// The ramp: kRampWidth columns from input 0 to 255 (four columns per value), kRampHeight rows, of
// which the first kPatchMargin are not measured; measured in kRampBands bands of columns.
constexpr size_t kRampWidth = 1024;
constexpr size_t kRampHeight = 320;
constexpr size_t kRampBands = 32;
// Evenly spaced tones from 1/255 to 254/255; the level boundaries come on top.
constexpr size_t kEvenTones = 32;

// Coverage of each drop level 0..255 of a channel, the rule the preview draws with: the droplet sizes
// of a plane screen's plane bin file when it states them, else level / maxDrops.
std::vector<double> printedLevelCoverage(const ScreensetConfig &config, uint64_t channel, const ScreenInfo &info);
// Where printedLevelCoverage takes its figures from, in words.
std::string printedLevelCoverageSource(const ScreensetConfig &config, uint64_t channel, const ScreenInfo &info);

struct ToneFigures {
    uint32_t input = 0;    // 8-bit ink value of the patch
    bool boundary = false; // added at (or 1/255 beside) a level boundary, not one of the even tones
    double tone = 0;       // input / 255
    double printed = 0;    // mean coverage of the measured patch
    double error = 0;      // printed - tone
    double variance = 0;   // of the printed coverage over the patch
    double principalFrequency = 0;
    double belowPrincipal = 0;      // share of the power below the principal frequency (NaN: no pattern)
    double belowQuarterNyquist = 0; // share below 0.125 cycles per pixel
    double anisotropyDb = 0;        // NaN: no pattern
    double hvs = 0;
    double texture = 0;
    std::vector<double> radialPower; // radially averaged power spectrum, annulus r at r / kSegment
};

struct RampFigures {
    std::vector<uint8_t> levels;       // kRampWidth x kRampHeight drop levels
    std::vector<double> tone, printed; // per band: mean input ink and mean printed coverage
    double meanAbsError = 0, maxAbsError = 0;
};

struct ChannelAnalysis {
    uint64_t channel = 0;
    ScreenInfo info{};
    std::vector<double> coverage; // levels 0..maxDrops
    std::string coverageSource;
    std::vector<ToneFigures> tones; // ascending input
    RampFigures ramp;
    // Means over the even tones; the largest error over every tone.
    double meanAbsError = 0, maxAbsError = 0, meanHvs = 0, meanTexture = 0, meanAnisotropyDb = 0;
};

// What one run of the command measured.
struct AnalysisRun {
    std::string screenset;
    measure::ViewingModel model;
    std::vector<ChannelAnalysis> channels;
};

// How the patches are cut and measured, in one line.
std::string patchDescription();

// The tones analysed for these level coverages (levels 0..maxDrops): the even tones, and for a
// multi-level channel each inner level's coverage in 8-bit input and the inputs 1 either side.
std::vector<ToneFigures> analysisTones(const std::vector<double> &coverage);

// Screens and measures one channel of a screenset through a started library. `coverage` holds the
// coverage of levels 0..maxDrops.
ChannelAnalysis analyzeChannel(const std::string &screenset, uint64_t channel, const ScreenInfo &info,
                               const std::vector<double> &coverage, const measure::ViewingModel &model);

} // namespace tessera::cli
