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

// Works in place on whole 3 x 3 blocks; one or two columns left over at the right keep their
// values. With a width of 8, blocks start at columns 0 and 3, and columns 6 and 7 stay as they
// are.
template <typename Pixel> void filterBlocks(const ScreeningJob &job, uint8_t *const rows[3], uint32_t lightLimit) {
    for (uint64_t bx = 0; bx + 2 < job.width; bx += 3) {
        Pixel block[9];
        for (int r = 0; r < 3; ++r)
            std::memcpy(&block[3 * r], rows[r] + bx * sizeof(Pixel), 3 * sizeof(Pixel));
        uint32_t low = block[0];
        uint32_t high = block[0];
        uint32_t sum = 0;
        for (Pixel v : block) {
            low = std::min<uint32_t>(low, v);
            high = std::max<uint32_t>(high, v);
            sum += v;
        }
        // A single pixel above the limit keeps the whole block, so dark detail is not smeared; a
        // uniform block already equals its mean.
        if (high == low || high > lightLimit) continue;
        // The cast truncates, so the mean is rounded down, not to nearest: a sum of 17 gives 17.5
        // / 9 = 1.94, hence 1. The added half keeps exact multiples of 9 from slipping below their
        // quotient.
        const auto mean = static_cast<Pixel>((static_cast<float>(sum) + 0.5f) / 9.0f);
        std::fill(std::begin(block), std::end(block), mean);
        for (int r = 0; r < 3; ++r)
            std::memcpy(rows[r] + bx * sizeof(Pixel), &block[3 * r], 3 * sizeof(Pixel));
    }
}

// best = own x detailScale truncated towards zero; out of 0..255 (or not a number) it is 255.
int32_t detailBest(uint8_t own, float scale) {
    const float product = static_cast<float>(own) * scale;
    // Written as a negation so that NaN fails it too. The test must precede the cast, which is
    // undefined for values out of range. No 8-bit input exceeds 255, so that result keeps the drop
    // where it is.
    if (!(product > -1.0f) || product >= 256.0f) return 255;
    return static_cast<int32_t>(product);
}

} // namespace

void filterBlockRow(const ScreeningJob &job, uint8_t *const rows[3]) {
    if (job.bitsPerPixel == 16) {
        filterBlocks<uint16_t>(job, rows, 16384);
    } else {
        filterBlocks<uint8_t>(job, rows, 64);
    }
}

void filterImage(ScreeningJob &job) {
    const uint64_t step = rowStep(job);
    for (uint64_t by = 0; by + 2 < job.height; by += 3) {
        uint8_t *const rows[3] = {job.input + by * step, job.input + (by + 1) * step, job.input + (by + 2) * step};
        filterBlockRow(job, rows);
    }
}

bool enhancesDetail(const ScreeningJob &job) {
    return job.screenset->detailEnhance && job.bitsPerPixel == 8 && job.options->channel != 2;
}

// Moves a level 1 drop to the empty neighbour with the highest input, provided that input exceeds
// the drop's own scaled one. Writes reach the rows above and below, and a drop moved right or down
// is met again later, so the result depends on the visiting order.
void enhanceDetailRow(const ScreeningJob &job, uint8_t *const output[3], const uint8_t *const input[3]) {
    const float scale = job.screenset->detailScale;
    uint8_t *out = output[1];
    const uint8_t *in = input[1];
    for (uint64_t x = 0; x < job.width; ++x) {
        if (out[x] != 1) continue;
        // The bar to beat, then the running maximum: an input of 40 at scale 1.5 gives 60, so a
        // neighbour needs at least 61.
        int32_t best = detailBest(in[x], scale);
        uint8_t *target = nullptr;
        // Neighbours in row-major order; on equal values the first one found stays.
        for (int r = 0; r < 3; ++r) {
            if (!output[r]) continue;
            for (uint64_t nx = x == 0 ? 0 : x - 1; nx <= x + 1 && nx < job.width; ++nx) {
                if ((r == 1 && nx == x) || output[r][nx] != 0 || input[r][nx] <= best) continue;
                best = input[r][nx];
                target = &output[r][nx];
            }
        }
        if (target) {
            *target = 1;
            out[x] = 0;
        }
    }
}

void enhanceDetail(ScreeningJob &job) {
    if (!enhancesDetail(job)) return;
    const uint64_t stride = job.stride;
    for (uint64_t y = 0; y < job.height; ++y) {
        uint8_t *const output[3] = {y == 0 ? nullptr : job.output + (y - 1) * stride, job.output + y * stride,
                                    y + 1 < job.height ? job.output + (y + 1) * stride : nullptr};
        // Compares the unfiltered input because filterImage may have flattened job.input, hiding
        // differences within a block.
        const uint8_t *const input[3] = {y == 0 ? nullptr : job.unfilteredInput + (y - 1) * stride,
                                         job.unfilteredInput + y * stride,
                                         y + 1 < job.height ? job.unfilteredInput + (y + 1) * stride : nullptr};
        enhanceDetailRow(job, output, input);
    }
}

void decohere(ScreeningJob &job) {
    const int32_t limit = job.screenset->decoherenceLimit;
    if (limit < 0 || job.bitsPerPixel != 8) return;
    const uint64_t stride = job.stride;
    const uint8_t *in = job.input;
    uint8_t *out = job.output;
    // A limit of 10 admits 11 to 245; from 128 on nothing qualifies.
    auto qualifies = [limit](uint8_t v) { return limit < v && v < 256 - limit; };
    CrtRandom &random = threadRandom();

    // Draws are taken only for qualifying pixels, in visiting order, so the fixed seed makes the
    // output repeatable, and changing the loop order would change it.
    random.seed(12345);
    for (uint64_t x = 0; x < job.width; ++x) {
        for (uint64_t y = 0; y < job.height; ++y) {
            if (!qualifies(in[y * stride + x])) continue;
            // The draw stands first so that the generator advances even where the bound forbids a
            // swap.
            if (random.next() > 16383 && y + 2 < job.height) {
                std::swap(out[y * stride + x], out[(y + 1) * stride + x]);
                // Skips the partner, which takes no draw, so a level moves at most one row in this
                // pass.
                ++y;
            }
        }
    }

    // Restarts the same sequence for the horizontal pass, which swaps levels the vertical pass may
    // already have moved.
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
