// tessera screen reads what users hand it (palette and transparent PNGs, RGB only when asked, every page
// of a TIFF, standard input), writes the format the output is named for or standard output, and gives
// the same levels on one thread as on many.
#include <gtest/gtest.h>
#include <png.h>
#include <tiffio.h>

#include "cli_run.h"

namespace tessera::clitest {
namespace {

using tessera::testing::readFile;
using tessera::testing::ScreensetDir;
using tessera::testing::TempDir;
using tessera::testing::writeFile;

// 19 x 11 gives 209 samples. Neither side is a multiple of 4 or 8, so a reader that takes padded
// or wrongly sized rows shifts the samples and fails the comparisons.
constexpr uint32_t kWidth = 19;
constexpr uint32_t kHeight = 11;

// Turns light into ink and back, 200 becoming 55. The vector is taken by value, so the caller's
// raster stays as it was and can be used again. Samples must be 0 to 255, because a larger one
// would wrap round in unsigned arithmetic.
std::vector<uint32_t> inverted(std::vector<uint32_t> samples) {
    for (uint32_t &v : samples)
        v = 255 - v;
    return samples;
}

// The iterators select the range constructor, which narrows each 32-bit sample to its low 8 bits;
// samples above 255 would lose their upper part silently.
std::vector<uint8_t> bytesOf(const std::vector<uint32_t> &samples) { return {samples.begin(), samples.end()}; }

// Light laid over white paper by alpha, as ink: ink × alpha / 255, rounded.
std::vector<uint32_t> inkOverWhite(const std::vector<uint32_t> &light, const std::vector<uint32_t> &alpha) {
    std::vector<uint32_t> ink(light.size());
    // Adding 127 before the division rounds to the nearest level. Light 100 under alpha 128 gives
    // (155 * 128 + 127) / 255 = 78, where plain truncation would give 77. Alpha 0 always gives no
    // ink and alpha 255 gives exactly 255 - light. The alpha raster must be at least as long as
    // the light.
    for (size_t i = 0; i < light.size(); ++i)
        ink[i] = ((255 - light[i]) * alpha[i] + 127) / 255;
    return ink;
}

// Puts sample i of every channel side by side before going on to sample i + 1, so {noise, ramp}
// becomes n0 r0 n1 r1. The first channel sets the length: the list must not be empty, and the
// other channels must be at least as long.
std::vector<uint8_t> interleaved(const std::vector<std::vector<uint32_t>> &channels) {
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i < channels.front().size(); ++i)
        for (const auto &channel : channels)
            bytes.push_back(static_cast<uint8_t>(channel[i]));
    return bytes;
}

// Each test gets a fresh screenset and work folder. Expected levels come from library(), the
// program's own levels from a run of the command line, and the tests hold the two against each
// other.
class ScreenInputs : public ::testing::Test {
  protected:
    void SetUp() override { writeMixedScreenset(screenset); }
    // The channel is that of the screenset, not of the picture, and the samples must already be
    // 8-bit ink; callers invert light first. Pages of another size than kWidth x kHeight must pass
    // their own sides, or the samples are cut into wrong rows.
    std::vector<uint32_t> library(const std::vector<uint32_t> &ink, uint64_t channel, uint32_t width = kWidth,
                                  uint32_t height = kHeight) const {
        return screenInProcess(screenset.name(), ink, width, height, 8, screenOptions(channel));
    }
    // Every run that names this path replaces what the run before it left there, so a test has to
    // read the levels before it starts the next run.
    std::string levels() const { return work.file("levels.tif"); }

