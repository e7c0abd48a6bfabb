// Bartlett spectra of a halftone patch, their radial average and the figures read from it.
#include <cmath>
#include <limits>
#include <stdexcept>

#include "measure.h"
#include "measure_fft.h"

namespace tessera::measure {
namespace {

// Below this a pattern's power is taken for rounding noise: a flat patch less its mean leaves ~1e-33.
constexpr double kNoPower = 1e-20;

// Maps a bin index to its signed frequency, from -n/2 to n/2 - 1. With 128 bins, 63 stays 63, 64
// becomes -64 and 127 becomes -1. The remainder of a negative k is negative in C++, hence the
// correction before folding.
long folded(long k, size_t segment) {
    const long n = static_cast<long>(segment);
    long m = k % n;
    if (m < 0) m += n;
    return m >= n / 2 ? m - n : m;
}

} // namespace

// The spectrum is periodic, so any index wraps: -1 reads the last bin. Adding n before the second
// remainder keeps negative indices in range.
double Spectrum::at(long kx, long ky) const {
    const long n = static_cast<long>(segment);
    const long x = ((kx % n) + n) % n;
    const long y = ((ky % n) + n) % n;
    return power[static_cast<size_t>(y) * segment + static_cast<size_t>(x)];
}

// Averages the power of adjoining, non-overlapping segments. A 512 x 512 patch with segments of
// 128 gives 4 x 4 = 16 of them. Pixels beyond the last whole segment are left out of both the mean
// and the spectrum.
Spectrum bartlettSpectrum(const double *values, size_t width, size_t height, size_t stride, size_t segment) {
    if (segment < 2 || segment % 2 != 0) throw std::invalid_argument("spectrum segments need an even size");
    const size_t across = width / segment, down = height / segment;
    if (across == 0 || down == 0) throw std::invalid_argument("the patch is smaller than one spectrum segment");

    const size_t usedWidth = across * segment, usedHeight = down * segment;
    double sum = 0.0;
    for (size_t y = 0; y < usedHeight; ++y)
        for (size_t x = 0; x < usedWidth; ++x)
            sum += values[y * stride + x];
    // One mean serves all segments, so differences in tone from segment to segment remain in the
    // zero-frequency bin.
    const double mean = sum / static_cast<double>(usedWidth * usedHeight);

    const size_t samples = segment * segment;
    fft::ComplexBuffer buffer = fft::complexBuffer(samples);
    fft::Plan plan;
    {
        const std::lock_guard<std::mutex> hold(fft::plannerLock());
        plan.reset(fftw_plan_dft_2d(static_cast<int>(segment), static_cast<int>(segment), buffer.get(), buffer.get(),
                                    FFTW_FORWARD, FFTW_ESTIMATE));
    }
    if (!plan) throw std::runtime_error("FFTW cannot plan the spectrum transform");

    Spectrum spectrum;
    spectrum.segment = segment;
    spectrum.segments = across * down;
    spectrum.power.assign(samples, 0.0);
    for (size_t sy = 0; sy < down; ++sy) {
        for (size_t sx = 0; sx < across; ++sx) {
            for (size_t y = 0; y < segment; ++y) {
                const double *row = values + (sy * segment + y) * stride + sx * segment;
                for (size_t x = 0; x < segment; ++x) {
                    buffer[y * segment + x][0] = row[x] - mean;
                    // The transform works in place and leaves its output in the buffer, so the
                    // imaginary parts must be cleared for every segment.
                    buffer[y * segment + x][1] = 0.0;
                }
            }
            fftw_execute(plan.get());
            for (size_t i = 0; i < samples; ++i)
                spectrum.power[i] += buffer[i][0] * buffer[i][0] + buffer[i][1] * buffer[i][1];
        }
    }
    // With this scale the mean over all bins equals the variance of the pixels used: white noise
    // of variance 0.25 averages 0.25 per bin.
    const double scale = 1.0 / (static_cast<double>(samples) * static_cast<double>(spectrum.segments));
    for (double &p : spectrum.power)
        p *= scale;
    return spectrum;
}

double sampleFrequency(const Spectrum &spectrum, long kx, long ky) {
    const double fx = static_cast<double>(folded(kx, spectrum.segment));
    const double fy = static_cast<double>(folded(ky, spectrum.segment));
    return std::sqrt(fx * fx + fy * fy) / static_cast<double>(spectrum.segment);
}

std::vector<Annulus> radialAverage(const Spectrum &spectrum) {
    const long n = static_cast<long>(spectrum.segment);
    // Rounds the distance to the nearest whole bin: (3, 4) falls in annulus 5, and (1, 1), at
    // 1.41, in annulus 1.
    const auto radiusOf = [&](long kx, long ky) {
        const double fx = static_cast<double>(folded(kx, spectrum.segment));
        const double fy = static_cast<double>(folded(ky, spectrum.segment));
        return static_cast<size_t>(std::lround(std::sqrt(fx * fx + fy * fy)));
    };
    // The bin at (n/2, n/2) lies farthest out. For 128 bins its distance is 90.51, so the radii
    // run from 0 to 91.
    std::vector<Annulus> annuli(radiusOf(n / 2, n / 2) + 1);
    std::vector<double> sums(annuli.size(), 0.0);
    for (long ky = 0; ky < n; ++ky) {
        for (long kx = 0; kx < n; ++kx) {
            const size_t r = radiusOf(kx, ky);
            ++annuli[r].samples;
            sums[r] += spectrum.at(kx, ky);
        }
    }
    std::vector<double> squares(annuli.size(), 0.0);
    for (size_t r = 0; r < annuli.size(); ++r) {
        annuli[r].radius = r;
        // No annulus is empty: the axes supply each radius up to n/2, and from there to the corner
        // the distance grows by less than one per bin.
        annuli[r].meanPower = sums[r] / static_cast<double>(annuli[r].samples);
    }
    for (long ky = 0; ky < n; ++ky) {
        for (long kx = 0; kx < n; ++kx) {
            const size_t r = radiusOf(kx, ky);
            const double d = spectrum.at(kx, ky) - annuli[r].meanPower;
            squares[r] += d * d;
        }
    }
    for (size_t r = 0; r < annuli.size(); ++r) {
        const double mean = annuli[r].meanPower;
        // Variance of the power within the annulus over its squared mean. Powers 1 and 3 have mean
        // 2 and variance 1, giving 0.25. Annuli without power keep their initial value, which
        // avoids dividing by almost nothing.
        if (mean > kNoPower) annuli[r].anisotropy = squares[r] / static_cast<double>(annuli[r].samples) / (mean * mean);
    }
    return annuli;
}

double powerShareBelow(const Spectrum &spectrum, double frequency) {
    const long n = static_cast<long>(spectrum.segment);
    double total = 0.0, below = 0.0;
    for (long ky = 0; ky < n; ++ky) {
        for (long kx = 0; kx < n; ++kx) {
            if (kx == 0 && ky == 0) continue;
            const double p = spectrum.at(kx, ky);
            total += p;
            if (sampleFrequency(spectrum, kx, ky) < frequency) below += p;
        }
    }
    // A flat patch has no power to share out, so the answer is NaN rather than a ratio of rounding
    // noise.
    if (total / static_cast<double>(n * n) <= kNoPower) return std::numeric_limits<double>::quiet_NaN();
    return below / total;
}

double anisotropyDb(const std::vector<Annulus> &annuli, size_t segment) {
    double strongest = 0.0;
    for (const Annulus &a : annuli)
        strongest = std::max(strongest, a.meanPower);
    double sum = 0.0;
    size_t counted = 0;
    for (const Annulus &a : annuli) {
        // Radii 0 and 1 hold too few bins for a useful variance, and past half the segment the
        // square cuts the rings into corner arcs.
        if (a.radius < 2 || a.radius > segment / 2) continue;
        // The second test drops annuli that are negligible beside the strongest one, where
        // rounding could dominate the ratio.
        if (a.meanPower <= kNoPower || a.meanPower <= strongest * 1e-12) continue;
        sum += a.anisotropy;
        ++counted;
    }
    if (counted == 0 || sum <= 0.0) return std::numeric_limits<double>::quiet_NaN();
    // The average is taken before the logarithm: 0.1 and 0.3 average 0.2, which is -7.0 dB.
    return 10.0 * std::log10(sum / static_cast<double>(counted));
}

double principalFrequency(double tone, const std::vector<double> &coverage) {
    for (size_t k = 0; k + 1 < coverage.size(); ++k) {
        const double low = coverage[k], high = coverage[k + 1];
        // Finds the two neighbouring levels around the tone; equal neighbours are skipped so the
        // division is defined. For levels 0, 0.5 and 1 and tone 0.6, q is 0.2 and the result
        // 0.447. A tone exactly on a level gives 0, as does one outside the table.
        if (tone >= low && tone <= high && high > low) {
            const double q = (tone - low) / (high - low);
            return std::sqrt(std::min(q, 1.0 - q));
        }
    }
    return 0.0;
}

} // namespace tessera::measure
