// The committed samples: every sample screenset loads as samples/README.md describes it, the encrypted
// cell file decodes only with the sample start-up file, the plane screens print what the threshold
// engine prints for the cell they were derived from, every multi-level sample prints the tone its
// input asks for, and the Quick start writes the library's levels.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run.h"
#include "support/library_fixture.h"

namespace tessera::samplestest {
namespace {

using tessera::clitest::readPngPixels;
using tessera::clitest::readTiffSamples;
using tessera::clitest::RunResult;
using tessera::clitest::runTessera;
using tessera::testing::readFile;
using tessera::testing::StartedLibrary;
using tessera::testing::TempDir;

// Checks the sample screensets both in this process, through TesseraQueryScreen and TesseraScreen,
// and through the tessera command and the quick start script. Tests on the Samples fixture hold a
// library started with the sample settings; chartInk supplies the input picture and screened runs
// a copy of it through one channel. The tone tests instead let the command measure, then read its
// JSON figures with summaryFigure. The quick start test joins both routes by screening the chart
// again and comparing with the file the script wrote.
const std::string kSamples = std::string(TESSERA_SOURCE_DIR) + "/samples";
// Used in two ways: the fixture passes the file's text to the library, the command gets its path.
// Both paths start at the source directory fixed at build time, so the working directory does not
// matter.
const std::string kStartup = kSamples + "/startup.toml";

std::string screenset(const std::string &name) { return kSamples + "/screensets/" + name; }

// One byte per pixel with no padding between rows, which is why screened can pass the width as the
// stride.
struct Grey {
    uint32_t width = 0, height = 0;
    std::vector<uint8_t> pixels;
};

// The test chart (binary PGM, maximum 255) as ink amounts: 255 minus its light values.
Grey chartInk() {
    const std::string bytes = readFile(kSamples + "/images/test_chart.pgm");
    size_t at = 2;
    // Reads the next header number, skipping white space and comment lines before it, and leaves
    // the position on the byte after its last digit. Without digits it returns 0, which the size
    // or maximum checks below then report.
    auto number = [&]() {
        for (;;) {
            while (at < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[at])))
                ++at;
            if (at < bytes.size() && bytes[at] == '#') {
                // Stops on the line end itself, which the white space loop skips next. A comment
                // with no line end gives npos, which fails every bounds check, so the reader still
                // ends.
                at = bytes.find('\n', at);
            } else {
                break;
            }
        }
        uint32_t value = 0;
        while (at < bytes.size() && std::isdigit(static_cast<unsigned char>(bytes[at])))
            value = value * 10 + static_cast<uint32_t>(bytes[at++] - '0');
        return value;
    };
    Grey chart;
    EXPECT_EQ(bytes.substr(0, 2), "P5");
    chart.width = number();
    chart.height = number();
    EXPECT_EQ(number(), 255u);
    // Exactly one white space byte separates the maximum from the pixels. Skipping more would
    // swallow pixels whose value happens to be 10 or 32.
    ++at;
    // Widened to size_t before multiplying, so that the product is not cut to 32 bits.
    EXPECT_EQ(bytes.size() - at, size_t{chart.width} * chart.height);
    // Turns light into ink: white 255 becomes 0, and a light value of 200 becomes 55.
    for (size_t i = at; i < bytes.size(); ++i)
        chart.pixels.push_back(static_cast<uint8_t>(255 - static_cast<uint8_t>(bytes[i])));
    return chart;
}

class Samples : public ::testing::Test {
  protected:
    Samples() : library_(readFile(kStartup)) {}

    // Levels of `ink` screened in this process through a channel of a sample screenset.
    std::vector<uint8_t> screened(const std::string &name, const Grey &ink, uint64_t channel, uint64_t originX = 0,
                                  uint64_t originY = 0) {
        // The library writes the levels over its input, so it gets a copy and the caller can
        // screen the same ink again through another channel or engine.
        std::vector<uint8_t> levels = ink.pixels;
        RasterDescriptor raster{sizeof(RasterDescriptor), ink.width, ink.height, ink.width, 8, levels.data()};
        ScreenOptions options{};
        options.size = sizeof(ScreenOptions);
        options.channel = channel;
        options.originX = originX;
        options.originY = originY;
        // An ASSERT cannot be used in a function that returns a value, so a failure is recorded
        // here and the buffer is returned all the same.
        EXPECT_EQ(TesseraScreen(screenset(name).c_str(), &raster, &options), TesseraOk) << name << " " << channel;
        return levels;
    }

