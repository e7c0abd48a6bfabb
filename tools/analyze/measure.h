// The figures by which a halftone is judged: printed coverage per drop level, power spectra by
// Bartlett's method with their radial average, low-frequency shares and anisotropy, and the texture
// an eye sees through a contrast-sensitivity low-pass. Used by `tessera analyze` and by the
// generator of the built-in tiles, so that both measure a screen the same way.
//
// A halftone h is an ink fraction 0..1 per pixel (a drop level's coverage); a target t is the contone
// ink the input asked for. Frequencies are in cycles per pixel (Nyquist 0.5 on either axis).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace tessera::measure {

// ---- Coverage ---------------------------------------------------------------------------------------

// Share of paper that each drop level 0..255 covers: level k covers droplets[k - 1] when the channel
// states exactly maxDrops droplet sizes, else k / maxDrops; levels above maxDrops cover it whole and
// level 0 not at all. A channel without levels (maxDrops 0 or less) covers nothing.
std::vector<double> levelCoverage(int64_t maxDrops, const std::vector<double> &droplets);

// ---- Spectra ----------------------------------------------------------------------------------------

// Averaged periodogram of a patch by Bartlett's method: the patch is cut into square segments of
// `segment` pixels (as many whole ones as fit), each segment's values less the mean of all of them
// transformed without a window, |X(k)|^2 / segment^2 averaged over the segments. With this scale a
// white pattern of variance v has a flat spectrum of height v, and the mean over all samples is the
// variance of the pattern.
struct Spectrum {
    size_t segment = 0;                // samples per axis
    size_t segments = 0;               // periodograms averaged
    std::vector<double> power;         // segment x segment, row ky, column kx; index 0 is the mean (DC)
    double at(long kx, long ky) const; // kx, ky taken modulo segment
};
Spectrum bartlettSpectrum(const double *values, size_t width, size_t height, size_t stride, size_t segment = 128);

// Radius of sample (kx, ky) in cycles per pixel, the indices folded to -segment/2 .. segment/2 - 1.
double sampleFrequency(const Spectrum &spectrum, long kx, long ky);

// One annulus of the radial average: the samples whose radius, in units of 1 / segment cycles per
// pixel, rounds to `radius`.
struct Annulus {
    size_t radius = 0;
    size_t samples = 0;
    double meanPower = 0;  // the radially averaged power spectrum at this radius
    double anisotropy = 0; // variance of the samples over their squared mean; 0 without power
};
std::vector<Annulus> radialAverage(const Spectrum &spectrum);

// Share of the pattern's power (every sample but DC) at frequencies strictly below `frequency`;
// NaN when the pattern has no power.
double powerShareBelow(const Spectrum &spectrum, double frequency);

// Mean anisotropy of the annuli from radius 2 to segment / 2 that hold power, in dB; NaN when none
// does. An isotropic pattern averaged over 16 segments sits near -12 dB.
double anisotropyDb(const std::vector<Annulus> &annuli, size_t segment);

// Principal frequency of a tone: sqrt(p) with p = min(q, 1 - q), q the share of the upper of the
// two adjacent level coverages that mix to `tone` (coverage[0..maxDrops] ascending). A tone on a
// level's coverage gives 0.
double principalFrequency(double tone, const std::vector<double> &coverage);

// ---- The eye ----------------------------------------------------------------------------------------

// Nasanen's contrast sensitivity used as a low-pass: H(f) = exp(-f / (c ln L + d)), f in cycles per
// degree, H(0) = 1, for a print of `dpi` viewed from `distanceCm`.
struct ViewingModel {
    double dpi = 600.0;
    double distanceCm = 30.0;
    double c = 0.525;
    double d = 3.91;
    double luminance = 11.0; // cd/m^2

    double pixelsPerDegree() const;
    double cutoffCyclesPerDegree() const; // c ln L + d
    double cutoffCyclesPerPixel() const;  // the same in cycles per pixel
    double response(double cyclesPerPixel) const;
    // The model and its parameters in one line, as reported with the figures.
    std::string description() const;
};

// Filters fields of one size through the model's low-pass. With `pad` > 0 the field is extended by
// reflection of `pad` pixels at every edge (about the edge pixel, which is not repeated:
// d c b | a b c d | c b a, so that a checkerboard runs on unbroken) before the circular transform, as for a patch cut
// from a print; with `pad` 0 it wraps around, as a tile repeated edge to edge does. The transforms are planned once per
// filter; one filter is used by one thread at a time, several filters may run on several threads.
class HvsFilter {
  public:
    HvsFilter(const ViewingModel &model, size_t width, size_t height, size_t pad);
    ~HvsFilter();
    HvsFilter(const HvsFilter &) = delete;
    HvsFilter &operator=(const HvsFilter &) = delete;

    size_t width() const { return width_; }
    size_t height() const { return height_; }

    // `field` (width x height, rows `stride` values apart) filtered, without the padding.
    std::vector<double> apply(const double *field, size_t stride) const;
    // Root mean square of the filtered field.
    double rms(const double *field, size_t stride) const;

  private:
    struct Plans;
    size_t width_, height_, pad_;
    std::unique_ptr<Plans> plans_;
};

// Root mean square of a field.
double rootMeanSquare(const std::vector<double> &values);

// What the eye sees of a patch h against its target ink t: "hvs" is the RMS of the filtered h - t,
// "texture" the RMS of the filtered h - mean(h), the visible pattern alone. Both in ink fractions.
struct Visibility {
    double hvs = 0;
    double texture = 0;
};
Visibility visibility(const HvsFilter &filter, const double *h, size_t stride, double target);

} // namespace tessera::measure
