// tessera screen: the levels it writes are the library's levels for the same pixels, whatever the
// image format, channel mapping, banding or scaling; the preview draws each level's ink coverage.
#include <gtest/gtest.h>
#include <tiffio.h>

#include <cmath>

#include "cli_run.h"

namespace tessera::clitest {
namespace {

using tessera::testing::ScreensetDir;
using tessera::testing::TempDir;

// The sides differ and neither is a multiple of the 12 x 12 tile (37 = 3 * 12 + 1, 41 = 3 * 12 +
// 5), so swapped sides or a wrong tile phase can show in the levels.
constexpr uint32_t kWidth = 37;
constexpr uint32_t kHeight = 41;

// Works on its own copy, so the caller's samples stay usable. Samples must not exceed fullScale,
// or the unsigned subtraction wraps; at 255 a value of 200 becomes 55.
std::vector<uint32_t> inverted(std::vector<uint32_t> samples, uint32_t fullScale) {
    for (uint32_t &v : samples)
        v = fullScale - v;
    return samples;
}

// Gives each test a fresh mixed screenset and work folder. The screen helper runs the program with
// that screenset and puts the options after the output path; every run writes the same levels.tif,
// so a test must read the levels it wants to keep before it runs the program again.
class ScreenCommand : public ::testing::Test {
  protected:
    void SetUp() override { writeMixedScreenset(screenset); }
    RunResult screen(const std::string &input, const std::vector<std::string> &options) {
        std::vector<std::string> arguments{"screen", screenset.name(), input, levels()};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return runTessera(arguments);
    }
    std::string levels() const { return work.file("levels.tif"); }