    StartedLibrary library_;
};

TEST_F(Samples, EveryScreensetLoadsWithTheChannelsItsReadmeDescribes) {
    ASSERT_EQ(library_.startResult(), TesseraOk);
    struct Case {
        const char *name;
        uint64_t channels;
        int32_t screenType;
        uint64_t maxDrops;
    };
    // The columns are the name, the number of channels, the screen type and the most drops; every
    // channel of a screenset must report the same type and drops.
    const Case cases[] = {{"vitra4", 2, 3, 3},      {"vitra4_cell", 2, 3, 3}, {"corla_binary", 2, 4, 1},
                          {"varian4", 2, 2, 3},     {"hybra4", 2, 1, 3},      {"cmyk", 4, 3, 3},
                          {"grey_to_cmyk", 4, 3, 3}};
    for (const Case &c : cases) {
        for (uint64_t channel = 0; channel < c.channels; ++channel) {
            ScreenInfo info{};
            ASSERT_EQ(TesseraQueryScreen(screenset(c.name).c_str(), channel, &info), TesseraOk) << c.name;
            EXPECT_EQ(info.screenType, c.screenType) << c.name << " channel " << channel;
            EXPECT_EQ(info.maxDrops, c.maxDrops) << c.name << " channel " << channel;
        }
        // Channels count from 0, so the count itself is the first bad index. With two channels, 0
        // and 1 must answer and 2 must be refused, which makes the count in the table exact.
        ScreenInfo beyond{};
        EXPECT_EQ(TesseraQueryScreen(screenset(c.name).c_str(), c.channels, &beyond), TesseraErrBadChannel) << c.name;
    }
    // Stands outside the table because only channel 1 is queried; the number of channels is not
    // tested for this screenset.
    ScreenInfo info{};
    ASSERT_EQ(TesseraQueryScreen(screenset("quantize").c_str(), 1, &info), TesseraOk);
    EXPECT_EQ(info.screenType, 5);
    EXPECT_EQ(info.maxDrops, 1u);
}

TEST_F(Samples, EncryptedCellLoadsOnlyWithTheSampleCipherSettings) {
    const RunResult with = runTessera({"check", screenset("vitra4_cell"), "--startup", kStartup});
    EXPECT_EQ(with.status, 0) << with.err;
    EXPECT_NE(with.out.find("loads"), std::string::npos) << with.out;

    // The same command without the start-up file must fail with status 1, and its message must
    // name both the error and the cell file at fault.
    const RunResult without = runTessera({"check", screenset("vitra4_cell")});
    EXPECT_EQ(without.status, 1);
    EXPECT_NE(without.err.find("TesseraErrDecodeFailed"), std::string::npos) << without.err;
    EXPECT_NE(without.err.find("window64.cell"), std::string::npos) << without.err;
}

// varian4's planes are the threshold engine's decisions over vitra4_cell's cell, so the two engines
// agree pixel for pixel, wherever the screen phase starts.
TEST_F(Samples, PlaneScreenPrintsWhatTheCellScreenItWasDerivedFromPrints) {
    const Grey chart = chartInk();
    // An engine that ignored the origin could still agree at 0, 0. The unequal shifts of 17 and 5
    // would also show x and y exchanged in one of them.
    for (const auto &[x, y] : std::vector<std::pair<uint64_t, uint64_t>>{{0, 0}, {17, 5}, {63, 64}}) {
        const std::vector<uint8_t> varian = screened("varian4", chart, 0, x, y);
        const std::vector<uint8_t> vitra = screened("vitra4_cell", chart, 0, x, y);
        EXPECT_EQ(varian, vitra) << "origin " << x << ", " << y;
    }
}

// A figure of the summary that `tessera analyze --json` writes for a channel.
double summaryFigure(const std::string &json, uint64_t channel, const std::string &field) {
    // The comma after the number keeps channel 1 from matching channel 10. Each search starts
    // where the one before it ended, so the figure comes from the first summary after that
    // channel's entry.
    const size_t at = json.find("\"channel\": " + std::to_string(channel) + ",");
    const size_t summary = json.find("\"summary\": {", at);
    const size_t value = json.find("\"" + field + "\": ", summary);
    if (at == std::string::npos || summary == std::string::npos || value == std::string::npos)
        throw std::runtime_error("no " + field + " for channel " + std::to_string(channel));
    // The 4 covers the two quotes, the colon and the space around the name: for meanAbsError, 12
    // letters, the number starts 16 characters on. strtod stops at the first character that is not
    // part of it.
    return std::strtod(json.c_str() + value + field.size() + 4, nullptr);
}