    ScreensetDir screenset;
    TempDir work;
    // The three rasters share size and depth and differ in the pattern number alone (5, 3, 2),
    // which keeps the channels of one picture distinguishable.
    std::vector<uint32_t> noise = testRasterSamples(kWidth, kHeight, 8, 5, 0, 0);
    std::vector<uint32_t> ramp = testRasterSamples(kWidth, kHeight, 8, 3, 0, 0);
    std::vector<uint32_t> wave = testRasterSamples(kWidth, kHeight, 8, 2, 0, 0);
};

// Palette pictures give the grey or colour they hold; transparency lies over white paper, said once.
TEST_F(ScreenInputs, PalettesAndTransparencyAreReadAsTheyLook) {
    std::vector<uint8_t> greyMap, colourMap;
    // The grey map sends index i to (i, i, i), so the index is itself the light. The colour map
    // sends it to (i, 255 - i, 7), so index 200 looks like (200, 55, 7) and a reader that took
    // indices for grey would be found out.
    for (int i = 0; i < 256; ++i) {
        greyMap.insert(greyMap.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)});
        colourMap.insert(colourMap.end(), {static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), 7});
    }
    // These are the colours that the palette lookup must yield for the indices in noise, worked
    // out here without the PNG reader.
    std::vector<uint32_t> red, green, blue;
    for (uint32_t v : noise) {
        red.push_back(v);
        green.push_back(255 - v);
        blue.push_back(7);
    }
    writePng(work.file("palette.png"), kWidth, kHeight, PNG_FORMAT_RGB, bytesOf(noise), greyMap);
    writePng(work.file("colours.png"), kWidth, kHeight, PNG_FORMAT_RGB, bytesOf(noise), colourMap);
    writePng(work.file("ga.png"), kWidth, kHeight, PNG_FORMAT_GA, interleaved({noise, ramp}));
    // The ramp serves twice, as the green light and as the alpha, which is why the expected second
    // channel is inkOverWhite(ramp, ramp).
    writePng(work.file("rgba.png"), kWidth, kHeight, PNG_FORMAT_RGBA, interleaved({noise, ramp, wave, ramp}));
    TiffPage greyAlpha;
    greyAlpha.width = kWidth;
    greyAlpha.height = kHeight;
    // In a min-is-white TIFF the sample is ink, not light. The expected levels therefore invert
    // noise first, since inkOverWhite takes light, and the two inversions cancel to noise * alpha
    // / 255.
    greyAlpha.photometric = PHOTOMETRIC_MINISWHITE;
    greyAlpha.channels = {noise, ramp};
    // Unassociated alpha means the samples are not yet multiplied by it, so the reader has to
    // apply it exactly once.
    greyAlpha.alpha = EXTRASAMPLE_UNASSALPHA;
    writeTiffPages(work.file("ga.tif"), {greyAlpha});
    // Byte 25 is the PNG colour type: 8 bytes of signature, 4 of length, 4 of chunk name, 8 of
    // width and height, 1 of bit depth. The value 3 means indexed colour; without this check the
    // cases could pass on pictures that hold no palette at all.
    for (const char *palette : {"palette.png", "colours.png"})
        ASSERT_EQ(readFile(work.file(palette))[25], 3) << palette << " holds no palette";
    struct Case {
        std::string input;
        std::vector<std::string> options;
        std::vector<std::vector<uint32_t>> expected; // per channel
        bool transparent;
    };
    // Light is inverted to ink, and picture channel c goes through screenset channel c. For index
    // 200 of colours.png the light (200, 55, 7) becomes cyan 55, magenta 200 and yellow 248. The
    // grey palette needs no --rgb-as-cmy, although its entries are RGB triples.
    const std::vector<Case> cases = {
        {"palette.png", {}, {library(inverted(noise), 0)}, false},
        {"colours.png",
         {"--rgb-as-cmy"},
         {library(inverted(red), 0), library(inverted(green), 1), library(inverted(blue), 2)},
         false},
        {"ga.png", {}, {library(inkOverWhite(noise, ramp), 0)}, true},
        {"rgba.png",
         {"--rgb-as-cmy"},
         {library(inkOverWhite(noise, ramp), 0), library(inkOverWhite(ramp, ramp), 1),
          library(inkOverWhite(wave, ramp), 2)},
         true},
        {"ga.tif", {}, {library(inkOverWhite(inverted(noise), ramp), 0)}, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input);
        std::vector<std::string> arguments{"screen", screenset.name(), work.file(c.input), levels()};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        const RunResult run = runTessera(arguments);
        ASSERT_EQ(run.status, 0) << run.err;
        // Comparing the whole list also checks the number of channels, so a stray extra channel
        // fails here too.
        EXPECT_EQ(readTiffSamples(levels()).channels, c.expected);
        const size_t note = run.err.find("has transparency; it is screened as laid over white paper");
        EXPECT_EQ(note != std::string::npos, c.transparent) << run.err;
        // One line for the whole run, even when three channels of rgba.png share the alpha, and
        // nothing at all on standard error for an opaque picture.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), c.transparent ? 1 : 0) << run.err;
    }
}

