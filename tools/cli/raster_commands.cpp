// tessera testraster and tessera count: the library's synthetic test rasters written as TIFF, and the
// drop-level histogram of a screened image.
#include <cstdio>
#include <memory>

#include "cli_common.h"
#include "commands.h"
#include "image.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

struct TestRasterOptions {
    std::string output;
    int32_t pattern = 3;
    uint64_t width = 256;
    uint64_t height = 256;
    uint64_t bits = 8;
    int64_t value1 = -1;
    int64_t value2 = -1;
};

struct CountOptions {
    std::string image;
};

const char *const kPatternNames[] = {"flat", "checker", "vramp", "hramp", "frame", "noise"};

struct TestRasterRelease {
    void operator()(RasterDescriptor *raster) const { tsDestroyTestRaster(raster); }
};

void runTestRaster(const TestRasterOptions &o) {
    // The QA runner's defaults: checkerboard and frame draw 100 (8 bits) or 10000 (16 bits).
    const bool twoValued = o.pattern == 1 || o.pattern == 4;
    const uint16_t fallback = twoValued ? (o.bits == 8 ? 100 : 10000) : 0;
    const uint16_t value1 = o.value1 < 0 ? fallback : static_cast<uint16_t>(o.value1);
    const uint16_t value2 = o.value2 < 0 ? fallback : static_cast<uint16_t>(o.value2);
    std::unique_ptr<RasterDescriptor, TestRasterRelease> raster(
        tsCreateTestRaster(o.width, o.height, o.width * o.bits / 8, o.bits, o.pattern, value1, value2));
    if (!raster) throw CliError("the library made no test raster of these sizes");
    Plane plane(o.width, o.height, static_cast<int>(o.bits));
    const uint64_t rowBytes = plane.stride();
    for (uint64_t y = 0; y < o.height; ++y)
        std::copy_n(static_cast<const uint8_t *>(raster->data) + y * raster->stride, rowBytes,
                    plane.bytes() + y * rowBytes);
    writeInkTiff(o.output, {&plane}, std::string("Tessera test raster, pattern ") + kPatternNames[o.pattern]);
    std::printf("wrote %s: %llu x %llu, %llu-bit, pattern %s, values %u and %u, checksum %s\n", o.output.c_str(),
                static_cast<unsigned long long>(o.width), static_cast<unsigned long long>(o.height),
                static_cast<unsigned long long>(o.bits), kPatternNames[o.pattern], value1, value2,
                hex32(tsChecksum(raster.get())).c_str());
}

void runCount(const CountOptions &o) {
    Image image = readImage(o.image);
    const size_t levels = image.bitsPerPixel == 16 ? 65536 : 256;
    std::vector<std::vector<uint64_t>> counts(image.planes.size(), std::vector<uint64_t>(levels, 0));
    for (size_t c = 0; c < image.planes.size(); ++c) {
        RasterDescriptor raster = image.planes[c].raster();
        const int32_t result = TesseraCountDrops(&raster, counts[c].data());
        if (result != TesseraOk) failWithResult("counting channel " + std::to_string(c), result);
    }
    const double pixels = static_cast<double>(image.width) * static_cast<double>(image.height);
    std::string heading = "level";
    for (size_t c = 0; c < image.planes.size(); ++c) {
        std::string column = "channel " + std::to_string(c);
        heading += std::string(column.size() < 22 ? 22 - column.size() : 1, ' ') + column;
    }
    std::printf("%s\n", heading.c_str());
    for (size_t level = 0; level < levels; ++level) {
        bool used = false;
        for (const auto &channel : counts)
            used = used || channel[level] != 0;
        if (!used) continue;
        std::string line = std::to_string(level);
        line += std::string(line.size() < 5 ? 5 - line.size() : 1, ' ');
        for (const auto &channel : counts) {
            const std::string cell = std::to_string(channel[level]) + " " +
                                     formatFixed(100.0 * static_cast<double>(channel[level]) / pixels, 2) + "%";
            line += std::string(cell.size() < 22 ? 22 - cell.size() : 1, ' ') + cell;
        }
        std::printf("%s\n", line.c_str());
    }
}

} // namespace

void addTestRasterCommand(CLI::App &app) {
    auto o = std::make_shared<TestRasterOptions>();
    CLI::App *cmd = app.add_subcommand("testraster", "Write one of the library's test patterns as a TIFF");
    cmd->add_option("OUTPUT", o->output, "TIFF to write (min-is-white: the samples are ink amounts)")->required();
    std::map<std::string, int32_t> patterns;
    for (int32_t i = 0; i < 6; ++i) {
        patterns[kPatternNames[i]] = i;
        patterns[std::to_string(i)] = i;
    }
    cmd->add_option("--pattern", o->pattern,
                    "flat, checker, vramp (dark at the top), hramp (dark at the left), frame, noise")
        ->transform(CLI::CheckedTransformer(patterns).description("{flat,checker,vramp,hramp,frame,noise}"))
        ->default_str("hramp");
    cmd->add_option("--width", o->width, "Pixels per row")
        ->check(CLI::Range(uint64_t{1}, kMaxImageSide))
        ->capture_default_str();
    cmd->add_option("--height", o->height, "Rows")
        ->check(CLI::Range(uint64_t{1}, kMaxImageSide))
        ->capture_default_str();
    cmd->add_option("--bits", o->bits, "Bits per sample")->check(CLI::IsMember({8, 16}))->capture_default_str();
    cmd->add_option("--value1", o->value1, "First pattern value (flat value; checkerboard odd squares; frame border)")
        ->check(CLI::Range(int64_t{0}, int64_t{65535}));
    cmd->add_option("--value2", o->value2, "Second pattern value (checkerboard even squares; frame inside)")
        ->check(CLI::Range(int64_t{0}, int64_t{65535}));
    cmd->callback([o] { runTestRaster(*o); });
}

void addCountCommand(CLI::App &app) {
    auto o = std::make_shared<CountOptions>();
    CLI::App *cmd = app.add_subcommand("count", "Count the drop levels of a screened image, per channel");
    cmd->add_option("IMAGE", o->image, "Screened image (the levels TIFF of tessera screen)")
        ->required()
        ->check(CLI::ExistingFile);
    cmd->callback([o] { runCount(*o); });
}

} // namespace tessera::cli
