// The eye's low-pass: Nasanen's contrast sensitivity at a print resolution and viewing distance, and
// a filter that applies it to fields through one forward and one inverse real transform.
#include <charconv>
#include <cmath>
#include <stdexcept>

#include "measure.h"
#include "measure_fft.h"

namespace tessera::measure {
namespace {

// Turns viewing conditions into an exponential frequency response and applies it to fields in the
// frequency domain. The HvsFilter constructor plans both transforms and tabulates the response
// once; apply() then mirrors the field into a padded buffer, transforms, weights, transforms back
// and crops. visibility() runs a field less its mean through that path and adds the tone error
// afterwards. Calls on one filter share its two work buffers, so they must not overlap.
constexpr double kPi = 3.14159265358979323846;

// Locale-independent number text: the figures are read by scripts.
std::string number(double value, int decimals) {
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, decimals);
    return std::string(text, result.ptr);
}

// Mirrors an index about the edge sample without repeating it: for size 512, -1 becomes 1 and 512
// becomes 510. It mirrors once only, so x must stay within -(size - 1) and 2 * size - 2, which the
// constructor ensures by refusing a pad as large as either side.
size_t reflected(long x, size_t size) {
    const long n = static_cast<long>(size);
    if (x < 0) return static_cast<size_t>(-x);
    if (x >= n) return static_cast<size_t>(2 * n - 2 - x);
    return static_cast<size_t>(x);
}

} // namespace

// The width that one degree covers at the viewing distance, divided by the pixel pitch. At 300 dpi
// and 30 cm that is 0.5236 cm / 0.00847 cm, about 61.8 pixels.
double ViewingModel::pixelsPerDegree() const {
    const double pixelCm = 2.54 / dpi;
    return 2.0 * distanceCm * std::tan(0.5 * kPi / 180.0) / pixelCm;
}

double ViewingModel::cutoffCyclesPerDegree() const { return c * std::log(luminance) + d; }

double ViewingModel::cutoffCyclesPerPixel() const { return cutoffCyclesPerDegree() / pixelsPerDegree(); }

// The cutoff is a decay constant, not a hard limit: the response is 1 at frequency zero and 1/e,
// about 0.37, at the cutoff.
double ViewingModel::response(double cyclesPerPixel) const {
    return std::exp(-cyclesPerPixel / cutoffCyclesPerPixel());
}

std::string ViewingModel::description() const {
    return "Nasanen low-pass H(f) = exp(-f / (c ln L + d)), c = " + number(c, 3) + ", d = " + number(d, 2) +
           ", L = " + number(luminance, 1) + " cd/m^2; " + number(dpi, 0) + " dpi viewed from " +
           number(distanceCm, 1) + " cm: " + number(pixelsPerDegree(), 1) + " pixels per degree, H(f) = exp(-f / " +
           number(cutoffCyclesPerPixel(), 5) + ") with f in cycles per pixel";
}

// The plans keep the addresses of field and spectrum, so neither buffer may be replaced once
// planning is done. Members are destroyed in reverse order, which releases the plans before the
// buffers.
struct HvsFilter::Plans {
    size_t paddedWidth = 0, paddedHeight = 0, halfWidth = 0;
    fft::RealBuffer field;
    fft::ComplexBuffer spectrum;
    std::vector<double> response; // H(f) / (samples), per sample of the half spectrum
    fft::Plan forward, backward;
};

