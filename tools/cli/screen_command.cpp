// tessera screen: an image through a screenset, channel by channel, to a TIFF of drop levels and,
// optionally, a PNG preview. Large rasters of screens whose output does not depend on where a raster
// is cut are screened in bands (the band's first row becomes its screen phase), which lets the
// progress bar move while the library works.
#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

#include "analyze_channel.h"
#include "cli_common.h"
#include "commands.h"
#include "image.h"
#include "preview.h"
#include "progress.h"
#include "result_names.h"
#include "screen_types.h"
#include "screenset_config.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

struct ScreenCommandOptions {
    std::string screenset;
    std::string input;
    std::string output;
    std::string startup;
    std::vector<uint64_t> channels;
    uint64_t originX = 0;
    uint64_t originY = 0;
    int32_t nozzleAlign = 0;
    int64_t nozzleOffset = 0;
    bool screenInXDim = false;
    bool nozzlesInXDim = false;
    uint64_t width = 0;
    uint64_t height = 0;
    std::string values = "auto";
    int bits = 0;
    std::string preview;
    uint32_t zoom = 1;
    std::vector<std::string> inks;
    int64_t bandRows = -1;
    bool noProgress = false;
};

// Rasters above this many pixels are banded when their screen allows it, in bands of about kBandPixels.
constexpr uint64_t kBandingThreshold = uint64_t{16} << 20;
constexpr uint64_t kBandPixels = uint64_t{2} << 20;

// One screened output: an image plane through one screenset channel.
struct ScreenJob {
    size_t imagePlane;
    uint64_t channel;
    ScreenInfo info{};
    Plane levels;
};

std::vector<ScreenJob> planJobs(const ScreenCommandOptions &o, const Image &image) {
    std::vector<ScreenJob> jobs;
    const size_t planes = image.planes.size();
    if (o.channels.empty()) {
        for (size_t p = 0; p < planes; ++p)
            jobs.push_back({p, p, {}, {}});
    } else if (o.channels.size() == planes) {
        for (size_t p = 0; p < planes; ++p)
            jobs.push_back({p, o.channels[p], {}, {}});
    } else if (o.channels.size() == 1) {
        for (size_t p = 0; p < planes; ++p)
            jobs.push_back({p, o.channels[0], {}, {}});
    } else if (planes == 1) {
        for (uint64_t channel : o.channels)
            jobs.push_back({0, channel, {}, {}});
    } else {
        throw CliError("--channel names " + std::to_string(o.channels.size()) + " channels but '" + o.input + "' has " +
                       std::to_string(planes));
    }
    return jobs;
}

// Brings the samples to ink amounts of the requested depth.
void prepareSamples(Image &image, const ScreenCommandOptions &o) {
    bool invert = image.meaning == SampleMeaning::Light;
    if (o.values == "ink") invert = false;
    if (o.values == "light") invert = true;
    const int targetBits = o.bits == 0 ? image.bitsPerPixel : o.bits;
    image.meaning = SampleMeaning::Ink;
    if (!invert && targetBits == image.bitsPerPixel) return;
    for (Plane &plane : image.planes) {
        const uint32_t fullScale = plane.bitsPerPixel() == 16 ? 65535 : 255;
        Plane converted =
            targetBits == plane.bitsPerPixel() ? Plane() : Plane(plane.width(), plane.height(), targetBits);
        for (uint64_t y = 0; y < plane.height(); ++y) {
            for (uint64_t x = 0; x < plane.width(); ++x) {
                uint32_t v = plane.at(x, y);
                if (invert) v = fullScale - v;
                if (targetBits == plane.bitsPerPixel()) {
                    plane.set(x, y, v);
                } else if (targetBits == 8) {
                    converted.set(x, y, (v * 255 + 32767) / 65535);
                } else {
                    converted.set(x, y, v * 257);
                }
            }
        }
        if (targetBits != plane.bitsPerPixel()) plane = std::move(converted);
    }
    image.bitsPerPixel = targetBits;
}

