// The halftone figures on patterns whose spectra and filtered values are known: white noise, a
// checkerboard, lines, constants and single sinusoids.
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "measure.h"

namespace tessera::measure {
namespace {

// Builds small synthetic patches with whiteNoise and pattern, passes them through the spectrum,
// level and viewing functions, and compares the results with values that can be worked out by
// hand. Tolerances are wide for the random patch, where the figures scatter, and close to rounding
// error for the regular ones. Patches are stored row by row, and the spectrum tests cut 512 x 512
// pixels into segments of 128.
constexpr double kPi = 3.14159265358979323846;

// The standard fixes the output of mt19937 for a given seed, so the patch is the same on every
// platform. The standard distributions give no such promise, which is why the threshold is applied
// by hand.
std::vector<double> whiteNoise(size_t side, double p, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<double> h(side * side);
    for (double &v : h)
        v = static_cast<double>(random() % 1000000) < p * 1e6 ? 1.0 : 0.0;
    return h;
}

// Takes a plain function pointer, so the lambdas passed in must not capture anything.
std::vector<double> pattern(size_t side, double (*value)(size_t x, size_t y)) {
    std::vector<double> h(side * side);
    for (size_t y = 0; y < side; ++y)
        for (size_t x = 0; x < side; ++x)
            h[y * side + x] = value(x, y);
    return h;
}

TEST(Spectrum, WhiteNoiseIsFlatAtItsVarianceAndIsotropic) {
    const double p = 0.3;
    const std::vector<double> h = whiteNoise(512, p, 7);
    const Spectrum spectrum = bartlettSpectrum(h.data(), 512, 512, 512, 128);
    // 512 / 128 = 4 segments along each side, 4 * 4 = 16 in all.
    EXPECT_EQ(spectrum.segments, 16u);
    const double variance = p * (1 - p);
    const std::vector<Annulus> annuli = radialAverage(spectrum);
    // The corner lies at 90.5, which rounds to ring 91; rings 0 to 91 make 92.
    ASSERT_EQ(annuli.size(), 92u); // radius 0 to the corner at 64 * sqrt(2)
    // The innermost rings average few samples and scatter too much for this tolerance. Beyond 64
    // the rings are cut off by the edges of the square.
    for (size_t r = 8; r <= 64; ++r)
        EXPECT_NEAR(annuli[r].meanPower / variance, 1.0, 0.12) << "radius " << r;
    // The power below a frequency is the disc's share of the frequency square.
    EXPECT_NEAR(powerShareBelow(spectrum, 0.125), kPi * 0.125 * 0.125, 0.005);
    EXPECT_NEAR(powerShareBelow(spectrum, 0.25), kPi * 0.25 * 0.25, 0.008);
    // 16 periodograms averaged: variance over squared mean 1/16, -12 dB.
    EXPECT_NEAR(anisotropyDb(annuli, 128), -12.04, 0.6);
}

TEST(Spectrum, CheckerboardHoldsAllItsPowerAtTheDiagonalNyquist) {
    const std::vector<double> h = pattern(512, [](size_t x, size_t y) { return (x + y) % 2 ? 1.0 : 0.0; });
    const Spectrum spectrum = bartlettSpectrum(h.data(), 512, 512, 512, 128);
    // The pattern swings 0.5 to either side of its mean, a variance of 0.25. One sample holds the
    // power of the whole segment, 0.25 * 128 * 128 = 4096.
    EXPECT_NEAR(spectrum.at(64, 64), 0.25 * 128 * 128, 1e-6);
    double elsewhere = 0;
    for (long ky = 0; ky < 128; ++ky)
        for (long kx = 0; kx < 128; ++kx)
            if (kx != 64 || ky != 64) elsewhere += spectrum.at(kx, ky);
    EXPECT_LT(elsewhere, 1e-18);
    // Index 64 of 128 is half a cycle per pixel on each axis, so the diagonal is sqrt(0.25 + 0.25)
    // = 0.7071. The two limits below, 0.70 and 0.71, lie just on either side of it.
    EXPECT_NEAR(sampleFrequency(spectrum, 64, 64), std::sqrt(0.5), 1e-12);
    EXPECT_EQ(powerShareBelow(spectrum, 0.70), 0.0);
    EXPECT_EQ(powerShareBelow(spectrum, 0.71), 1.0);
    // Nothing in the annuli 2..64: no anisotropy to speak of.
    EXPECT_TRUE(std::isnan(anisotropyDb(radialAverage(spectrum), 128)));
}

TEST(Spectrum, LinesAreStronglyAnisotropicAndFlatPatchesHaveNoPattern) {
    const std::vector<double> lines = pattern(512, [](size_t x, size_t) { return x % 4 == 0 ? 1.0 : 0.0; });
    const Spectrum spectrum = bartlettSpectrum(lines.data(), 512, 512, 512, 128);
    // Vertical lines put their power on the horizontal axis alone, so a ring that holds any has a
    // few strong samples among many empty ones.
    EXPECT_GT(anisotropyDb(radialAverage(spectrum), 128), 15.0);

    // One third has no exact binary form, so taking off the mean may leave rounding residue. That
    // must still count as no pattern.
    const std::vector<double> flat(512 * 512, 1.0 / 3.0);
    const Spectrum none = bartlettSpectrum(flat.data(), 512, 512, 512, 128);
    EXPECT_TRUE(std::isnan(powerShareBelow(none, 0.125)));
    EXPECT_TRUE(std::isnan(anisotropyDb(radialAverage(none), 128)));

    // A side of 100 cannot hold one segment of 128.
    EXPECT_THROW(bartlettSpectrum(flat.data(), 100, 512, 512, 128), std::invalid_argument);
}

TEST(PrincipalFrequency, FollowsTheShareOfTheUpperOfTwoMixedLevels) {
    // With q the share of the upper level, the expected values are the square root of the smaller
    // of q and 1 - q. Tone 0.45 between 0.3 and 0.6 has q = 0.5 and gives sqrt(0.5).
    struct Case {
        double tone;
        std::vector<double> coverage;
        double expected;
    };
    const Case cases[] = {
        {0.25, {0.0, 1.0}, 0.5},
        {0.75, {0.0, 1.0}, 0.5},
        {0.5, {0.0, 1.0}, std::sqrt(0.5)},
        {0.25, {0.0, 1.0 / 3, 2.0 / 3, 1.0}, 0.5},           // q = 0.75 between levels 0 and 1
        {0.5, {0.0, 1.0 / 3, 2.0 / 3, 1.0}, std::sqrt(0.5)}, // half way between levels 1 and 2
        {2.0 / 3, {0.0, 1.0 / 3, 2.0 / 3, 1.0}, 0.0},        // a level's own coverage: flat
        {0.45, {0.0, 0.3, 0.6, 1.0}, std::sqrt(0.5)},        // droplet sizes
        {0.0, {0.0, 1.0}, 0.0},
    };
    for (const Case &c : cases)
        EXPECT_NEAR(principalFrequency(c.tone, c.coverage), c.expected, 1e-12) << c.tone;
}

// The table has an entry for each of 256 levels. Those above maxDrops repeat the coverage of the
// top level, and maxDrops 0 gives zeros without a division by zero.
TEST(LevelCoverage, DropletSizesWhenTheChannelStatesOnePerLevel) {
    struct Case {
        int64_t maxDrops;
        std::vector<double> droplets;
        std::vector<double> firstFive;
    };
    const Case cases[] = {
        {3, {}, {0.0, 1.0 / 3, 2.0 / 3, 1.0, 1.0}},
        {3, {0.3, 0.6, 1.0}, {0.0, 0.3, 0.6, 1.0, 1.0}},
        {3, {0.5}, {0.0, 1.0 / 3, 2.0 / 3, 1.0, 1.0}}, // not one per level: ignored
        {1, {}, {0.0, 1.0, 1.0, 1.0, 1.0}},
        {0, {}, {0.0, 0.0, 0.0, 0.0, 0.0}},
    };
    for (const Case &c : cases) {
        const std::vector<double> coverage = levelCoverage(c.maxDrops, c.droplets);
        ASSERT_EQ(coverage.size(), 256u);
        for (size_t k = 0; k < c.firstFive.size(); ++k)
            EXPECT_DOUBLE_EQ(coverage[k], c.firstFive[k]) << "maxDrops " << c.maxDrops << " level " << k;
    }
}

TEST(ViewingModel, NasanenAtSixHundredDpiAndThirtyCentimetres) {
    const ViewingModel model;
    // One degree at 30 cm spans 30 * tan(1 degree) = 0.5237 cm, and 600 dpi is 236.2 pixels per
    // cm, which gives 123.7.
    EXPECT_NEAR(model.pixelsPerDegree(), 123.7, 0.05);
    EXPECT_NEAR(model.cutoffCyclesPerDegree(), 5.169, 0.0005);
    EXPECT_NEAR(model.cutoffCyclesPerPixel(), 0.04179, 0.000005);
    EXPECT_DOUBLE_EQ(model.response(0.0), 1.0);
    EXPECT_NEAR(model.response(0.04179), std::exp(-1.0), 1e-4);
    ViewingModel closer;
    // The cutoff per degree belongs to the eye and stays; with twice the pixels in a degree, the
    // cutoff per pixel halves.
    closer.dpi = 1200;
    EXPECT_NEAR(closer.cutoffCyclesPerPixel(), 0.04179 / 2, 0.000005);
}

TEST(HvsFilter, ScalesASinusoidByTheModelsResponseAndKeepsConstants) {
    const ViewingModel model;
    // A tile that wraps around: a sinusoid of 4 periods over 128 pixels comes out scaled by H(1/32).
    const HvsFilter periodic(model, 128, 128, 0);
    const std::vector<double> wave =
        pattern(128, [](size_t x, size_t y) { return std::cos(2 * kPi * 4.0 * static_cast<double>(x + y) / 128.0); });
    // Four periods along each axis give a diagonal frequency of sqrt(2) / 32 = 0.0442, a little
    // above the cutoff, so the response is about 0.35. Whole periods fit the tile, so wrapping
    // adds no seam.
    const double f = std::sqrt(2.0) * 4.0 / 128.0;
    EXPECT_NEAR(periodic.rms(wave.data(), 128) / rootMeanSquare(wave), model.response(f), 1e-9);

    // A patch with reflected edges: a constant stays the constant, so h - t of a flat patch is its error.
    const HvsFilter reflected(model, 200, 150, 64);
    const std::vector<double> flat(200 * 150, 0.4);
    for (double v : reflected.apply(flat.data(), 200))
        ASSERT_NEAR(v, 0.4, 1e-12);
    // The patch prints 0.4 where 0.39 is asked for. The whole 0.01 is a constant error, which the
    // eye sees in full, and no texture is left.
    const Visibility seen = visibility(reflected, flat.data(), 200, 0.39);
    EXPECT_NEAR(seen.hvs, 0.01, 1e-12);
    EXPECT_NEAR(seen.texture, 0.0, 1e-12);
    // A margin of 64 is wider than the 50 pixels there are to reflect.
    EXPECT_THROW(HvsFilter(model, 50, 50, 64), std::invalid_argument);
}

} // namespace
} // namespace tessera::measure
