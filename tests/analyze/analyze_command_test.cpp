// tessera analyze on screens whose output is known exactly: a plane screen whose 2 x 2 tile prints two
// levels in a checkerboard, and a plain level reduction. Their tone figures follow from the level
// coverages alone; the checkerboard's pattern lies at the diagonal Nyquist frequency, where the eye
// sees nothing and no share of it is low.
#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include "analyze_report.h"
#include "cli_run.h"
#include "support/screenset_builder.h"

namespace tessera::analyzetest {
namespace {

using tessera::clitest::readPngPixels;
using tessera::clitest::RunResult;
using tessera::clitest::runTessera;
using tessera::testing::PlaneBinShape;
using tessera::testing::readFile;
using tessera::testing::ScreensetDir;

// Runs the analyze command on a small screenset and compares its printed text, its JSON figures
// and the pixels of its PNG report with values worked out here. The fixture writes the screenset
// before each test. checkerLevel both fills the tile file and supplies the expected levels, and
// kDroplets turns levels into ink coverage. So kDroplets has to stay the tile's droplet list with
// a 0 for level 0 in front, and a change to the tile changes the expectations with it.
const std::vector<double> kDroplets = {0.0, 0.25, 0.5, 1.0};

// Level of the checkerboard tile for input k at tile position p (0 and 3 on one diagonal).
int checkerLevel(int k, int p) {
    if (k == 0) return 0; // plane 0 is all zeros
    // Integer division steps up at 85, 170 and 255. Input 128 gives 384 / 255 = 1, so the two
    // diagonals hold levels 1 and 2. Input 254 gives 2 and 3.
    const int low = k * 3 / 255;
    return p == 0 || p == 3 ? low : std::min(3, low + 1);
}

// Channel 0: VARIAN on the checkerboard tile, droplets 0.25, 0.5, 1.0. Channel 1: QUANTIZE to 0..3.
void writeKnownScreenset(const ScreensetDir &dir) {
    // Position p counts row by row, p = row * 2 + column, so 0 and 3 are the diagonal that gets
    // the lower level. The ramp check in the report test uses the same order.
    PlaneBinShape tile;
    tile.width = tile.stride = tile.height = 2;
    tile.droplets = {0.25, 0.5, 1.0};
    tile.level = [](int k, int p) { return static_cast<uint8_t>(checkerLevel(k, p)); };
    dir.write("checker.bin", tessera::testing::planeBinFile(tile));
    // Channel 1 names no tile file and so has no droplet sizes; its coverages are level /
    // maxDrops. The name checker.bin comes back in the text expected from the command.
    dir.config("maxChannel = 1\n"
               "[0]\nscreenType = 'Varian'\nmaxDrops = 3\nbinfile = 'checker.bin'\n"
               "[1]\nscreenType = 'Quantize'\nmaxDrops = 3\n");
}

// A figure of the JSON document: `field` of the tone `input` of channel `channel`; NaN for null.
double toneFigure(const std::string &json, uint64_t channel, int input, const std::string &field) {
    // The comma ends the number, so a search for channel 1 does not stop at channel 10. The search
    // for the input below does the same.
    const size_t at = json.find("\"channel\": " + std::to_string(channel) + ",");
    if (at == std::string::npos) throw std::runtime_error("no channel " + std::to_string(channel));
    const size_t tone = json.find("{\"input\": " + std::to_string(input) + ",", at);
    if (tone == std::string::npos) throw std::runtime_error("no tone " + std::to_string(input));
    // The 4 added characters are the two quotes, the colon and the blank around the field name.
    const size_t value = json.find("\"" + field + "\": ", tone) + field.size() + 4;
    if (json.compare(value, 4, "null") == 0) return std::nan("");
    double number = 0;
    const auto result = std::from_chars(json.data() + value, json.data() + json.size(), number);
    if (result.ec != std::errc()) throw std::runtime_error("no number for " + field);
    return number;
}

// GoogleTest builds a new fixture object for each test, so no test sees files written by another.
class AnalyzeCommand : public ::testing::Test {
  protected:
    AnalyzeCommand() { writeKnownScreenset(dir_); }
    ScreensetDir dir_;
};

TEST_F(AnalyzeCommand, KnownLevelPatternsGiveExactToneFigures) {
    const std::string json = dir_.file("figures.json");
    const RunResult run = runTessera({"analyze", dir_.name(), "--json", json});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("level coverage 0.2500, 0.5000, 1.0000 (droplet sizes of checker.bin)"), std::string::npos)
        << run.out;
    EXPECT_NE(run.out.find("level coverage 0.3333, 0.6667, 1.0000 (level / maxDrops)"), std::string::npos);
    // The printed cutoff follows from the constants: 0.525 * ln(11) + 3.91 = 5.169 cycles per
    // degree, and 5.169 / 123.7 = 0.04179 cycles per pixel.
    EXPECT_NE(run.out.find("c = 0.525, d = 3.91, L = 11.0 cd/m^2; 600 dpi viewed from 30.0 cm: 123.7 pixels per "
                           "degree, H(f) = exp(-f / 0.04179)"),
              std::string::npos)
        << run.out;
    const std::string figures = readFile(json);