// RGB is light in three colours, not inks: refused with what to give instead, or screened as CMY when asked.
TEST_F(ScreenInputs, RgbIsRefusedUnlessConversionIsAsked) {
    writePng(work.file("rgb.png"), kWidth, kHeight, PNG_FORMAT_RGB, interleaved({noise, ramp, wave}));
    writeTiff(work.file("rgb.tif"), kWidth, kHeight, 8, PHOTOMETRIC_RGB, {noise, ramp, wave});
    for (const char *input : {"rgb.png", "rgb.tif"}) {
        SCOPED_TRACE(input);
        // Written anew for each input, because the second run of the previous round has replaced
        // it with real levels.
        writeFile(levels(), "old levels");
        RunResult run = runTessera({"screen", screenset.name(), work.file(input), levels()});
        EXPECT_EQ(run.status, 2);
        // Each phrase is looked for on its own, so the message may be reworded between them as
        // long as it still names the problem and every way out.
        for (const char *words : {"is an RGB picture", "screens separated ink channels", "a CMYK or multi-channel TIFF",
                                  "one grey image per ink", "--rgb-as-cmy", "naive conversion"})
            EXPECT_NE(run.err.find(words), std::string::npos) << words << ": " << run.err;
        EXPECT_EQ(readFile(levels()), "old levels");
        // The same input now passes: red, green and blue light are inverted and go through
        // screenset channels 0, 1 and 2.
        run = runTessera({"screen", screenset.name(), work.file(input), levels(), "--rgb-as-cmy"});
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(readTiffSamples(levels()).channels,
                  (std::vector<std::vector<uint32_t>>{library(inverted(noise), 0), library(inverted(ramp), 1),
                                                      library(inverted(wave), 2)}));
    }
}

TEST_F(ScreenInputs, EveryPageOfATiffIsScreened) {
    const std::vector<std::vector<uint32_t>> small = {testRasterSamples(7, 5, 8, 5, 0, 0)};
    std::vector<TiffPage> pages(3);
    // The initialisers stop at the channels, so the alpha member keeps its default and the pages
    // have no transparency.
    pages[0] = {kWidth, kHeight, 8, PHOTOMETRIC_MINISWHITE, {noise}};
    pages[1] = {7, 5, 8, PHOTOMETRIC_MINISWHITE, small};
    // This page holds light where the other two hold ink, so only its expected levels are
    // inverted. The photometric tag has to be read for each page, not once for the file.
    pages[2] = {kWidth, kHeight, 8, PHOTOMETRIC_MINISBLACK, {ramp}};
    writeTiffPages(work.file("pages.tif"), pages);
    // All three go through screenset channel 1, as --channel 1 asks. The second page passes its
    // own 7 x 5 size.
    const std::vector<std::vector<uint32_t>> expected = {library(noise, 1), library(small[0], 1, 7, 5),
                                                         library(inverted(ramp), 1)};

    RunResult run = runTessera({"screen", screenset.name(), work.file("pages.tif"), levels(), "--channel", "1"});
    ASSERT_EQ(run.status, 0) << run.err;
    const std::vector<TiffSamples> written = readTiffPages(levels());
    // Stops the test on a wrong count, since the loop below indexes three pages.
    ASSERT_EQ(written.size(), 3u);
    for (size_t p = 0; p < 3; ++p)
        EXPECT_EQ(written[p].channels[0], expected[p]) << "page " << p + 1;
    EXPECT_NE(run.out.find("page 3 channel 1: VARIAN"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("3 pages"), std::string::npos) << run.out;

    // Pages are counted from 1 on the command line, so --page 2 picks pages[1] and expected[1].
    // The output then holds that single page.
    run = runTessera({"screen", screenset.name(), work.file("pages.tif"), levels(), "--channel", "1", "--page", "2"});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(readTiffPages(levels()).size(), 1u);
    EXPECT_EQ(readTiffSamples(levels()).channels[0], expected[1]);

    run = runTessera({"screen", screenset.name(), work.file("pages.tif"), work.file("levels.png")});
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("has 3 pages and a PNG holds one: write a TIFF, or choose a page with --page N"),
              std::string::npos)
        << run.err;
}

