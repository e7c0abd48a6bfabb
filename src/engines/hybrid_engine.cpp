// HYBRA engine: each pixel takes its tile level unless the ink deficit grows past the tuned limits,
// where error diffusion over a four-row neighbourhood takes over for inputs at or above the switch-over.
#include "engines/hybrid_engine.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "engines/crt_random.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// Error cells before step 0 of each error row; steps n - 2 and n + 2 stay inside the row.
constexpr size_t kErrorLead = 16;
// Spare bytes before column 0 of the column flags.
constexpr size_t kFlagLead = 16;

inline int32_t inputDistance(uint8_t a, uint8_t b) { return std::abs(static_cast<int32_t>(a) - b); }

// The largest of the four inputs that decide whether a pixel is light: (x, y) and (x .. x + 2, y - 1).
inline uint8_t lightnessInput(const uint8_t *row, const uint8_t *above, int32_t x) {
    return std::max(std::max(row[x], above[x]), std::max(above[x + 1], above[x + 2]));
}

// The tile level after the two suppressions of light drops near drops already written.
inline uint8_t suppressLightDrop(const HybridState &s, uint8_t f, int32_t x, int32_t y) {
    const uint8_t *in = s.inputRow;
    const uint8_t *out = s.outputRow;
    const uint8_t *out1 = out - s.stride;
    if (x > 1 && x < s.width - 1 && y > 1 && lightnessInput(in, in - s.stride, x) < s.pairsLevel &&
        (out1[x] | out[x - 1] | out1[x + 1] | out1[x - 1]) != 0) {
        return 0;
    }
    if (x > 2 && x < s.stride - 1 && y > 2 && lightnessInput(in, in - s.stride, x) < s.twoAwayLevel) {
        const uint8_t *out2 = out1 - s.stride;
        if ((out[x - 2] | out1[x - 2] | out1[x + 2] | out2[x - 2] | out2[x - 1] | out2[x] | out2[x + 1] |
             out2[x + 2]) != 0) {
            return 0;
        }
    }
    return f;
}

} // namespace

const std::array<uint16_t, kWeightSelectorSize> &weightSelector() {
    static const std::array<uint16_t, kWeightSelectorSize> table = [] {
        std::array<uint16_t, kWeightSelectorSize> entries{};
        CrtRandom random(1);
        random.next(); // entry i is the (i + 1)-th draw: the first one is not used
        entries[0] = 42;
        for (uint32_t i = 1; i < kWeightSelectorSize; ++i) entries[i] = static_cast<uint16_t>(random.next() % 1000);
        return entries;
    }();
    return table;
}

void hybridStep(HybridState &s, int32_t x, int32_t y) {
    const PlanePart &plane = *s.plane;
    const uint8_t d = s.inputRow[x];
    const uint8_t f = plane.levelPlanes[d][s.tileIndex];
    double *const current = s.errorRows[0];

    // Demand: the ink of the input plus the error carried to this step.
    const double e = plane.toneCurve[d] + current[0];
    current[0] = 0.0;

    const uint8_t switchOver = s.switchOver;
    if (switchOver != 0) {
        if (!s.diffusing && e >= s.gapLimits[0]) s.diffusing = true;
        if (inputDistance(s.previousInput, d) > 50) {
            if (e >= s.gapLimits[1]) {
                s.diffusing = true;
                s.columnFlags[x] = 0;
            } else {
                s.diffusing = false;
            }
        }
        if (s.columnFlags[x] != 0) {
            if (e >= s.gapLimits[2]) {
                s.diffusing = true;
                s.columnFlags[x] = 0;
            } else {
                s.diffusing = false;
            }
        }
        if (y > 1 && inputDistance(s.inputRow[x + 1 - s.stride], d) > 90) s.columnFlags[x] = 1;
    }

    uint8_t level = 0;
    double error = e;
    if (s.diffusing && d >= switchOver) {
        // The largest drop whose threshold the demand reaches; a tile drop one size up is kept.
        for (int32_t k = std::min(s.maxDrops, 4); k >= 1; --k) {
            if (e < plane.dropThreshold[k - 1]) continue;
            if (k == 4) {
                level = 4;
                error = e - plane.dropletSize[3];
            } else if (f == k + 1) {
                level = f;
                error = e - plane.dropletSize[k];
            } else {
                level = static_cast<uint8_t>(k);
                error = e - plane.dropletSize[k - 1];
            }
            if (x < s.width - 1) s.columnFlags[x + 1] = 0;
            break;
        }
    } else {
        level = f != 0 ? suppressLightDrop(s, f, x, y) : 0;
        error = level != 0 ? -e : e;
    }

    const uint32_t selector = weightSelector()[s.selectorIndex] & 3u;
    uint32_t set = selector;
    if (d == 0) {
        s.diffusing = false;
    } else if (e < plane.toneCurve[8]) {
        set = selector + 3;
    }

    const double *w = diffusionWeights[set].data();
    double *const below1 = s.errorRows[1];
    double *const below2 = s.errorRows[2];
    double *const below3 = s.errorRows[3];
    current[1] += error * w[0];
    current[2] += error * w[1];
    for (int32_t i = 0; i < 5; ++i) below1[i - 2] += error * w[2 + i];
    for (int32_t i = 0; i < 5; ++i) below2[i - 2] += error * w[7 + i];
    for (int32_t i = 0; i < 5; ++i) below3[i - 2] += error * w[12 + i];
    for (double *&cursor : s.errorRows) ++cursor;

    ++s.selectorIndex;
    s.previousInput = d;
    s.outputRow[x] = level;
}