    struct Case {
        uint64_t channel;
        int input;
        double printed; // fraction of full ink
    };
    // Half the checkerboard's pixels hold each level, so its printed coverage is the mean of the
    // two droplets. For input 128 that is (0.25 + 0.5) / 2 = 0.375.
    std::vector<Case> cases;
    // The even tones, and the level boundaries 64 and 128 of the droplets with their neighbours.
    for (int input : {1, 9, 63, 64, 65, 127, 128, 129, 246, 254})
        cases.push_back({0, input,
                         (kDroplets[static_cast<size_t>(checkerLevel(input, 0))] +
                          kDroplets[static_cast<size_t>(checkerLevel(input, 1))]) /
                             2});
    // The plain reduction gives level (4 * input) >> 8: input 84 gives 336 >> 8 = 1 and prints
    // 1/3, input 170 gives 2, input 254 gives 3.
    for (int input : {1, 66, 84, 85, 86, 170, 254})
        cases.push_back({1, input, ((4 * input) >> 8) / 3.0});
    for (const Case &c : cases) {
        SCOPED_TRACE("channel " + std::to_string(c.channel) + " input " + std::to_string(c.input));
        const double tone = c.input / 255.0;
        // The JSON figures are in thousandths of full ink. Input 128 on channel 0 has tone 501.96
        // and printed 375, hence error -126.96 and hvs 126.96: the error keeps its sign, the
        // visible figure does not.
        EXPECT_NEAR(toneFigure(figures, c.channel, c.input, "tone"), tone * 1000, 1e-4);
        EXPECT_NEAR(toneFigure(figures, c.channel, c.input, "printed"), c.printed * 1000, 1e-4);
        EXPECT_NEAR(toneFigure(figures, c.channel, c.input, "error"), (c.printed - tone) * 1000, 2e-4);
        // The eye sees the tone error alone: the checkerboard is far beyond its reach.
        EXPECT_NEAR(toneFigure(figures, c.channel, c.input, "hvs"), std::fabs(c.printed - tone) * 1000, 2e-4);
        EXPECT_NEAR(toneFigure(figures, c.channel, c.input, "texture"), 0.0, 1e-4);
        // Neither channel has power in the rings the anisotropy is taken from, so the document
        // holds null.
        EXPECT_TRUE(std::isnan(toneFigure(figures, c.channel, c.input, "anisotropyDb")));
        // The checkerboard has power, none of it low, so its shares are exactly 0. A constant
        // patch has no power at all, so a share of it is undefined and written as null.
        if (c.channel == 0) {
            EXPECT_EQ(toneFigure(figures, 0, c.input, "belowPrincipal"), 0.0);
            EXPECT_EQ(toneFigure(figures, 0, c.input, "belowQuarterNyquist"), 0.0);
        } else {
            EXPECT_TRUE(std::isnan(toneFigure(figures, 1, c.input, "belowQuarterNyquist")));
        }
    }
    // The smallest droplet is reached at 0.25 * 255 = 63.75, so 64 is the first input at or above
    // it.
    EXPECT_NE(figures.find("{\"input\": 64, \"boundary\": true"), std::string::npos);
    EXPECT_NE(figures.find("{\"input\": 1, \"boundary\": false"), std::string::npos);
}

TEST_F(AnalyzeCommand, LevelCoverageOptionReplacesTheChannelsOwn) {
    const std::string json = dir_.file("figures.json");
    const RunResult run = runTessera(
        {"analyze", dir_.name(), "--channel", "1", "--level-coverage", "0.2,0.4,0.6", "--dpi", "1200", "--json", json});
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("level coverage 0.2000, 0.4000, 0.6000 (--level-coverage)"), std::string::npos) << run.out;
    // Twice the resolution at the same distance puts twice the pixels in a degree: 2 * 123.7 =
    // 247.4.
    EXPECT_NE(run.out.find("1200 dpi viewed from 30.0 cm: 247.4 pixels per degree"), std::string::npos) << run.out;
    const std::string figures = readFile(json);
    // Input 140 gives 560 >> 8 = 2, whose coverage from the option is 0.4.
    EXPECT_NEAR(toneFigure(figures, 1, 140, "printed"), 400.0, 1e-4); // level 2
    EXPECT_NEAR(toneFigure(figures, 1, 254, "printed"), 600.0, 1e-4); // level 3
    // With --channel 1 the document must leave channel 0 out.
    EXPECT_EQ(figures.find("\"channel\": 0,"), std::string::npos);
}