// "-" reads standard input and writes standard output, in the format asked or the input's; a named
// output gets the format of its name.
TEST_F(ScreenInputs, StandardStreamsAndNamedFormats) {
    writeTiff(work.file("in.tif"), kWidth, kHeight, 8, PHOTOMETRIC_MINISWHITE, {noise});
    // The PGM holds light and the TIFF ink, so inverting the samples here makes both files the
    // same picture and one set of expected levels serves every case.
    writePgm(work.file("in.pgm"), kWidth, kHeight, 255, inverted(noise));
    const std::vector<uint32_t> expected = library(noise, 3);
    struct Case {
        std::string input;  // given as standard input when it starts with "<"
        std::string output; // "-": standard output, kept in the file "stdout"
        std::vector<std::string> options;
        const char *kind; // what the output holds
    };
    // Between them the cases take the output format from the input, from --format and from the
    // output's name. The ending is matched regardless of case (levels.PGM), and a --format that
    // agrees with the name is accepted.
    const std::vector<Case> cases = {
        {"<in.tif", "levels.tif", {}, "TIFF"},
        {"<in.pgm", "-", {}, "PGM"},
        {"in.tif", "-", {}, "TIFF"},
        {"in.tif", "-", {"--format", "png"}, "PNG"},
        {"in.tif", "levels.png", {}, "PNG"},
        {"in.tif", "levels.PGM", {}, "PGM"},
        {"in.pgm", "levels.pgm", {"--format", "pgm"}, "PGM"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.input + " to " + c.output);
        const bool piped = c.input[0] == '<';
        std::vector<std::string> arguments{"screen",
                                           screenset.name(),
                                           piped ? "-" : work.file(c.input),
                                           c.output == "-" ? "-" : work.file(c.output),
                                           "--channel",
                                           "3"};
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        // The first item names the file fed to standard input, without its leading "<"; it is
        // empty when the input is given by name.
        const RunResult run = runTessera(arguments, {piped ? work.file(c.input.substr(1)) : std::string(), ""});
        ASSERT_EQ(run.status, 0) << run.err;
        std::string path = work.file(c.output);
        if (c.output == "-") {
            path = work.file("stdout");
            // Saving the captured output to a file lets the same readers check it as check a named
            // output.
            writeFile(path, run.out);
            // The report goes to standard error here, because standard output carries the image
            // bytes.
            EXPECT_NE(run.err.find("wrote levels to standard output"), std::string::npos) << run.err;
        }
        const std::string bytes = readFile(path);
        const std::string kind = c.kind;
        if (kind == "TIFF") {
            EXPECT_EQ(readTiffSamples(path).channels[0], expected);
        } else if (kind == "PNG") {
            // The first byte of a PNG signature is not a letter, so the name starts at offset 1.
            EXPECT_EQ(bytes.substr(1, 3), "PNG");
            EXPECT_EQ(readGreyPng(path), expected);
        } else {
            // For 19 x 11 this is "P5", "19 11" and "255", each ended by a newline: 13 bytes
            // before the first level.
            const std::string header = "P5\n" + std::to_string(kWidth) + " " + std::to_string(kHeight) + "\n255\n";
            ASSERT_EQ(bytes.substr(0, header.size()), header);
            // Taking everything up to the end of the file makes a missing or extra byte fail.
            // Channel 3 has maxDrops 7, so its levels stay small; a byte from 128 up would be
            // sign-extended where char is signed.
            EXPECT_EQ(std::vector<uint32_t>(bytes.begin() + static_cast<ptrdiff_t>(header.size()), bytes.end()),
                      expected);
        }
    }
}

