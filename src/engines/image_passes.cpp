// The threshold engine's image passes. None allocates or fails; each touches only the job's buffers.
#include "engines/image_passes.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <utility>

#include "engines/crt_random.h"
#include "engines/screening_job.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

// 16-bit rows lie a whole number of samples apart, as the kernels read them.
uint64_t rowStep(const ScreeningJob &job) { return job.bitsPerPixel == 16 ? (job.stride & ~uint64_t{1}) : job.stride; }

template <typename Pixel> void filterBlocks(ScreeningJob &job, uint32_t lightLimit) {
    const uint64_t step = rowStep(job);
    for (uint64_t by = 0; by + 2 < job.height; by += 3) {
        for (uint64_t bx = 0; bx + 2 < job.width; bx += 3) {
            Pixel block[9];
            for (int r = 0; r < 3; ++r)
                std::memcpy(&block[3 * r], job.input + (by + r) * step + bx * sizeof(Pixel), 3 * sizeof(Pixel));
            uint32_t low = block[0];
            uint32_t high = block[0];
            uint32_t sum = 0;
            for (Pixel v : block) {
                low = std::min<uint32_t>(low, v);
                high = std::max<uint32_t>(high, v);
                sum += v;
            }
            if (high == low || high > lightLimit) continue;
            const auto mean = static_cast<Pixel>((static_cast<float>(sum) + 0.5f) / 9.0f);
            std::fill(std::begin(block), std::end(block), mean);
            for (int r = 0; r < 3; ++r)
                std::memcpy(job.input + (by + r) * step + bx * sizeof(Pixel), &block[3 * r], 3 * sizeof(Pixel));
        }
    }
}

// best = own x detailScale truncated towards zero; out of 0..255 (or not a number) it is 255.
int32_t detailBest(uint8_t own, float scale) {
    const float product = static_cast<float>(own) * scale;
    if (!(product > -1.0f) || product >= 256.0f) return 255;
    return static_cast<int32_t>(product);
}

} // namespace

void filterImage(ScreeningJob &job) {
    if (job.bitsPerPixel == 16) {
        filterBlocks<uint16_t>(job, 16384);
    } else {
        filterBlocks<uint8_t>(job, 64);
    }
}

void enhanceDetail(ScreeningJob &job) {
    const Screenset &screenset = *job.screenset;
    if (!screenset.detailEnhance || job.bitsPerPixel != 8 || job.options->channel == 2) return;
    const uint64_t stride = job.stride;
    uint8_t *out = job.output;
    const uint8_t *in = job.unfilteredInput;
    for (uint64_t y = 0; y < job.height; ++y) {
        for (uint64_t x = 0; x < job.width; ++x) {
            const uint64_t at = y * stride + x;
            if (out[at] != 1) continue;
            int32_t best = detailBest(in[at], screenset.detailScale);
            uint64_t target = at;
            for (uint64_t ny = y == 0 ? 0 : y - 1; ny <= y + 1 && ny < job.height; ++ny) {
                for (uint64_t nx = x == 0 ? 0 : x - 1; nx <= x + 1 && nx < job.width; ++nx) {
                    const uint64_t there = ny * stride + nx;
                    if (there == at || out[there] != 0 || in[there] <= best) continue;
                    best = in[there];
                    target = there;
                }
            }
            if (target != at) {
                out[target] = 1;
                out[at] = 0;
            }
        }
    }
}

void decohere(ScreeningJob &job) {
    const int32_t limit = job.screenset->decoherenceLimit;
    if (limit < 0 || job.bitsPerPixel != 8) return;
    const uint64_t stride = job.stride;
    const uint8_t *in = job.input;
    uint8_t *out = job.output;
    auto qualifies = [limit](uint8_t v) { return limit < v && v < 256 - limit; };
    CrtRandom &random = threadRandom();

    random.seed(12345);
    for (uint64_t x = 0; x < job.width; ++x) {
        for (uint64_t y = 0; y < job.height; ++y) {
            if (!qualifies(in[y * stride + x])) continue;
            if (random.next() > 16383 && y + 2 < job.height) {
                std::swap(out[y * stride + x], out[(y + 1) * stride + x]);
                ++y;
            }
        }
    }

    random.seed(12345);
    for (uint64_t y = 0; y < job.height; ++y) {
        const uint8_t *inRow = in + y * stride;
        uint8_t *outRow = out + y * stride;
        for (uint64_t x = 0; x < job.width; ++x) {
            if (!qualifies(inRow[x])) continue;
            if (random.next() > 16383 && x + 2 < job.width) {
                std::swap(outRow[x], outRow[x + 1]);
                ++x;
            }
        }
    }
}

} // namespace tessera