struct SampleChannels {
    const char *name;
    uint64_t channels;
};
// googletest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct. Without it a parameter prints as raw bytes, which include a pointer that can differ
// between runs.
void PrintTo(const SampleChannels &sample, std::ostream *out) { *out << sample.name; }

// Starts no library of its own, since the command does the screening; the parameter gives the
// screenset and how many channels its figures must hold.
class SampleTone : public ::testing::TestWithParam<SampleChannels> {};

// Tone error in thousandths of full ink over the flat tones that tessera analyze screens: at most 1
// on average and 2 at any tone, on every channel.
TEST_P(SampleTone, EveryChannelPrintsTheToneItsInputAsksFor) {
    const SampleChannels &sample = GetParam();
    TempDir work;
    const std::string json = work.file("figures.json");
    const RunResult run = runTessera({"analyze", screenset(sample.name), "--startup", kStartup, "--json", json});
    // Stops here on failure, since the JSON file may not exist and reading on would hide the
    // command's own message.
    ASSERT_EQ(run.status, 0) << run.err;
    const std::string figures = readFile(json);
    for (uint64_t channel = 0; channel < sample.channels; ++channel) {
        EXPECT_LE(summaryFigure(figures, channel, "meanAbsError"), 1.0) << "channel " << channel;
        EXPECT_LE(summaryFigure(figures, channel, "maxAbsError"), 2.0) << "channel " << channel;
    }
    // An entry for the next channel number must be absent, which shows that the loop above did not
    // leave a channel unmeasured.
    EXPECT_EQ(figures.find("\"channel\": " + std::to_string(sample.channels) + ","), std::string::npos);
}

// The last argument names each case after its screenset instead of its index, so a failure reads
// SampleTone with vitra4_cell at its end. The names must stay unique and keep to letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(MultiLevelSamples, SampleTone,
                         ::testing::Values(SampleChannels{"vitra4", 2}, SampleChannels{"vitra4_cell", 2},
                                           SampleChannels{"varian4", 2}, SampleChannels{"hybra4", 2},
                                           SampleChannels{"cmyk", 4}),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(Samples, QuickStartWritesTheLibrarysLevelsAndAZoomedPreview) {
    TempDir work;
    const std::string out = work.file("out");
    // The two directory macros are string literals that the compiler joins to their neighbours.
    // Single quotes let the paths contain spaces, the empty standard input keeps the script from
    // waiting for an answer, and both output streams go to the log, which is shown on failure.
    const std::string command = "TESSERA_BIN='" TESSERA_BIN_DIR "' '" TESSERA_SOURCE_DIR "/tools/quickstart.sh' '" +
                                out + "' >'" + work.file("log") + "' 2>&1 </dev/null";
    const int raw = std::system(command.c_str());
    // std::system returns a wait status, not the exit code, so WIFEXITED has to hold before
    // WEXITSTATUS means anything.
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << readFile(work.file("log"));
    const std::string log = readFile(work.file("log"));
    EXPECT_NE(log.find(out + "/test_chart_levels.tif"), std::string::npos) << log;
    EXPECT_NE(log.find(out + "/test_chart_preview.png"), std::string::npos) << log;

    const Grey chart = chartInk();
    const auto levels = readTiffSamples(out + "/test_chart_levels.tif");
    // These must stop the test: the loop below indexes four channels, and comparing pixels makes
    // sense only at the chart's size.
    ASSERT_EQ(levels.channels.size(), 4u);
    ASSERT_EQ(levels.width, chart.width);
    ASSERT_EQ(levels.height, chart.height);
    for (uint64_t channel = 0; channel < 4; ++channel) {
        const std::vector<uint8_t> again = screened("grey_to_cmyk", chart, channel);
        // The form of std::equal with four iterators also compares the lengths, so a short channel
        // fails instead of being read past its end.
        EXPECT_TRUE(
            std::equal(again.begin(), again.end(), levels.channels[channel].begin(), levels.channels[channel].end()))
            << "channel " << channel;
    }
    // The preview is zoomed by 4 in both directions; only its size is checked, not its pixels.
    const auto preview = readPngPixels(out + "/test_chart_preview.png");
    EXPECT_EQ(preview.width, chart.width * 4);
    EXPECT_EQ(preview.height, chart.height * 4);
}

} // namespace
} // namespace tessera::samplestest