// The levels are the same on one thread as on many, banded or whole, screened as the page is read or
// read whole first, in every compression; only the compression tag differs between the compressions.
// The wide page is read in several bands, and its strips of levels straddle them.
TEST_F(ScreenInputs, ManyThreadsGiveTheLevelsOfOne) {
    ScreensetDir vitra;
    vitra.write("tile.bin", readFile(screenset.file("tile.bin")));
    // Channels 0, 2 and 3 are Vitra, and the [1] table turns channel 1 into Varian with the tile
    // copied above. The eight dropLevels are four pairs, as maxDrops 3 needs.
    vitra.config("maxChannel = 3\nscreenType = 'Vitra'\nmaxDrops = 3\nscreenProportion = 1.0\n"
                 "dropLevels = [0.0, 0.1, 0.0, 0.4, 0.3, 0.7, 0.6, 1.0]\n[1]\nscreenType = 'Varian'\n"
                 "binfile = 'tile.bin'\n");
    const std::string slots = work.file("slots.toml");
    writeFile(slots, "maxThreads = 2\n");
    for (const auto &[width, height] : {std::pair<uint32_t, uint32_t>{300, 700}, {3000, 300}}) {
    std::vector<std::vector<uint32_t>> inks;
    for (int32_t pattern : {2, 3, 5, 4})
        inks.push_back(testRasterSamples(width, height, 8, pattern, 200, 40));
    writeTiff(work.file("cmyk.tif"), width, height, 8, PHOTOMETRIC_SEPARATED, inks);
    for (const char *set : {"mixed", "vitra"}) {
        const std::string name = std::string(set) == "mixed" ? screenset.name() : vitra.name();
        for (const char *compression : {"none", "packbits", "lzw", "deflate"}) {
            SCOPED_TRACE(std::string(set) + ", " + compression + ", width " + std::to_string(width));
            // The empty fourth word is the place of OUTPUT, which run() fills in. The origin of 5
            // rows must match the one given to screenOptions below.
            const std::vector<std::string> base{"screen",     name,        work.file("cmyk.tif"), "",
                                                "--compress", compression, "--origin-y",          "5"};
            // Uses EXPECT rather than ASSERT, because an ASSERT returns without a value and the
            // lambda has to return the file's bytes.
            auto run = [&](const std::string &output, std::vector<std::string> options) {
                std::vector<std::string> arguments = base;
                arguments[3] = work.file(output);
                arguments.insert(arguments.end(), options.begin(), options.end());
                const RunResult result = runTessera(arguments);
                EXPECT_EQ(result.status, 0) << result.err;
                return readFile(work.file(output));
            };
            // This is the yardstick for the runs below. They are compared with it byte for byte,
            // so tags and strip layout must agree as well as the levels.
            const std::string one = run("one.tif", {"--threads", "1", "--band-rows", "0"});
            EXPECT_EQ(run("many.tif", {"--threads", "7"}), one);
            EXPECT_EQ(run("bands.tif", {"--threads", "3", "--band-rows", "33"}), one);
            // More host threads than the library's thread slots wait for a free slot.
            EXPECT_EQ(run("slots.tif", {"--threads", "6", "--band-rows", "20", "--startup", slots}), one);
            EXPECT_EQ(run("streamslots.tif", {"--threads", "6", "--startup", slots}), one);
            // Enough threads that a channel's bands are screened in several runs at once.
            EXPECT_EQ(run("runs.tif", {"--threads", "12"}), one);
            // Only one.tif needs decoding: the other files were just found equal to it, so
            // matching the library here covers them too.
            const TiffSamples written = readTiffSamples(work.file("one.tif"));
            for (size_t c = 0; c < 4; ++c)
                EXPECT_EQ(written.channels[c], screenInProcess(name, inks[c], width, height, 8, screenOptions(c, 0, 5)))
                    << "channel " << c;
        }
    }
    }
}

} // namespace
} // namespace tessera::clitest