HvsFilter::HvsFilter(const ViewingModel &model, size_t width, size_t height, size_t pad)
    : width_(width), height_(height), pad_(pad), plans_(std::make_unique<Plans>()) {
    if (width == 0 || height == 0) throw std::invalid_argument("nothing to filter");
    if (pad >= width || pad >= height) throw std::invalid_argument("the reflection is wider than the field");
    Plans &p = *plans_;
    p.paddedWidth = width + 2 * pad;
    p.paddedHeight = height + 2 * pad;
    // The spectrum of real input is conjugate symmetric, so FFTW stores only columns 0 to
    // paddedWidth / 2: 321 of them for a padded width of 640.
    p.halfWidth = p.paddedWidth / 2 + 1;
    p.field = fft::realBuffer(p.paddedWidth * p.paddedHeight);
    p.spectrum = fft::complexBuffer(p.paddedHeight * p.halfWidth);
    {
        const std::lock_guard<std::mutex> hold(fft::plannerLock());
        const int rows = static_cast<int>(p.paddedHeight), columns = static_cast<int>(p.paddedWidth);
        // FFTW takes the row count first. FFTW_ESTIMATE chooses a plan without timing trials.
        // Calling reset under the lock works because both owners are still empty; replacing a live
        // plan would run DestroyPlan, which takes the same lock and would deadlock.
        p.forward.reset(fftw_plan_dft_r2c_2d(rows, columns, p.field.get(), p.spectrum.get(), FFTW_ESTIMATE));
        p.backward.reset(fftw_plan_dft_c2r_2d(rows, columns, p.spectrum.get(), p.field.get(), FFTW_ESTIMATE));
    }
    if (!p.forward || !p.backward) throw std::runtime_error("FFTW cannot plan the filter transforms");

    // FFTW does not normalise, so a forward and an inverse transform multiply the field by the
    // sample count. Dividing the response by it here saves a separate pass in apply().
    const double samples = static_cast<double>(p.paddedWidth * p.paddedHeight);
    p.response.resize(p.paddedHeight * p.halfWidth);
    for (size_t ky = 0; ky < p.paddedHeight; ++ky) {
        // Rows past the middle hold negative frequencies: of 640 rows, row 639 is -1/640. Columns
        // need no such step because the half spectrum ends at the middle.
        const double fy = (ky <= p.paddedHeight / 2 ? static_cast<double>(ky)
                                                    : static_cast<double>(ky) - static_cast<double>(p.paddedHeight)) /
                          static_cast<double>(p.paddedHeight);
        for (size_t kx = 0; kx < p.halfWidth; ++kx) {
            const double fx = static_cast<double>(kx) / static_cast<double>(p.paddedWidth);
            p.response[ky * p.halfWidth + kx] = model.response(std::sqrt(fx * fx + fy * fy)) / samples;
        }
    }
}

// Defined here because unique_ptr can delete Plans only where the type is complete.
HvsFilter::~HvsFilter() = default;

// Reads height_ rows that start stride values apart and returns them filtered and tightly packed,
// width_ values per row.
std::vector<double> HvsFilter::apply(const double *field, size_t stride) const {
    Plans &p = *plans_;
    const long pad = static_cast<long>(pad_);
    for (size_t py = 0; py < p.paddedHeight; ++py) {
        const double *row = field + reflected(static_cast<long>(py) - pad, height_) * stride;
        double *out = p.field.get() + py * p.paddedWidth;
        for (size_t px = 0; px < p.paddedWidth; ++px)
            out[px] = row[reflected(static_cast<long>(px) - pad, width_)];
    }
    fftw_execute(p.forward.get());
    for (size_t i = 0; i < p.response.size(); ++i) {
        p.spectrum[i][0] *= p.response[i];
        p.spectrum[i][1] *= p.response[i];
    }
    // The inverse real transform may overwrite the spectrum, which does no harm because the next
    // call computes it afresh.
    fftw_execute(p.backward.get());
    std::vector<double> filtered(width_ * height_);
    for (size_t y = 0; y < height_; ++y) {
        const double *row = p.field.get() + (y + pad_) * p.paddedWidth + pad_;
        std::copy(row, row + width_, filtered.begin() + static_cast<long>(y * width_));
    }
    return filtered;
}

double HvsFilter::rms(const double *field, size_t stride) const { return rootMeanSquare(apply(field, stride)); }

double rootMeanSquare(const std::vector<double> &values) {
    // An empty list gives 0 instead of the NaN of 0 / 0.
    if (values.empty()) return 0.0;
    double sum = 0.0;
    for (double v : values)
        sum += v * v;
    return std::sqrt(sum / static_cast<double>(values.size()));
}

Visibility visibility(const HvsFilter &filter, const double *h, size_t stride, double target) {
    const size_t width = filter.width(), height = filter.height();
    double sum = 0.0;
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            sum += h[y * stride + x];
    const double mean = sum / static_cast<double>(width * height);
    std::vector<double> pattern(width * height);
    for (size_t y = 0; y < height; ++y)
        for (size_t x = 0; x < width; ++x)
            pattern[y * width + x] = h[y * stride + x] - mean;
    // The filter is linear and passes a constant unchanged (H(0) = 1, and reflection keeps a constant
    // constant), so the filtered h - t is the filtered pattern plus the tone error.
    const std::vector<double> filtered = filter.apply(pattern.data(), width);
    const double offset = mean - target;
    double texture = 0.0, hvs = 0.0;
    // Texture leaves the tone error out and hvs includes it. With a mean of 0.52 and a target of
    // 0.50, a filtered value of 0.01 adds 0.0001 to texture and 0.03 squared, 0.0009, to hvs.
    for (double v : filtered) {
        texture += v * v;
        hvs += (v + offset) * (v + offset);
    }
    const double n = static_cast<double>(filtered.size());
    return {std::sqrt(hvs / n), std::sqrt(texture / n)};
}

} // namespace tessera::measure