    ScreensetDir screenset;
    TempDir work;
};

// Each input format arrives as the ink amounts the library screens: light-valued pictures inverted.
TEST_F(ScreenCommand, LevelsEqualTheLibrarysForTheSamePixels) {
    const auto noise8 = testRasterSamples(kWidth, kHeight, 8, 5, 0, 0);
    const auto noise16 = testRasterSamples(kWidth, kHeight, 16, 5, 0, 0);
    // One row of the table: the options and the four numbers at the end describe the same
    // screening twice, once for the program and once for the library, and have to be changed
    // together.
    struct Case {
        const char *name;
        // Called from the loop, not while the table is built: several cases write to the same
        // path, and only the last picture would be left if all were written up front.
        std::function<std::string()> write; // returns the input path
        std::vector<std::string> options;
        std::vector<uint32_t> ink; // what the library is given
        uint64_t bits, channel, originX, originY;
    };
    const std::vector<Case> cases = {
        {"min-is-white TIFF through VARIAN with an origin",
         [&] {
             // Min-is-white samples already grow with darkness, so they are the ink amounts and
             // the library gets noise8 unchanged.
             writeTiff(work.file("in.tif"), kWidth, kHeight, 8, PHOTOMETRIC_MINISWHITE, {noise8});
             return work.file("in.tif");
         },
         {"--channel", "1", "--origin-x", "5", "--origin-y", "3"},
         noise8,
         8,
         1,
         5,
         3},
        {"min-is-black TIFF",
         [&] {
             // The same numbers with the opposite meaning: 0 is black here and calls for full ink,
             // so the expectation is screened from 255 - v.
             writeTiff(work.file("in.tif"), kWidth, kHeight, 8, PHOTOMETRIC_MINISBLACK, {noise8});
             return work.file("in.tif");
         },
         {"--channel", "1"},
         inverted(noise8, 255),
         8,
         1,
         0,
         0},
        {"16-bit min-is-white TIFF through QUANTIZE",
         [&] {
             // No channel option is given, and the expectation is channel 0. The 16-bit cases use
             // only the QUANTIZE channels 0 and 3, since VARIAN refuses 16-bit pixels, as the
             // failure test below shows.
             writeTiff(work.file("in.tif"), kWidth, kHeight, 16, PHOTOMETRIC_MINISWHITE, {noise16});
             return work.file("in.tif");
         },
         {},
         noise16,
         16,
         0,
         0,
         0},
        {"PGM",
         [&] {
             writePgm(work.file("in.pgm"), kWidth, kHeight, 255, noise8);
             return work.file("in.pgm");
         },
         {"--channel", "3"},
         inverted(noise8, 255),
         8,
         3,
         0,
         0},
        {"PGM taken as ink",
         [&] {
             // The file is the same as in the case before; only --values ink differs, and with it
             // the inversion disappears from the expectation.
             writePgm(work.file("in.pgm"), kWidth, kHeight, 255, noise8);
             return work.file("in.pgm");
         },
         {"--channel", "3", "--values", "ink"},
         noise8,
         8,
         3,
         0,
         0},
        {"16-bit PGM",
         [&] {
             // A maximum of 65535 makes writePgm store two bytes a sample, so this case also
             // covers the byte order of the reader.
             writePgm(work.file("in.pgm"), kWidth, kHeight, 65535, noise16);
             return work.file("in.pgm");
         },
         {"--channel", "3"},
         inverted(noise16, 65535),
         16,
         3,
         0,
         0},
        {"16-bit PNG",
         [&] {
             writeGreyPng(work.file("in.png"), kWidth, kHeight, 16, noise16);
             return work.file("in.png");
         },
         {"--channel", "3"},
         inverted(noise16, 65535),
         16,
         3,
         0,
         0},
        {"8-bit PNG",
         [&] {
             // Combines inversion with a shifted origin on the tiled channel, where a lost
             // --origin-x would change the levels.
             writeGreyPng(work.file("in.png"), kWidth, kHeight, 8, noise8);
             return work.file("in.png");
         },
         {"--channel", "1", "--origin-x", "11"},
         inverted(noise8, 255),
         8,
         1,
         11,
         0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const RunResult run = screen(c.write(), c.options);
        // Stops the test here, as a failed run could leave the levels.tif of the previous case to
        // be compared.
        ASSERT_EQ(run.status, 0) << run.err;
        const auto expected = screenInProcess(screenset.name(), c.ink, kWidth, kHeight, c.bits,
                                              screenOptions(c.channel, c.originX, c.originY));
        const TiffSamples written = readTiffSamples(levels());
        // Levels are stored in 8 bits even for 16-bit input. The library's levels come back at the
        // input depth, but both sides are widened to 32 bits, so they compare directly.
        EXPECT_EQ(written.bits, 8);
        EXPECT_EQ(written.photometric, PHOTOMETRIC_MINISWHITE);
        ASSERT_EQ(written.channels.size(), 1u);
        EXPECT_EQ(written.channels[0], expected);
    }
}

// Image channel c goes through screenset channel c, interleaved or planar; a one-channel image can feed
// several screenset channels.
TEST_F(ScreenCommand, ChannelsMapToScreensetChannels) {
    // Three different patterns, so that swapped channels cannot give equal levels by having equal
    // input.
    std::vector<std::vector<uint32_t>> rgb;
    for (int32_t pattern : {2, 3, 5})
        rgb.push_back(testRasterSamples(kWidth, kHeight, 8, pattern, 0, 0));
    for (bool planar : {false, true}) {
        SCOPED_TRACE(planar ? "planar" : "interleaved");
        writeTiff(work.file("rgb.tif"), kWidth, kHeight, 8, PHOTOMETRIC_RGB, rgb, planar);
        const RunResult run = screen(work.file("rgb.tif"), {"--rgb-as-cmy"});
        ASSERT_EQ(run.status, 0) << run.err;
        const TiffSamples written = readTiffSamples(levels());
        EXPECT_EQ(written.photometric, PHOTOMETRIC_SEPARATED);
        ASSERT_EQ(written.channels.size(), 3u);
        // RGB is light and CMY is ink, so each channel is inverted before the library screens it:
        // red 255 means cyan 0. Image channel and screenset channel share the index c.
        for (uint64_t c = 0; c < 3; ++c)
            EXPECT_EQ(written.channels[c],
                      screenInProcess(screenset.name(), inverted(rgb[c], 255), kWidth, kHeight, 8, screenOptions(c)))
                << "channel " << c;
    }
    writeTiff(work.file("grey.tif"), kWidth, kHeight, 8, PHOTOMETRIC_MINISWHITE, {rgb[2]});
    // The list is in output order: the first output channel is the grey image through screenset
    // channel 3, the second through channel 1. An order other than 0 to 3 shows that the list is
    // followed and not just counted.
    const RunResult run = screen(work.file("grey.tif"), {"--channel", "3,1,0,2"});
    ASSERT_EQ(run.status, 0) << run.err;
    const TiffSamples written = readTiffSamples(levels());
    ASSERT_EQ(written.channels.size(), 4u);
    const uint64_t order[] = {3, 1, 0, 2};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(written.channels[i],
                  screenInProcess(screenset.name(), rgb[2], kWidth, kHeight, 8, screenOptions(order[i])));
    // Matches only up to the 0x, so the test does not depend on the value of the checksum.
    EXPECT_NE(run.out.find("channel 1: VARIAN, maxDrops 3, checksum 0x"), std::string::npos) << run.out;
}

// Bands start their screen phase at their first row, so the split never shows.
TEST_F(ScreenCommand, BandedOutputEqualsWholeOutput) {
    const auto noise = testRasterSamples(kWidth, kHeight, 8, 5, 0, 0);
    writeTiff(work.file("in.tif"), kWidth, kHeight, 8, PHOTOMETRIC_MINISWHITE, {noise});
    for (const char *channel : {"0", "1"}) {
        SCOPED_TRACE(channel);
        // A band size of 0 screens the image in one piece and serves as the reference for the
        // banded runs.
        const RunResult whole =
            screen(work.file("in.tif"), {"--channel", channel, "--origin-y", "7", "--band-rows", "0"});
        ASSERT_EQ(whole.status, 0) << whole.err;
        // Read into memory now because the banded runs overwrite the same file.
        const TiffSamples wholeLevels = readTiffSamples(levels());
        // 41 rows split into 41 bands of one row, eight bands of 5 plus one of 1, and three bands
        // of 12 plus one of 5. The size 12 equals the tile height and 5 does not divide it, so
        // bands begin both at the same and at changing tile rows.
        for (const char *rows : {"1", "5", "12"}) {
            const RunResult banded =
                screen(work.file("in.tif"), {"--channel", channel, "--origin-y", "7", "--band-rows", rows});
            ASSERT_EQ(banded.status, 0) << banded.err;
            EXPECT_EQ(readTiffSamples(levels()).channels, wholeLevels.channels) << rows << " rows a band";
        }
        // Ties the reference itself to the library; equality between the runs alone would also
        // hold if all of them ignored --origin-y.
        EXPECT_EQ(wholeLevels.channels[0], screenInProcess(screenset.name(), noise, kWidth, kHeight, 8,
                                                           screenOptions(std::stoull(channel), 0, 7)));
    }
}

// Threshold screens without image passes band as well: their tile phase follows originY.
TEST_F(ScreenCommand, BandedThresholdOutputEqualsWholeOutput) {
    ScreensetDir vitra;
    vitra.config("maxChannel = 1\nscreenType = 'Vitra'\nmaxDrops = 3\nscreenProportion = 1.0\n"
                 "dropLevels = [0.0, 0.1, 0.0, 0.4, 0.3, 0.7, 0.6, 1.0]\n");
    {
        // Probes with a single pixel whether this screen type can be screened at all, so that the
        // test is skipped and not failed when the library does not know the type. Any other error
        // still fails.
        ASSERT_EQ(TesseraStartup(nullptr, nullptr), TesseraOk);
        uint8_t pixel = 128;
        RasterDescriptor raster{sizeof(RasterDescriptor), 1, 1, 1, 8, &pixel};
        const ScreenOptions options = screenOptions(0);
        const int32_t result = TesseraScreen(vitra.name().c_str(), &raster, &options);
        // Must come before the skip and the assertion, both of which leave the function, and
        // before screenInProcess below, which starts the library itself.
        TesseraShutdown();
        if (result == TesseraErrUnknownScreenType) GTEST_SKIP() << "the threshold engine does not screen yet";
        ASSERT_EQ(result, TesseraOk);
    }
    const auto noise = testRasterSamples(kWidth, kHeight, 8, 5, 0, 0);
    writeTiff(work.file("in.tif"), kWidth, kHeight, 8, PHOTOMETRIC_MINISWHITE, {noise});
    const auto expected = screenInProcess(vitra.name(), noise, kWidth, kHeight, 8, screenOptions(1, 3, 7));
    // Includes 0, so the unbanded run is held against the library as well; 6 leaves a last band of
    // 5 rows. The fixture's screen helper is not used because it would pass the mixed screenset.
    for (const char *rows : {"0", "1", "6"}) {
        const RunResult run = runTessera({"screen", vitra.name(), work.file("in.tif"), levels(), "--channel", "1",
                                          "--origin-x", "3", "--origin-y", "7", "--band-rows", rows});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readTiffSamples(levels()).channels[0], expected) << rows << " rows a band";
    }
}

TEST_F(ScreenCommand, ScalingEqualsScaleAndScreen) {
    const auto ramp = testRasterSamples(kWidth, kHeight, 8, 2, 0, 0);
    writeTiff(work.file("in.tif"), kWidth, kHeight, 8, PHOTOMETRIC_MINISWHITE, {ramp});
    // Enlarges the width from 37 to 50 and shrinks the height from 41 to 20, so the two directions
    // cannot be confused unnoticed.
    RunResult run = screen(work.file("in.tif"), {"--channel", "1", "--width", "50", "--height", "20"});
    ASSERT_EQ(run.status, 0) << run.err;
    TiffSamples written = readTiffSamples(levels());
    // Checked apart from the levels because those are one flat vector and a 20 x 50 result would
    // have the same length.
    EXPECT_EQ(written.width, 50u);
    EXPECT_EQ(written.height, 20u);
    EXPECT_EQ(written.channels[0],
              screenInProcess(screenset.name(), ramp, kWidth, kHeight, 8, screenOptions(1), 50, 20));
    // One size given keeps the aspect ratio: 41 rows for 37 columns become 82 for 74.
    run = screen(work.file("in.tif"), {"--width", "74"});
    ASSERT_EQ(run.status, 0) << run.err;
    written = readTiffSamples(levels());
    EXPECT_EQ(written.width, 74u);
    EXPECT_EQ(written.height, 82u);
}

// Coverage is level / maxDrops, or the droplet size where the channel's bin file gives them; inks
// multiply; --zoom repeats every pixel.
TEST_F(ScreenCommand, PreviewDrawsInkCoverage) {
    const uint32_t side = 8;
    writeTiff(work.file("flat.tif"), side, side, 8, PHOTOMETRIC_MINISWHITE, {std::vector<uint32_t>(side * side, 128)});
    const std::string preview = work.file("preview.png");
    // Level 2 of 3 on cyan lets a third of the red through; level 1 of 1 on magenta absorbs all green.
    RunResult run = screen(work.file("flat.tif"),
                           {"--channel", "0,2", "--inks", "cyan,magenta", "--preview", preview, "--zoom", "3"});
    ASSERT_EQ(run.status, 0) << run.err;
    PngPixels pixels = readPngPixels(preview);
    // Each of the 8 pixels a side becomes 3, giving 24. The size is asserted first so that the
    // loop is known to run over the whole enlarged picture.
    ASSERT_EQ(pixels.width, side * 3);
    ASSERT_EQ(pixels.height, side * 3);
    // The flat input gives every pixel the same colour: red 255 * (1 - 2/3) = 85, green 0 under
    // full magenta, and blue 255 because neither ink absorbs it.
    for (size_t i = 0; i < pixels.rgb.size(); i += 3) {
        ASSERT_EQ(pixels.rgb[i], 85);
        ASSERT_EQ(pixels.rgb[i + 1], 0);
        ASSERT_EQ(pixels.rgb[i + 2], 255);
    }

    const auto noise = testRasterSamples(side, side, 8, 5, 0, 0);
    writeTiff(work.file("noise.tif"), side, side, 8, PHOTOMETRIC_MINISWHITE, {noise});
    run = screen(work.file("noise.tif"), {"--channel", "1", "--preview", preview});
    ASSERT_EQ(run.status, 0) << run.err;
    // The levels are taken from the file of the same run, so this part checks the drawing alone
    // and not the screening. Without --zoom, entry i of the levels belongs to pixel i of the
    // preview.
    const std::vector<uint32_t> levelsOut = readTiffSamples(levels()).channels[0];
    pixels = readPngPixels(preview);
    // Indexed by level: no ink for level 0, then the three droplet sizes that writeMixedScreenset
    // puts in the tile file. The two lists must stay equal.
    const double droplets[] = {0.0, 0.2, 0.5, 0.9};
    for (size_t i = 0; i < levelsOut.size(); ++i) {
        // Channel 1 is magenta by default: its coverage shows in the green component only.
        EXPECT_EQ(pixels.rgb[3 * i], 255);
        // Level 1 gives 204 and level 2 gives 127.5, rounded to 128. Level 3 gives 25, not 26,
        // because 1.0 - 0.9 falls just below 0.1 in binary; rearranging this expression can change
        // the expected value.
        EXPECT_EQ(pixels.rgb[3 * i + 1], std::lround(255.0 * (1.0 - droplets[levelsOut[i]])))
            << "level " << levelsOut[i];
    }
}

// Work that fails ends with one line naming the cause and where to look next.
TEST_F(ScreenCommand, FailuresEndWithOneLineAndStatusOne) {
    writeTiff(work.file("in.tif"), 4, 4, 16, PHOTOMETRIC_MINISWHITE, {std::vector<uint32_t>(16, 1000)});
    tessera::testing::writeFile(work.file("notes.txt"), "not an image");
    // Left without a settings file on purpose of the first case, which expects the load to fail
    // for that reason.
    ScreensetDir empty;
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> words;
    };
    // The cases fail at different stages: loading the screenset, screening a 16-bit image through
    // VARIAN, and recognising the input as an image.
    const std::vector<Case> cases = {
        {{"screen", empty.name(), work.file("in.tif"), levels()},
         {"does not load: TesseraErrNoSettingsFile", "tessera check " + empty.name()}},
        {{"screen", screenset.name(), work.file("in.tif"), levels(), "--channel", "1"},
         {"screening channel 1 (VARIAN): TesseraErrUnsupported", "--bits 8"}},
        {{"screen", screenset.name(), work.file("notes.txt"), levels()}, {"is not a TIFF, PNG or PGM image"}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.words.front());
        const RunResult run = runTessera(c.arguments);
        EXPECT_EQ(run.status, 1);
        // A position of 0 means that the message starts with the command's name; npos or any later
        // position fails.
        EXPECT_EQ(run.err.find("tessera screen: "), 0u) << run.err;
        for (const std::string &word : c.words)
            EXPECT_NE(run.err.find(word), std::string::npos) << run.err;
        // Exactly one newline rules out both a second line of output and a message that is not
        // ended.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    }
    // Converted to 8 bits the same raster screens through VARIAN.
    EXPECT_EQ(
        runTessera({"screen", screenset.name(), work.file("in.tif"), levels(), "--channel", "1", "--bits", "8"}).status,
        0);
}

} // namespace
} // namespace tessera::clitest