int32_t screenHybrid(ScreeningJob &job) {
    if (job.bitsPerPixel != 8) return TesseraErrUnsupported;

    const size_t stride = static_cast<size_t>(job.stride);
    const size_t errorPitch = stride + 32;
    TracedPtr<double> errors = makeTracedZeroed<double>((stride + 64) * 32);
    if (!errors) return TesseraErrNoMemory;
    TracedPtr<uint8_t> flags = makeTracedZeroed<uint8_t>(stride + 64);
    if (!flags) return TesseraErrNoMemory;

    const ChannelEntry &channel = *job.channelEntry;
    const PlanePart &plane = channel.plane;

    HybridState s{};
    s.columnFlags = flags.get() + kFlagLead;
    s.width = static_cast<int32_t>(job.width);
    s.stride = static_cast<int32_t>(job.stride);
    s.plane = &plane;
    s.maxDrops = channel.maxDrops;
    s.switchOver = static_cast<uint8_t>(plane.switchOverTile & 0xff);

    s.pairsLevel = 97;
    for (int32_t c = 0; c < 256; ++c) {
        if (plane.toneCurve[c] > plane.pairsAllowed) {
            s.pairsLevel = static_cast<uint8_t>(c);
            break;
        }
    }
    s.twoAwayLevel = 66;
    for (int32_t c = 0; c < 256; ++c) {
        if (plane.toneCurve[c] > plane.twoAwayAllowed) {
            s.twoAwayLevel = static_cast<uint8_t>(c);
            break;
        }
    }
    for (int i = 0; i < 3; ++i) s.gapLimits[i] = plane.dropThreshold[0] * plane.gapTune[i];

    const int32_t width = s.width;
    const int32_t tileWidth = plane.tileWidth;
    const bool serpentine = job.screenset->serpentine;
    bool metContent = false;
    for (uint64_t y = 0; y < job.height; ++y) {
        const int32_t row = static_cast<int32_t>(y);
        const int32_t tileBase = static_cast<int32_t>(y % static_cast<uint64_t>(plane.tileHeight)) * plane.tileStride;
        for (size_t k = 0; k < 4; ++k) s.errorRows[k] = errors.get() + ((y + k) % 4) * errorPitch + kErrorLead;
        s.inputRow = job.input + y * stride;
        s.outputRow = job.output + y * stride;
        // Reads just past the last column see 0.
        std::memset(s.inputRow + width, 0, stride - job.width);

        if (!metContent) {
            const uint8_t *begin = s.inputRow;
            const uint8_t *end = begin + width;
            if (std::find_if(begin, end, [](uint8_t v) { return v != 0; }) == end) {
                s.selectorIndex = static_cast<uint16_t>(s.selectorIndex + width);
                continue;
            }
            metContent = true;
        }

        if (serpentine && (y & 1) != 0) {
            int32_t column = (width - 1) % tileWidth;
            for (int32_t x = width - 1; x >= 0; --x) {
                s.tileIndex = tileBase + column;
                hybridStep(s, x, row);
                column = column == 0 ? tileWidth - 1 : column - 1;
            }
        } else {
            int32_t column = 0;
            for (int32_t x = 0; x < width; ++x) {
                s.tileIndex = tileBase + column;
                hybridStep(s, x, row);
                column = column + 1 == tileWidth ? 0 : column + 1;
            }
        }
    }

    errors.reset();
    flags.reset();
    return TesseraOk;
}

} // namespace tessera