// True when the channel's output is the same whether its raster is screened whole or in bands whose
// screen phase follows their first row: the position-independent QUANTIZE, the table screen VARIAN,
// and threshold screens without image passes, failed nozzles or per-nozzle calibration.
bool bandsAllowed(const ScreenJob &job, const ScreensetConfig &config, uint64_t originY, uint64_t height) {
    const int32_t type = job.info.screenType;
    if (type == 5 || type == 2) return true;
    if (!isThresholdScreen(type) || !config.found || config.text.badLine || config.stoppedAt) return false;
    // The tile phase is reduced to 32 bits; bands keep the whole raster's phase only below that.
    if (originY + height > UINT32_MAX) return false;
    if (config.imageFiltering || config.decoherenceLimit >= 0 || config.detailEnhance) return false;
    const ChannelConfig &channel = config.channels[static_cast<size_t>(job.channel)];
    return channel.failedNozzleCount == 0 && channel.calibrationSource != 2;
}

uint64_t bandHeightFor(const ScreenCommandOptions &o, uint64_t width, uint64_t height) {
    if (o.bandRows == 0) return height;
    if (o.bandRows > 0) return static_cast<uint64_t>(o.bandRows);
    if (width * height <= kBandingThreshold) return height;
    return std::max<uint64_t>(1, kBandPixels / width);
}

std::string channelLabel(const ScreenJob &job) {
    return "channel " + std::to_string(job.channel) + " (" + screenTypeName(job.info.screenType) + ")";
}

void screenJob(ScreenJob &job, Plane &source, const ScreenCommandOptions &o, const ScreensetConfig &config,
               ProgressBar &progress, const std::string &note) {
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    options.channel = job.channel;
    options.originX = o.originX;
    options.originY = o.originY;
    options.screenInXDim = o.screenInXDim ? 1 : 0;
    options.nozzleAlign = o.nozzleAlign;
    options.nozzleOffset = o.nozzleOffset;
    options.nozzlesInXDim = o.nozzlesInXDim ? 1 : 0;

    if (o.width != 0) {
        // Scaling maps every destination row to a source row of the whole raster, so it runs whole.
        job.levels = Plane(o.width, o.height, source.bitsPerPixel());
        RasterDescriptor from = source.raster();
        RasterDescriptor to = job.levels.raster();
        const int32_t result = TesseraScaleAndScreen(o.screenset.c_str(), &from, &to, &options);
        if (result != TesseraOk) failWithResult("screening " + channelLabel(job), result);
        progress.advance(o.width * o.height, note);
        return;
    }
    job.levels = std::move(source);
    const uint64_t height = job.levels.height();
    const uint64_t band =
        bandsAllowed(job, config, o.originY, height) ? bandHeightFor(o, job.levels.width(), height) : height;
    for (uint64_t first = 0; first < height; first += band) {
        const uint64_t rows = std::min(band, height - first);
        RasterDescriptor raster = job.levels.raster(first, rows);
        options.originY = o.originY + first;
        const int32_t result = TesseraScreen(o.screenset.c_str(), &raster, &options);
        if (result == TesseraErrUnsupported && raster.bitsPerPixel == 16)
            throw CliError("screening " + channelLabel(job) + ": " + describeResult(result) +
                           "; --bits 8 screens the image as 8 bits");
        if (result != TesseraOk) failWithResult("screening " + channelLabel(job), result);
        progress.advance(rows * job.levels.width(), note);
    }
}

// The levels TIFF holds 8-bit samples: 16-bit rasters are screened as 16 bits and narrowed here.
Plane eightBitLevels(const ScreenJob &job) {
    const Plane &levels = job.levels;
    if (levels.bitsPerPixel() == 8) return Plane();
    Plane narrow(levels.width(), levels.height(), 8);
    for (uint64_t y = 0; y < levels.height(); ++y) {
        for (uint64_t x = 0; x < levels.width(); ++x) {
            const uint32_t v = levels.at(x, y);
            if (v > 255)
                throw CliError(channelLabel(job) + " gives level " + std::to_string(v) +
                               ", above the 255 of a levels TIFF");
            narrow.set(x, y, v);
        }
    }
    return narrow;
}