TEST_F(AnalyzeCommand, RefusesWhatItCannotMeasure) {
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string message;
    };
    // Status 2 is expected for values that are wrong on their own, such as 0 dpi or a coverage
    // above 1. Status 1 is expected where the screenset has to be read first to know its channels
    // and levels.
    const Case cases[] = {
        {{"--level-coverage", "0.5"}, 1, "--level-coverage gives 1 coverages but channel 0 has 3 levels"},
        {{"--channel", "2"}, 1, "TesseraErrBadChannel"},
        {{"--dpi", "0"}, 2, "--dpi"},
        {{"--level-coverage", "0.5,1.5,1"}, 2, "--level-coverage"},
    };
    for (const Case &c : cases) {
        std::vector<std::string> arguments = {"analyze", dir_.name()};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        const RunResult run = runTessera(arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments[0];
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
    }
}

TEST_F(AnalyzeCommand, ReportHasItsPanelsAndShowsTheRampLevelByLevel) {
    const std::string report = dir_.file("report.png");
    const RunResult run = runTessera({"analyze", dir_.name(), "--channel", "0", "--report", report});
    ASSERT_EQ(run.status, 0) << run.err;
    const auto png = readPngPixels(report);
    // The size is asserted, not just expected, because pixel() indexes the data without a bounds
    // check.
    ASSERT_EQ(png.width, static_cast<uint32_t>(tessera::cli::kReportWidth));
    ASSERT_EQ(png.height, static_cast<uint32_t>(tessera::cli::kReportHeight));
    const auto pixel = [&](int x, int y) {
        const size_t at = (static_cast<size_t>(y) * png.width + static_cast<size_t>(x)) * 3;
        return std::array<uint8_t, 3>{png.rgb[at], png.rgb[at + 1], png.rgb[at + 2]};
    };
    for (const tessera::cli::ReportPanel &panel : tessera::cli::kReportPanels) {
        SCOPED_TRACE(panel.title);
        // The frame on the panel's outermost pixels, dark grey on all four sides.
        for (const auto &[x, y] :
             std::vector<std::pair<int, int>>{{panel.x + panel.width / 2, panel.y},
                                              {panel.x + panel.width / 2, panel.y + panel.height - 1},
                                              {panel.x, panel.y + panel.height / 2},
                                              {panel.x + panel.width - 1, panel.y + panel.height / 2}}) {
            const auto p = pixel(x, y);
            // Equal red, green and blue make a grey, and a value below 100 makes it dark.
            EXPECT_TRUE(p[0] == p[1] && p[1] == p[2] && p[0] < 100) << x << ", " << y;
        }
        // Something is drawn inside every panel.
        size_t drawn = 0;
        // Starts two pixels inside the panel so that the frame does not count as something drawn.
        for (int y = panel.y + 2; y < panel.y + panel.height - 2; ++y)
            for (int x = panel.x + 2; x < panel.x + panel.width - 2; ++x)
                drawn += pixel(x, y) != std::array<uint8_t, 3>{255, 255, 255};
        EXPECT_GT(drawn, 200u);
    }
    // The ramp crop: every screened pixel drawn as kRampZoom x kRampZoom of its level's grey.
    const tessera::cli::ReportPanel &ramp = tessera::cli::kReportPanels[tessera::cli::kRampPanel];
    // Mismatches are counted and checked once, so a shifted ramp gives one failure instead of
    // thousands.
    size_t wrong = 0;
    for (int cy = 0; cy < tessera::cli::kRampCropRows; ++cy) {
        for (int cx = 0; cx < tessera::cli::kRampCropColumns; ++cx) {
            // The crop starts kPatchMargin rows down in the screened patch, and that offset
            // decides which row of the tile comes first.
            const int row = static_cast<int>(tessera::cli::kPatchMargin) + cy;
            // Each input is four columns wide. Column 257 is input 64 at an odd column; on an even
            // row that is tile position 1, so level 1.
            const int level = checkerLevel(cx / 4, (row % 2) * 2 + cx % 2);
            const uint8_t grey = tessera::cli::rampGrey(kDroplets[static_cast<size_t>(level)]);
            for (int d = 0; d < tessera::cli::kRampZoom * tessera::cli::kRampZoom; ++d) {
                // The 1 steps over the frame. d runs through the zoomed square row by row, its
                // remainder giving the column and its quotient the row.
                const auto p = pixel(ramp.x + 1 + cx * tessera::cli::kRampZoom + d % tessera::cli::kRampZoom,
                                     ramp.y + 1 + cy * tessera::cli::kRampZoom + d / tessera::cli::kRampZoom);
                wrong += p != std::array<uint8_t, 3>{grey, grey, grey};
            }
        }
    }
    EXPECT_EQ(wrong, 0u);
}

} // namespace
} // namespace tessera::analyzetest
