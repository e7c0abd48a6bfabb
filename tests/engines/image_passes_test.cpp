// The image passes on hand-made rasters: block flattening, detail drops moving to strong neighbours,
// and the decoherence swaps reproduced draw for draw.
#include <gtest/gtest.h>

#include <thread>

#include "engines/crt_random.h"
#include "engines/image_passes.h"
#include "threshold_fixture.h"

namespace tessera::testing::threshold {
namespace {

// A job over separate input and output rasters of the same shape.
struct PassJob {
    // The tests change the screenset and options after construction and expect the pass to see it,
    // so the job has to refer to these members rather than hold values taken from them.
    TestScreenset screenset;
    ScreenOptions options = screenOptions();
    Raster input;
    Raster output;
    ScreeningJob job{};

    PassJob(uint64_t width, uint64_t height, uint64_t bits = 8)
        : input(width, height, bits), output(width, height, bits) {
        job = makeJob(*screenset, output, options);
        // Both input pointers name the same buffer, so what filterImage writes shows up directly
        // in `input`. They point into the vector's storage: resizing `input.bytes`, or copying a
        // PassJob, would leave the job looking at the wrong memory.
        job.input = input.bytes.data();
        job.unfilteredInput = input.bytes.data();
    }
    // Writes from the top-left corner and leaves pixels beyond the given rows alone, which lets a
    // 3 x 3 block be laid over a larger filled raster. Sizes are not checked, so the rows must fit
    // the raster.
    void setRows(Raster &r, const std::vector<std::vector<uint32_t>> &rows) {
        for (uint64_t y = 0; y < rows.size(); ++y) {
            for (uint64_t x = 0; x < rows[y].size(); ++x)
                r.set(x, y, rows[y][x]);
        }
    }
    // Reads pixel by pixel through `at`, so a comparison with literal rows works alike for 8 and
    // 16 bits.
    std::vector<std::vector<uint32_t>> rows(const Raster &r) const {
        std::vector<std::vector<uint32_t>> out(r.height, std::vector<uint32_t>(r.width));
        for (uint64_t y = 0; y < r.height; ++y) {
            for (uint64_t x = 0; x < r.width; ++x)
                out[y][x] = r.at(x, y);
        }
        return out;
    }
};

using ImagePasses = ThresholdTest;
using Rows = std::vector<std::vector<uint32_t>>;

TEST_F(ImagePasses, FilterFlattensOnlyWholeLightNearUniformBlocks) {
    struct Case {
        const char *what;
        uint64_t bits;
        Rows block; // the top-left 3 x 3 block
        Rows expected;
    };
    // The sum is 5 x 10 + 4 x 20 = 130, and 130 / 9 = 14.4 is cut to 14.
    const Rows mixed = {{10, 20, 10}, {20, 10, 20}, {10, 20, 10}};
    const Rows fourteen(3, std::vector<uint32_t>(3, 14));
    const Rows tooBright = {{10, 20, 10}, {20, 65, 20}, {10, 20, 10}};
    const Rows atLimit = {{0, 64, 0}, {0, 0, 0}, {0, 0, 0}};
    const Rows atLimitMean(3, std::vector<uint32_t>(3, 7));
    const Rows uniform(3, std::vector<uint32_t>(3, 30));
    const Rows wide = {{16384, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    // The mean again drops its fraction: (16384 + 8 x 1) / 9 = 1821.3 gives 1821.
    const Rows wideMean(3, std::vector<uint32_t>(3, 1821));
    const Rows wideTooBright = {{16385, 1, 1}, {1, 1, 1}, {1, 1, 1}};
    const Case cases[] = {
        {"five 10s and four 20s become 14", 8, mixed, fourteen},
        {"a maximum of 65 stays", 8, tooBright, tooBright},
        {"a maximum of 64 is flattened (64 / 9 = 7)", 8, atLimit, atLimitMean},
        {"a uniform block stays", 8, uniform, uniform},
        {"16-bit: a maximum of 16384 is flattened", 16, wide, wideMean},
        {"16-bit: a maximum of 16385 stays", 16, wideTooBright, wideTooBright},
    };
    for (const Case &c : cases) {
        // With 5 x 5 pixels only columns and rows 0 to 2 form a whole block; two columns and two
        // rows are left over.
        PassJob p(5, 5, c.bits);
        // Everything outside the block is light and non-uniform too, but no whole block lies there.
        p.input.fill([](uint64_t x, uint64_t y) { return static_cast<uint32_t>((x + 2 * y) % 5); });
        p.setRows(p.input, c.block);
        // Taken after the block is laid in, so `expected` differs from it at most inside the
        // block, and comparing whole rasters also proves that the leftover pixels keep their
        // values.
        const Rows before = p.rows(p.input);
        filterImage(p.job);
        Rows expected = before;
        for (int y = 0; y < 3; ++y) {
            for (int x = 0; x < 3; ++x)
                expected[y][x] = c.expected[y][x];
        }
        EXPECT_EQ(p.rows(p.input), expected) << c.what;
    }
}

TEST_F(ImagePasses, FilterConsidersEveryWholeBlock) {
    // Width 7 gives two blocks and one spare column, height 6 gives two blocks and no spare row.
    PassJob p(7, 6);
    p.input.fill([](uint64_t x, uint64_t y) { return static_cast<uint32_t>((x + y) % 2 ? 9 : 0); });
    filterImage(p.job);
    // The four whole blocks hold a checkerboard of 0 and 9: four 9s give 4, five 9s give 5.
    for (uint64_t y = 0; y < 6; ++y) {
        for (uint64_t x = 0; x < 6; ++x) {
            // The corner of a block decides its count. Block (0, 0) starts on a 0 and holds four
            // 9s, 36 / 9 = 4; block (1, 0) starts at x = 3 on a 9 and holds five, 45 / 9 = 5.
            const bool fiveNines = (x / 3 + y / 3) % 2 == 1;
            EXPECT_EQ(p.input.at(x, y), fiveNines ? 5u : 4u) << x << "," << y;
        }
        EXPECT_EQ(p.input.at(6, y), (6 + y) % 2 ? 9u : 0u); // the last column belongs to no block
    }
}

TEST_F(ImagePasses, DetailMovesSingleDropsTowardsStrongerEmptyNeighbours) {
    struct Case {
        const char *what;
        // A neighbour qualifies only when its input exceeds scale x the drop's own input. With an
        // own input of 50, factor 2 sets the bar at 100, so 99 fails and 101 passes; factor 9
        // gives 450, which is capped at 255, and no 8-bit value exceeds that.
        float scale;
        uint64_t channel;
        Rows input;
        Rows levels;
        Rows expected;
    };
    // The centre has 50 and its strongest neighbour is the 90 above it. When that place already
    // holds a level, the next best is the 80 below, which the case with occupied neighbours relies
    // on.
    const Rows strong = {{10, 90, 30}, {40, 50, 60}, {70, 80, 20}};
    const Rows single = {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}};
    const Case cases[] = {
        {"moves to the strongest neighbour", 1.0f, 0, strong, single, {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"channel 2 is never treated", 1.0f, 2, strong, single, single},
        {"on equal values the first found stays",
         1.0f,
         0,
         {{5, 90, 5}, {5, 50, 5}, {5, 90, 5}},
         single,
         {{0, 1, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"no neighbour stronger than own: stays", 1.0f, 0, {{5, 5, 5}, {5, 50, 5}, {5, 50, 5}}, single, single},
        {"factor 0.5 moves to a somewhat weaker neighbour",
         0.5f,
         0,
         {{5, 5, 5}, {30, 50, 5}, {5, 5, 5}},
         single,
         {{0, 0, 0}, {1, 0, 0}, {0, 0, 0}}},
        {"factor 2 needs twice the input", 2.0f, 0, {{5, 5, 5}, {5, 50, 99}, {5, 5, 5}}, single, single},
        {"factor 2, more than twice",
         2.0f,
         0,
         {{5, 5, 5}, {5, 50, 101}, {5, 5, 5}},
         single,
         {{0, 0, 0}, {0, 0, 1}, {0, 0, 0}}},
        {"a product above 255 becomes 255: nothing qualifies", 9.0f, 0, strong, single, single},
        {"never onto a non-zero level, levels 2 and above stay",
         1.0f,
         0,
         strong,
         {{0, 2, 0}, {0, 1, 0}, {3, 0, 0}},
         {{0, 2, 0}, {0, 0, 0}, {3, 1, 0}}},
        {"a drop moved right is examined again",
         1.0f,
         0,
         {{10, 20, 30}, {0, 0, 0}, {0, 0, 0}},
         {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}},
         {{0, 0, 1}, {0, 0, 0}, {0, 0, 0}}},
    };
    for (const Case &c : cases) {
        PassJob p(3, 3);
        p.options.channel = c.channel;
        p.screenset->detailEnhance = true;
        p.screenset->detailScale = c.scale;
        p.setRows(p.input, c.input);
        // The levels are placed in the output beforehand because the pass moves drops there in
        // place, while it takes the strengths from the input.
        p.setRows(p.output, c.levels);
        enhanceDetail(p.job);
        EXPECT_EQ(p.rows(p.output), c.expected) << c.what;
    }
}

TEST_F(ImagePasses, DetailIsOffUnlessEnabledAndEightBit) {
    for (uint64_t bits : {8, 16}) {
        PassJob p(3, 3, bits);
        // Each round breaks just one condition: 8 bits with the switch off, then 16 bits with it
        // on.
        p.screenset->detailEnhance = bits == 16;
        p.screenset->detailScale = 1.0f;
        p.setRows(p.input, {{10, 90, 30}, {40, 50, 60}, {70, 80, 20}});
        p.setRows(p.output, {{0, 0, 0}, {0, 1, 0}, {0, 0, 0}});
        enhanceDetail(p.job);
        // With the pass active, this same data would send the drop to the 90 above, so a drop
        // still in the centre shows that nothing ran.
        EXPECT_EQ(p.output.at(1, 1), 1u);
    }
}

struct DecohereCase {
    const char *what;
    // Inputs must lie above this value to take part: with 127, an input of 128 does and one of 127
    // does not. A negative value disables the pass.
    int8_t limit;
    Rows input;
    Rows expected; // output levels start as the position numbers y * width + x
};

// The expected rows depend on the exact sequence of draws. Drawing for a pixel that does not
// qualify, or visiting pixels in another order, shifts every later draw and changes the result.
TEST_F(ImagePasses, DecohereReproducesTheGeneratorsSwaps) {
    const DecohereCase cases[] = {
        {"every pixel qualifies",
         0,
         {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}, {10, 11, 12}},
         {{0, 4, 5}, {1, 6, 2}, {7, 3, 8}, {9, 10, 11}}},
        {"draws only for inputs strictly between the limits",
         100,
         {{200, 50, 120, 130}, {128, 128, 10, 250}, {101, 155, 156, 99}, {140, 141, 142, 143}},
         {{0, 1, 6, 3}, {9, 4, 2, 7}, {5, 8, 10, 11}, {12, 14, 13, 15}}},
        {"limit 127 treats only 128",
         127,
         {{128, 129, 128}, {128, 127, 128}, {128, 128, 129}, {127, 128, 128}},
         {{0, 1, 2}, {4, 6, 8}, {3, 7, 5}, {9, 10, 11}}},
        {"height 2: no column swaps, width 2: no row swaps", 0, {{9, 9}, {9, 9}}, {{0, 1}, {2, 3}}},
        {"a negative limit switches the pass off",
         -1,
         {{128, 128, 128}, {128, 128, 128}, {128, 128, 128}},
         {{0, 1, 2}, {3, 4, 5}, {6, 7, 8}}},
    };
    for (const DecohereCase &c : cases) {
        PassJob p(c.input[0].size(), c.input.size());
        p.screenset->decoherenceLimit = c.limit;
        p.setRows(p.input, c.input);
        // Each level is unique, so the result shows where every single level went.
        p.output.fill([&](uint64_t x, uint64_t y) { return static_cast<uint32_t>(y * p.output.width + x); });
        decohere(p.job);
        EXPECT_EQ(p.rows(p.output), c.expected) << c.what;
    }
}

TEST_F(ImagePasses, DecohereKeepsLevelCountsAndIgnoresEarlierDraws) {
    PassJob p(61, 47);
    p.screenset->decoherenceLimit = 20;
    p.input.fill([](uint64_t x, uint64_t y) { return static_cast<uint32_t>((x * 37 + y * 11) % 256); });
    p.output.fill([](uint64_t x, uint64_t y) { return static_cast<uint32_t>((x * 7 + y * 3) % 4); });
    // The fill takes its levels modulo 4, so four counters cover them.
    std::vector<size_t> before(4);
    for (uint32_t v : p.output.pixels())
        ++before[v];
    const std::vector<uint8_t> original = p.output.bytes;

    threadRandom().next(); // a stray draw on this thread must not matter: every pass reseeds
    decohere(p.job);
    std::vector<size_t> after(4);
    for (uint32_t v : p.output.pixels())
        ++after[v];
    // Swaps only exchange levels between places, so the count of each level must survive.
    EXPECT_EQ(before, after);
    // Without this check, a pass that did nothing would satisfy the equal counts.
    EXPECT_NE(p.output.bytes, original);

    const std::vector<uint8_t> first = p.output.bytes;
    // The same number of bytes goes back in, so the vector can reuse its storage and the job keeps
    // pointing at the live raster.
    p.output.bytes = original;
    // The second run uses a fresh thread that has made no stray draw, so equal bytes show that the
    // result depends neither on the thread nor on its earlier draws. The join must come before the
    // output is read.
    std::thread other([&] { decohere(p.job); });
    other.join();
    EXPECT_EQ(p.output.bytes, first);
}

} // namespace
} // namespace tessera::testing::threshold