void runScreen(ScreenCommandOptions &o) {
    Image image = readImage(o.input);
    if (o.width != 0 || o.height != 0) {
        // One given size keeps the aspect ratio.
        if (o.width == 0) o.width = std::max<uint64_t>(1, (image.width * o.height + image.height / 2) / image.height);
        if (o.height == 0) o.height = std::max<uint64_t>(1, (image.height * o.width + image.width / 2) / image.width);
        if (o.width > kMaxImageSide || o.height > kMaxImageSide)
            throw CliError("--width and --height are at most 1000000");
    }
    prepareSamples(image, o);
    std::vector<ScreenJob> jobs = planJobs(o, image);
    if (!o.inks.empty() && o.inks.size() != jobs.size())
        throw CliError("--inks names " + std::to_string(o.inks.size()) + " inks for " + std::to_string(jobs.size()) +
                       " screened channels");
    const ScreensetConfig config = readScreensetConfig(o.screenset);

    LibrarySession library(o.startup);
    for (ScreenJob &job : jobs) {
        const int32_t result = TesseraQueryScreen(o.screenset.c_str(), job.channel, &job.info);
        if (result != TesseraOk)
            failWithResult("screenset '" + o.screenset + "', channel " + std::to_string(job.channel), result);
    }

    const uint64_t outWidth = o.width ? o.width : image.width;
    const uint64_t outHeight = o.height ? o.height : image.height;
    {
        ProgressBar progress("screening", outWidth * outHeight * jobs.size(), !o.noProgress);
        std::vector<size_t> usesLeft(image.planes.size(), 0);
        for (const ScreenJob &job : jobs)
            ++usesLeft[job.imagePlane];
        for (size_t i = 0; i < jobs.size(); ++i) {
            ScreenJob &job = jobs[i];
            const std::string note =
                channelLabel(job) + ", " + std::to_string(i + 1) + " of " + std::to_string(jobs.size());
            progress.advance(0, note);
            // The last job of a plane screens the plane itself; earlier ones screen a copy.
            Plane &plane = image.planes[job.imagePlane];
            Plane source;
            if (--usesLeft[job.imagePlane] == 0)
                source = std::move(plane);
            else
                source = plane;
            screenJob(job, source, o, config, progress, note);
        }
        progress.finish();
    }

    std::vector<Plane> narrowed(jobs.size());
    std::vector<const Plane *> levels;
    std::string description = "Tessera drop levels; screenset " + o.screenset + "; channels";
    for (size_t i = 0; i < jobs.size(); ++i) {
        ScreenJob &job = jobs[i];
        RasterDescriptor raster = job.levels.raster();
        std::printf("channel %llu: %s, maxDrops %llu, checksum %s\n", static_cast<unsigned long long>(job.channel),
                    screenTypeName(job.info.screenType).c_str(), static_cast<unsigned long long>(job.info.maxDrops),
                    hex32(tsChecksum(&raster)).c_str());
        narrowed[i] = eightBitLevels(job);
        levels.push_back(narrowed[i].width() != 0 ? &narrowed[i] : &job.levels);
        description += " " + std::to_string(job.channel);
    }
    writeInkTiff(o.output, levels, description);
    std::printf("wrote levels %s (%llu x %llu, %zu channel%s)\n", o.output.c_str(),
                static_cast<unsigned long long>(outWidth), static_cast<unsigned long long>(outHeight), jobs.size(),
                jobs.size() == 1 ? "" : "s");

    if (!o.preview.empty()) {
        std::vector<PreviewChannel> previewChannels;
        for (size_t i = 0; i < jobs.size(); ++i) {
            const ScreenJob &job = jobs[i];
            PreviewChannel channel;
            channel.levels = levels[i];
            channel.ink = o.inks.empty() ? defaultInkColour(job.channel) : parseInkColour(o.inks[i]);
            channel.coverage = printedLevelCoverage(config, job.channel, job.info);
            previewChannels.push_back(std::move(channel));
        }
        writePreview(o.preview, previewChannels, o.zoom);
        std::printf("wrote preview %s (%llu x %llu, zoom %u)\n", o.preview.c_str(),
                    static_cast<unsigned long long>(outWidth * o.zoom),
                    static_cast<unsigned long long>(outHeight * o.zoom), o.zoom);
    }
}

} // namespace

