// Screening the analysis patches through the library and measuring them.
#include "analyze_channel.h"

#include <algorithm>
#include <cmath>
#include <set>

#include "cli_common.h"
#include "screen_types.h"

namespace tessera::cli {
namespace {

// Screens flat patches and a ramp through TesseraScreen, converts the returned drop levels to ink
// fractions and measures those. analyzeChannel() drives the work: analysisTones() picks the
// inputs, measureTone() fills in the figures for each, and measureRamp() runs last. All of them
// read one coverage table indexed by drop level, which printedLevelCoverage() builds from the
// droplet sizes in a plane file's header or, without usable ones, from even steps. Only the low
// byte of a channel number selects its configuration entry.
std::vector<double> planeDroplets(const ScreensetConfig &config, uint64_t channel, const ScreenInfo &info) {
    const ChannelConfig &entry = config.channels[static_cast<size_t>(channel & 255)];
    if (!isPlaneScreen(info.screenType) || entry.binFile.empty()) return {};
    return readPlaneFileHeader(config.directory + entry.binFile).droplets;
}

// The list must hold one size per level from 1 to maxDrops. Testing maxDrops first keeps an empty
// list from matching a maximum of zero.
bool statesDroplets(const std::vector<double> &droplets, const ScreenInfo &info) {
    return info.maxDrops > 0 && droplets.size() == info.maxDrops;
}

// Screens `levels` (width x height 8-bit ink values) in place through one channel.
void screen(const std::string &screenset, uint64_t channel, std::vector<uint8_t> &levels, size_t width, size_t height) {
    RasterDescriptor raster{sizeof(RasterDescriptor), width, height, width, 8, levels.data()};
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    options.channel = channel;
    // The drop levels replace the ink values in the caller's buffer, so a caller that still needs
    // the input must keep or recompute it.
    const int32_t result = TesseraScreen(screenset.c_str(), &raster, &options);
    if (result != TesseraOk) failWithResult("screening channel " + std::to_string(channel), result);
}

// Levels beyond the table count as full ink.
double coverageOf(const std::vector<double> &coverage, uint8_t level) {
    return level < coverage.size() ? coverage[level] : 1.0;
}

// Expects figures.input to be set, within 0 to 255 because it is narrowed to a byte, and fills in
// the rest. The boundary flag is left alone.
void measureTone(ToneFigures &figures, const std::string &screenset, uint64_t channel,
                 const std::vector<double> &coverage, const measure::HvsFilter &filter) {
    constexpr size_t side = kPatchSize + 2 * kPatchMargin;
    std::vector<uint8_t> levels(side * side, static_cast<uint8_t>(figures.input));
    screen(screenset, channel, levels, side, side);

    std::vector<double> h(kPatchSize * kPatchSize);
    double sum = 0.0;
    for (size_t y = 0; y < kPatchSize; ++y) {
        for (size_t x = 0; x < kPatchSize; ++x) {
            // The offset skips the margin at the top and left, and the loop bounds leave out the
            // one at the bottom and right, so only the middle 512 x 512 of 640 x 640 pixels count.
            const double c = coverageOf(coverage, levels[(y + kPatchMargin) * side + x + kPatchMargin]);
            h[y * kPatchSize + x] = c;
            sum += c;
        }
    }
    figures.tone = figures.input / 255.0;
    figures.printed = sum / static_cast<double>(h.size());
    figures.error = figures.printed - figures.tone;
    double squares = 0.0;
    // Deviations are taken from the printed mean, not the requested tone, so a tone error does not
    // raise the variance.
    for (double c : h)
        squares += (c - figures.printed) * (c - figures.printed);
    figures.variance = squares / static_cast<double>(h.size());

    const measure::Spectrum spectrum =
        measure::bartlettSpectrum(h.data(), kPatchSize, kPatchSize, kPatchSize, kSegment);
    const std::vector<measure::Annulus> annuli = measure::radialAverage(spectrum);
    figures.principalFrequency = measure::principalFrequency(figures.tone, coverage);
    // Needs principalFrequency from the line above. Where the tone equals a level that frequency
    // is 0, and the share is then 0 if there is any pattern and NaN if there is none.
    figures.belowPrincipal = measure::powerShareBelow(spectrum, figures.principalFrequency);
    figures.belowQuarterNyquist = measure::powerShareBelow(spectrum, 0.125);
    figures.anisotropyDb = measure::anisotropyDb(annuli, kSegment);
    figures.radialPower.clear();
    for (const measure::Annulus &a : annuli)
        figures.radialPower.push_back(a.meanPower);

    // Measuring against the requested tone makes hvs include the tone error, while texture covers
    // the pattern alone.
    const measure::Visibility seen = measure::visibility(filter, h.data(), kPatchSize, figures.tone);
    figures.hvs = seen.hvs;
    figures.texture = seen.texture;
}

RampFigures measureRamp(const std::string &screenset, uint64_t channel, const std::vector<double> &coverage) {
    RampFigures ramp;
    ramp.levels.resize(kRampWidth * kRampHeight);
    // Each input value fills four columns: columns 0 to 3 hold 0, and columns 1020 to 1023 hold
    // 255.
    for (size_t y = 0; y < kRampHeight; ++y)
        for (size_t x = 0; x < kRampWidth; ++x)
            ramp.levels[y * kRampWidth + x] = static_cast<uint8_t>(x * 256 / kRampWidth);
    screen(screenset, channel, ramp.levels, kRampWidth, kRampHeight);

    // A band is 1024 / 32 = 32 columns wide and covers eight input values. The first averages 0 to
    // 7, a tone of 3.5 / 255, or 0.0137.
    const size_t bandWidth = kRampWidth / kRampBands;
    double errorSum = 0.0;
    for (size_t band = 0; band < kRampBands; ++band) {
        double tone = 0.0, printed = 0.0;
        for (size_t y = kPatchMargin; y < kRampHeight; ++y) {
            for (size_t x = band * bandWidth; x < (band + 1) * bandWidth; ++x) {
                // Recomputes the input from the column, because screening has overwritten it. The
                // expression must match the one that filled the ramp.
                tone += static_cast<double>(x * 256 / kRampWidth) / 255.0;
                printed += coverageOf(coverage, ramp.levels[y * kRampWidth + x]);
            }
        }
        const double n = static_cast<double>(bandWidth * (kRampHeight - kPatchMargin));
        ramp.tone.push_back(tone / n);
        ramp.printed.push_back(printed / n);
        // The error is taken between band means, so misses of opposite sign within a band cancel.
        const double error = std::fabs(printed / n - tone / n);
        errorSum += error;
        ramp.maxAbsError = std::max(ramp.maxAbsError, error);
    }
    ramp.meanAbsError = errorSum / static_cast<double>(kRampBands);
    return ramp;
}

} // namespace

std::vector<double> printedLevelCoverage(const ScreensetConfig &config, uint64_t channel, const ScreenInfo &info) {
    std::vector<double> droplets = planeDroplets(config, channel, info);
    // A list of the wrong length is dropped whole, never used in part, and levelCoverage() then
    // spaces the levels evenly.
    if (!statesDroplets(droplets, info)) droplets.clear();
    return measure::levelCoverage(static_cast<int64_t>(info.maxDrops), droplets);
}

std::string printedLevelCoverageSource(const ScreensetConfig &config, uint64_t channel, const ScreenInfo &info) {
    // Applies the same test as printedLevelCoverage(), so the text names the source actually used;
    // change the two together.
    if (statesDroplets(planeDroplets(config, channel, info), info))
        return "droplet sizes of " + config.channels[static_cast<size_t>(channel & 255)].binFile;
    return "level / maxDrops";
}

std::string patchDescription() {
    const size_t side = kPatchSize + 2 * kPatchMargin;
    const size_t segments = (kPatchSize / kSegment) * (kPatchSize / kSegment);
    return "flat patches of " + std::to_string(kPatchSize) + " x " + std::to_string(kPatchSize) +
           " pixels from the middle of " + std::to_string(side) + " x " + std::to_string(side) +
           " screened at origin 0, 0; spectra by Bartlett's method over " + std::to_string(segments) + " segments of " +
           std::to_string(kSegment) + " x " + std::to_string(kSegment) + " (no window); the eye's filter reflects " +
           std::to_string(kReflection) + " pixels at the edges";
}

std::vector<ToneFigures> analysisTones(const std::vector<double> &coverage) {
    // The sets merge duplicates and iterate in ascending order, which gives the tones their order.
    std::set<uint32_t> even, all;
    for (size_t i = 0; i < kEvenTones; ++i) {
        // Spreads 32 inputs from 1 to 254: index 0 gives 1, index 1 gives 1 + 8 = 9 and index 31
        // gives 254.
        const auto v = static_cast<uint32_t>(1 + std::lround(static_cast<double>(i) * 253.0 / (kEvenTones - 1)));
        even.insert(v);
        all.insert(v);
    }
    // Visits inner levels only, so a channel with just levels 0 and 1 adds nothing. Coverage 0.5
    // is 127.5 in 8-bit input, rounds to 128 and adds 127, 128 and 129.
    for (size_t k = 1; k + 1 < coverage.size(); ++k) {
        const long v = std::lround(coverage[k] * 255.0);
        for (long u = v - 1; u <= v + 1; ++u)
            if (u >= 1 && u <= 254) all.insert(static_cast<uint32_t>(u));
    }
    std::vector<ToneFigures> tones;
    for (uint32_t v : all) {
        ToneFigures t;
        t.input = v;
        // An input that is both an even tone and a boundary counts as even, so it still enters the
        // means.
        t.boundary = !even.count(v);
        t.tone = v / 255.0;
        tones.push_back(t);
    }
    return tones;
}

ChannelAnalysis analyzeChannel(const std::string &screenset, uint64_t channel, const ScreenInfo &info,
                               const std::vector<double> &coverage, const measure::ViewingModel &model) {
    ChannelAnalysis analysis;
    analysis.channel = channel;
    analysis.info = info;
    analysis.coverage = coverage;
    analysis.tones = analysisTones(coverage);

    // One filter serves all tones, so the transforms are planned and the response tabulated once
    // per channel.
    const measure::HvsFilter filter(model, kPatchSize, kPatchSize, kReflection);
    double errorSum = 0.0, hvsSum = 0.0, textureSum = 0.0, anisotropySum = 0.0;
    size_t even = 0, anisotropic = 0;
    for (ToneFigures &tone : analysis.tones) {
        measureTone(tone, screenset, channel, coverage, filter);
        // Must come before the boundary check: the largest error covers all tones, while the means
        // below take in only the even ones and so rest on the same inputs for every channel.
        analysis.maxAbsError = std::max(analysis.maxAbsError, std::fabs(tone.error));
        if (tone.boundary) continue;
        ++even;
        errorSum += std::fabs(tone.error);
        hvsSum += tone.hvs;
        textureSum += tone.texture;
        // A single NaN would spoil the sum, so tones without a pattern are skipped and the rest
        // counted separately. If none remain, the mean is NaN.
        if (!std::isnan(tone.anisotropyDb)) {
            anisotropySum += tone.anisotropyDb;
            ++anisotropic;
        }
    }
    // The count cannot be zero, since analysisTones() puts the even tones in every list.
    analysis.meanAbsError = errorSum / static_cast<double>(even);
    analysis.meanHvs = hvsSum / static_cast<double>(even);
    analysis.meanTexture = textureSum / static_cast<double>(even);
    analysis.meanAnisotropyDb = anisotropic ? anisotropySum / static_cast<double>(anisotropic) : std::nan("");
    analysis.ramp = measureRamp(screenset, channel, coverage);
    return analysis;
}

} // namespace tessera::cli
