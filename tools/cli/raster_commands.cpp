// tessera testraster and tessera count: the library's synthetic test rasters written as TIFF, and the
// drop-level histogram of a screened image, checked against the levels its screenset can give.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "cli_common.h"
#include "commands.h"
#include "image.h"
#include "output_file.h"
#include "tessera.h"
#include "worker_pool.h"

namespace tessera::cli {
namespace {

// Adds two subcommands whose options stay text until a run function checks them. runTestRaster
// resolves pattern, sizes and values, has the library build the raster, copies it into a Plane and
// writes that through a levels writer into an OutputFile, which is committed last. runCount reads
// an image page by page, counts its planes into one histogram per channel and prints the table. It
// then takes a screenset from --screenset or from the image's description, and warnAboveLevels
// compares the histograms with the highest level each screenset channel gives.
struct TestRasterOptions {
    std::string output;
    std::string pattern = "hramp";
    std::string width = "256";
    std::string height = "256";
    std::string bits = "8";
    std::string value1;
    std::string value2;
};

struct CountOptions {
    std::string image;
    std::string screenset;
    std::string startup;
};

// In the library's pattern order.
const std::vector<std::string> kPatternNames = {"flat", "checker", "vramp", "hramp", "frame", "noise"};

struct TestRasterRelease {
    void operator()(RasterDescriptor *raster) const { tsDestroyTestRaster(raster); }
};

// Defaults that show each pattern: flat is half ink; checker and frame put full ink against paper.
uint16_t defaultValue(int32_t pattern, int which, uint16_t full) {
    // Half ink rounds up: 255 / 2 + 1 is 128 at 8 bits, and 65535 / 2 + 1 is 32768 at 16.
    if (pattern == 0) return which == 1 ? static_cast<uint16_t>(full / 2 + 1) : 0;
    if (pattern == 1 || pattern == 4) return which == 1 ? full : 0;
    return 0;
}

void runTestRaster(const TestRasterOptions &o) {
    // The library's pattern numbers, as QA scripts give them, are taken as well.
    const bool numbered = o.pattern.size() == 1 && o.pattern[0] >= '0' && o.pattern[0] <= '5';
    // Both spellings end as an index into kPatternNames, so "3" and "hramp" select the same
    // pattern; the order of that list must stay the library's.
    const auto pattern =
        numbered ? o.pattern[0] - '0' : static_cast<int32_t>(chooseWord("--pattern", o.pattern, kPatternNames));
    const uint64_t width = parseUnsigned("--width", o.width, 1, kMaxImageSide);
    const uint64_t height = parseUnsigned("--height", o.height, 1, kMaxImageSide);
    const uint64_t bits = chooseWord("--bits", o.bits, {"8", "16"}) == 0 ? 8 : 16;
    const uint16_t full = bits == 8 ? 255 : 65535;
    // An empty text means the option was not given, so an explicit 0 is kept as 0 and not replaced
    // by the default.
    auto value = [&](const std::string &option, const std::string &text, int which) {
        if (text.empty()) return defaultValue(pattern, which, full);
        // Parsed against the 16-bit range first, so that 300 at 8 bits reaches the check below,
        // whose message names the depth.
        const uint64_t v = parseUnsigned(option, text, 0, 65535);
        if (v > full)
            throw UsageError(option + " " + text + ": above " + std::to_string(full) + ", the fullest ink at " +
                             std::to_string(bits) + " bits; give a whole number from 0 to " + std::to_string(full));
        return static_cast<uint16_t>(v);
    };
    const uint16_t value1 = value("--value1", o.value1, 1);
    const uint16_t value2 = value("--value2", o.value2, 2);
    ImageFormat named;
    // Only an extension known to belong to another format is refused; a name without a recognised
    // one passes.
    if (formatFromExtension(o.output, named) && named != ImageFormat::Tiff)
        throw UsageError("OUTPUT '" + o.output + "' is named as a " + formatName(named) +
                         "; a test raster is a TIFF of ink amounts: name it .tif");
    checkOutputTarget("OUTPUT", o.output, {}, {});

    // The third argument is the row length in bytes: 256 pixels at 16 bits take 256 * 16 / 8 =
    // 512.
    std::unique_ptr<RasterDescriptor, TestRasterRelease> raster(
        tsCreateTestRaster(width, height, width * bits / 8, bits, pattern, value1, value2));
    if (!raster) throw CliError("the library made no test raster of these sizes");
    Plane plane(width, height, static_cast<int>(bits));
    const uint64_t rowBytes = plane.stride();
    // Rows are copied one by one because the raster and the plane each step by their own stride.
    for (uint64_t y = 0; y < height; ++y)
        std::copy_n(static_cast<const uint8_t *>(raster->data) + y * raster->stride, rowBytes, plane.row(y));
    WorkerPool pool(1);
    OutputFile output(o.output);
    const auto writer =
        makeLevelsWriter(ImageFormat::Tiff, output, TiffCompression::PackBits, 1, width * height * bits / 8);
    writer->writePage({&plane}, "Tessera test raster, pattern " + kPatternNames[static_cast<size_t>(pattern)], pool);
    writer->finish();
    // Comes after finish(), since committing is what puts the file in place of the target and it
    // must be complete by then.
    output.commit();
    // With the TIFF on standard output, a report line there would end up inside the image data.
    std::FILE *report = output.toStandardOutput() ? stderr : stdout;
    // The checksum is taken from the library's own raster, not from the plane or the written file.
    std::fprintf(report, "wrote %s: %llu x %llu, %llu-bit, pattern %s, values %u and %u, checksum %s\n",
                 o.output.c_str(), static_cast<unsigned long long>(width), static_cast<unsigned long long>(height),
                 static_cast<unsigned long long>(bits), kPatternNames[static_cast<size_t>(pattern)].c_str(), value1,
                 value2, hex32(tsChecksum(raster.get())).c_str());
}

// The screenset and channels that a levels TIFF of tessera screen names in its description.
struct NamedScreenset {
    // Empty when the description names no screenset.
    std::string screenset;
    // Entry c is the screenset channel that image channel c was screened through.
    std::vector<uint64_t> channels;
};

// Takes apart the text runScreen writes, so both must change together: "Tessera drop levels;
// screenset a/b; channels 0 2" gives screenset "a/b" and channels 0 and 2. Any other description
// gives an empty result.
NamedScreenset screensetOfDescription(const std::string &description) {
    NamedScreenset named;
    const std::string head = "Tessera drop levels; screenset ";
    // Searched from the end, so a folder name that itself contains "; channels" is kept whole.
    const size_t tail = description.rfind("; channels");
    if (description.compare(0, head.size(), head) != 0 || tail == std::string::npos || tail < head.size()) return named;
    named.screenset = description.substr(head.size(), tail - head.size());
    // 10 is the length of "; channels"; what remains starts with a space, as in " 0 2".
    std::string list = description.substr(tail + 10);
    size_t from = 0;
    while (from < list.size()) {
        // Without a further space find gives npos, which min turns into the end of the list. For "
        // 0 2" the first item is empty and skipped, then "0" and "2" are taken.
        const size_t end = std::min(list.find(' ', from), list.size());
        if (end > from) {
            try {
                named.channels.push_back(parseUnsigned("channel", list.substr(from, end - from), 0, 255));
            } catch (const CliError &) {
                // One unreadable channel drops the screenset name as well, so a description that
                // is only partly understood leads to no check by default.
                return {};
            }
        }
        from = end + 1;
    }
    return named;
}

// Needs at least one channel, and equally many levels in each, because the first channel's size
// bounds the loop over all of them. The percentages are of pixels, the count for one channel over
// all pages.
void printCounts(const std::vector<std::vector<uint64_t>> &counts, double pixels) {
    std::string heading = "level";
    for (size_t c = 0; c < counts.size(); ++c) {
        std::string column = "channel " + std::to_string(c);
        // Columns are right-aligned to 22 characters: "channel 0" has 9 and gets 13 spaces. A
        // longer text still gets one space as separator.
        heading += std::string(column.size() < 22 ? 22 - column.size() : 1, ' ') + column;
    }
    std::printf("%s\n", heading.c_str());
    for (size_t level = 0; level < counts.front().size(); ++level) {
        bool used = false;
        for (const auto &channel : counts)
            used = used || channel[level] != 0;
        // A level is left out only when no channel uses it, so a printed row may hold zeros for
        // some channels.
        if (!used) continue;
        std::string line = std::to_string(level);
        line += std::string(line.size() < 5 ? 5 - line.size() : 1, ' ');
        for (const auto &channel : counts) {
            // 16384 of 65536 pixels gives "16384 25.00%".
            const std::string cell = std::to_string(channel[level]) + " " +
                                     formatFixed(100.0 * static_cast<double>(channel[level]) / pixels, 2) + "%";
            line += std::string(cell.size() < 22 ? 22 - cell.size() : 1, ' ') + cell;
        }
        std::printf("%s\n", line.c_str());
    }
}

// Warns of levels above the maxDrops of the screenset channel each image channel came from.
void warnAboveLevels(const std::vector<std::vector<uint64_t>> &counts, const NamedScreenset &named,
                     const std::string &startup, bool given) {
    // Must exist before the first query, and stays open until the loop is done.
    LibrarySession library(startup);
    for (size_t c = 0; c < counts.size(); ++c) {
        // Image channel 0 of a file described with "channels 2" is compared with screenset channel
        // 2. Without an entry, image channel c is taken to come from screenset channel c.
        const uint64_t channel = c < named.channels.size() ? named.channels[c] : c;
        ScreenInfo info{};
        const int32_t result = TesseraQueryScreen(named.screenset.c_str(), channel, &info);
        // A screenset the user asked for must load, so its failure is reported. One merely found
        // in the description ends the check silently, for the remaining channels too.
        if (result != TesseraOk) {
            if (given)
                failWithResult("screenset '" + named.screenset + "', channel " + std::to_string(channel) +
                                   " (tessera check " + named.screenset + " says what stops it)",
                               result);
            return;
        }
        uint64_t above = 0;
        // With maxDrops 3 this adds up levels 4 to 255 of an 8-bit image; the highest level itself
        // is allowed.
        for (size_t level = info.maxDrops + 1; level < counts[c].size(); ++level)
            above += counts[c][level];
        if (above == 0) continue;
        std::fprintf(stderr,
                     "tessera count: warning: channel %zu holds %llu pixels above level %llu, the highest that "
                     "channel %llu of screenset %s gives: is the image screened by it?\n",
                     c, static_cast<unsigned long long>(above), static_cast<unsigned long long>(info.maxDrops),
                     static_cast<unsigned long long>(channel), named.screenset.c_str());
    }
}

void runCount(const CountOptions &o) {
    if (o.image != "-" && !std::filesystem::exists(o.image)) throw UsageError("IMAGE '" + o.image + "' does not exist");
    const InputBytes bytes(o.image);
    const auto reader = openImage(bytes);
    WorkerPool pool(0);
    std::vector<std::vector<uint64_t>> counts;
    double pixels = 0;
    std::string description;
    for (size_t page = 0; page < reader->pageCount(); ++page) {
        Image image = readPage(*reader, page, pool);
        // The first page fixes the number of channels and gives one bin per possible sample value,
        // 256 or 65536.
        if (page == 0) {
            counts.assign(image.planes.size(), std::vector<uint64_t>(image.shape.bitsPerPixel == 16 ? 65536 : 256, 0));
            description = image.shape.description;
        }
        // All pages share the same bins, so a page with more channels or deeper samples would
        // index past them.
        if (image.planes.size() != counts.size() ||
            counts.front().size() != (image.shape.bitsPerPixel == 16 ? 65536u : 256u))
            throw CliError(bytes.name() + " page " + std::to_string(page + 1) +
                           " has other channels or another depth than page 1");
        for (size_t c = 0; c < image.planes.size(); ++c) {
            RasterDescriptor raster = image.planes[c].raster();
            // The same bins are passed for every page, so the totals depend on this call adding to
            // what they hold.
            const int32_t result = TesseraCountDrops(&raster, counts[c].data());
            if (result != TesseraOk) failWithResult("counting channel " + std::to_string(c), result);
        }
        pixels += static_cast<double>(image.shape.width) * static_cast<double>(image.shape.height);
    }
    printCounts(counts, pixels);
    // Brings the buffered table out before any warning, which goes to standard error.
    std::fflush(stdout);
    NamedScreenset named = screensetOfDescription(description);
    if (!o.screenset.empty()) {
        // Replaces only the folder; the channel list read from the description still applies.
        named.screenset = o.screenset;
    } else if (named.screenset.empty() || !isDirectory(named.screenset)) {
        // The recorded path is as typed when the image was screened and may not exist here; the
        // counts alone are then the result.
        return;
    }
    warnAboveLevels(counts, named, o.startup, !o.screenset.empty());
}

} // namespace

void addTestRasterCommand(CLI::App &app) {
    // The callback holds a copy of this pointer, because parsing fills the options and runs it
    // after this function has returned.
    auto o = std::make_shared<TestRasterOptions>();
    CLI::App *cmd = app.add_subcommand("testraster", "Write one of the library's test patterns as a TIFF");
    cmd->add_option("OUTPUT", o->output, "TIFF to write (min-is-white: the samples are ink amounts, 0 is paper)")
        ->required();
    cmd->add_option("--pattern", o->pattern,
                    "flat: value1 everywhere; checker: single pixels, value1 where row + column is odd, value2 where "
                    "it is even; vramp: ink from none at the top row to full at the bottom; hramp: ink from none at "
                    "the left to full at the right; frame: value1 on the outermost rows and columns, value2 inside; "
                    "noise: the library's fixed pseudo-random pattern (default hramp)")
        ->option_text("flat|checker|vramp|hramp|frame|noise");
    // The limit in the help is written out by hand, while runTestRaster checks kMaxImageSide: keep
    // the two in step.
    cmd->add_option("--width", o->width, "Pixels per row, 1 to 1000000 (default 256)")->option_text("N");
    cmd->add_option("--height", o->height, "Rows, 1 to 1000000 (default 256)")->option_text("N");
    cmd->add_option("--bits", o->bits, "Bits per sample (default 8)")->option_text("8|16");
    cmd->add_option("--value1", o->value1,
                    "First pattern value, 0 to 255 at 8 bits or 0 to 65535 at 16 (default: half ink for flat, full "
                    "ink for checker and frame)")
        ->option_text("N");
    cmd->add_option("--value2", o->value2, "Second pattern value, in the same range (default 0, paper)")
        ->option_text("N");
    cmd->callback([o] { runTestRaster(*o); });
}

void addCountCommand(CLI::App &app) {
    auto o = std::make_shared<CountOptions>();
    CLI::App *cmd = app.add_subcommand("count", "Count the drop levels of a screened image, per channel");
    cmd->add_option("IMAGE", o->image,
                    "Screened image (the levels of tessera screen, every page counted); - reads standard input")
        ->required();
    // Not checked while parsing: a folder that does not load is reported after the table has been
    // printed.
    cmd->add_option("--screenset", o->screenset,
                    "Warn of levels above what this screenset's channels give (default: the screenset a levels "
                    "TIFF of tessera screen names)")
        ->option_text("DIR");
    cmd->add_option("--startup", o->startup, "Start-up settings file of the library, for --screenset")
        ->option_text("FILE")
        ->check(CLI::ExistingFile);
    cmd->callback([o] { runCount(*o); });
}

} // namespace tessera::cli