void addScreenCommand(CLI::App &app) {
    auto o = std::make_shared<ScreenCommandOptions>();
    CLI::App *cmd = app.add_subcommand("screen", "Screen an image (TIFF, PNG or PGM) to a TIFF of drop levels");
    cmd->add_option("SCREENSET", o->screenset, "Screenset directory")->required()->check(CLI::ExistingDirectory);
    cmd->add_option("INPUT", o->input, "Image to screen: TIFF (8/16-bit, grey or several channels), PNG or PGM")
        ->required()
        ->check(CLI::ExistingFile);
    cmd->add_option("OUTPUT", o->output, "TIFF to write: one 8-bit channel of drop levels per screened channel")
        ->required();
    cmd->add_option("--startup", o->startup, "Start-up settings file of the library")->check(CLI::ExistingFile);
    cmd->add_option("--channel", o->channels,
                    "Screenset channel(s): one for every image channel, one per image channel, or several for a "
                    "one-channel image (default: image channel c through screenset channel c)")
        ->delimiter(',')
        ->allow_extra_args(false);
    cmd->add_option("--origin-x", o->originX, "Horizontal screen phase of the first column")->capture_default_str();
    cmd->add_option("--origin-y", o->originY, "Vertical screen phase of the first row")->capture_default_str();
    cmd->add_option("--nozzle-align", o->nozzleAlign,
                    "Rows on the print head for per-nozzle calibration: offset (at --nozzle-offset), centre, end")
        ->transform(CLI::CheckedTransformer(
                        std::map<std::string, int32_t>{
                            {"offset", 0}, {"centre", 1}, {"center", 1}, {"end", 2}, {"0", 0}, {"1", 1}, {"2", 2}})
                        .description("{offset,centre,end}"));
    cmd->add_option("--nozzle-offset", o->nozzleOffset, "Nozzle offset for --nozzle-align")->capture_default_str();
    cmd->add_flag("--screen-in-x-dim", o->screenInXDim, "The raster lies along the screen tile's X dimension");
    cmd->add_flag("--nozzles-in-x-dim", o->nozzlesInXDim, "The raster lies along the nozzle row");
    cmd->add_option("--width", o->width, "Scale to this width before screening (nearest neighbour)")
        ->check(CLI::Range(uint64_t{1}, kMaxImageSide));
    cmd->add_option("--height", o->height, "Scale to this height before screening (nearest neighbour)")
        ->check(CLI::Range(uint64_t{1}, kMaxImageSide));
    cmd->add_option(
           "--values", o->values,
           "What the samples are: ink amounts, or light (inverted to ink); auto takes grey, RGB, PNG and PGM as "
           "light and min-is-white or separated TIFF as ink")
        ->check(CLI::IsMember({"auto", "ink", "light"}))
        ->capture_default_str();
    cmd->add_option("--bits", o->bits, "Convert the samples to 8 or 16 bits before screening")
        ->check(CLI::IsMember({8, 16}));
    cmd->add_option("--preview", o->preview, "Also write a PNG picture of the ink coverage");
    cmd->add_option("--zoom", o->zoom, "Magnify the preview so single drops can be seen")
        ->check(CLI::Range(1u, 64u))
        ->capture_default_str();
    cmd->add_option("--inks", o->inks,
                    "Preview ink per screened channel: cyan, magenta, yellow, black, red, green, blue or #RRGGBB "
                    "(default: channels 0-3 cyan, magenta, yellow, black, others black)")
        ->delimiter(',')
        ->allow_extra_args(false);
    cmd->add_option("--band-rows", o->bandRows,
                    "Rows per band where the screen allows bands; 0 screens each channel whole (default: bands for "
                    "rasters above 16 Mpixel)")
        ->check(CLI::Range(int64_t{0}, int64_t{1000000}));
    cmd->add_flag("--no-progress", o->noProgress, "Never draw the progress bar");
    cmd->callback([o] { runScreen(*o); });
}

} // namespace tessera::cli
