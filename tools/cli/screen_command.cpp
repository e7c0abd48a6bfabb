// tessera screen: an image through a screenset, channel by channel and page by page, to drop levels
// (a TIFF, or a PNG or PGM for one channel) and, optionally, a PNG preview.
//
// Everything the command line says is checked before any output is touched: options, the outputs'
// folders, that no output is the input itself, the input's pages and channels against the screenset.
// A page of a levels TIFF without scaling or preview is screened as it is read: bands of strips go
// through one page session per channel and out as strips, in planes used again (StreamedPage). Other
// pages are read whole in strips on all threads (the first while the library starts and loads the
// screenset), their channels screened at once, one host thread per channel through the public
// interface, and, where the screen's output does not depend on where a raster is cut, in bands (the
// band's first row becomes its screen phase) spread over the remaining threads, while one thread writes
// the strips already screened. Outputs are written to temporary files that replace the targets when
// complete.
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "analyze_channel.h"
#include "cli_common.h"
#include "commands.h"
#include "image.h"
#include "output_file.h"
#include "page_reading.h"
#include "preview.h"
#include "progress.h"
#include "result_names.h"
#include "screen_types.h"
#include "screenset_config.h"
#include "tessera.h"
#include "worker_pool.h"

namespace tessera::cli {
namespace {

// The command line as given: values stay text until checked, so that every mistake is named in words.
struct ScreenCommandOptions {
    std::string screenset;
    std::string input;
    std::string output;
    std::string startup;
    std::string channels;
    std::string originX = "0";
    std::string originY = "0";
    std::string nozzleAlign = "offset";
    std::string nozzleOffset = "0";
    bool screenInXDim = false;
    bool nozzlesInXDim = false;
    std::string width;
    std::string height;
    std::string values = "auto";
    std::string bits;
    bool rgbAsCmy = false;
    std::string page;
    std::string format;
    std::string compress;
    std::string preview;
    std::string zoom;
    std::string inks;
    bool force = false;
    std::string bandRows;
    std::string threads;
    bool noProgress = false;
};

// Previews above this many pixels need --force: at zoom 64 an A4 page at 600 dpi is 140 gigapixels.
constexpr uint64_t kPreviewPixelBound = 2000000000;
// The library's thread slots by default: more host threads would only wait for a slot.
constexpr unsigned kDefaultThreadBound = 16;
// Rasters above this many pixels are banded when their screen allows it, in bands of about kBandPixels,
// so that the progress bar moves while the library works.
constexpr uint64_t kBandingThreshold = uint64_t{16} << 20;
constexpr uint64_t kBandPixels = uint64_t{2} << 20;
// Bands are spread over the threads in this many tasks per thread, but never below kMinBandRows rows.
constexpr uint64_t kTasksPerThread = 2;
constexpr uint64_t kMinBandRows = 32;
// Bands of a page at least, so that the writing of strips follows the screening closely. More bands
// cost more: the library prepares its tile for every screen phase, and a band is a phase of its own.
constexpr uint64_t kPipelineBands = 8;

const std::vector<std::string> kCompressionWords = {"none", "deflate", "lzw", "packbits"};
const std::vector<std::string> kFormatWords = {"tiff", "png", "pgm"};
constexpr TiffCompression kDefaultCompression = TiffCompression::PackBits;

// The checked command line.
struct ScreenPlan {
    std::vector<uint64_t> channels;
    uint64_t originX = 0;
    uint64_t originY = 0;
    int32_t nozzleAlign = 0;
    int64_t nozzleOffset = 0;
    uint64_t width = 0;
    uint64_t height = 0;
    int values = 0; // 0 auto, 1 ink, 2 light
    int bits = 0;
    std::optional<size_t> page; // from 0
    std::optional<ImageFormat> format;
    TiffCompression compression = kDefaultCompression;
    uint32_t zoom = 1;
    std::vector<InkColour> inks;
    std::vector<std::string> inkNames;
    int64_t bandRows = -1;
    unsigned threads = 0;
};

ScreenPlan checkOptions(const ScreenCommandOptions &o) {
    ScreenPlan plan;
    if (!o.channels.empty())
        for (const std::string &item : splitList("--channel", o.channels))
            plan.channels.push_back(parseUnsigned("--channel", item, 0, 255));
    plan.originX = parseUnsigned("--origin-x", o.originX, 0, UINT64_MAX);
    plan.originY = parseUnsigned("--origin-y", o.originY, 0, UINT64_MAX);
    plan.nozzleAlign = static_cast<int32_t>(chooseWord(
        "--nozzle-align", o.nozzleAlign == "center" ? "centre" : o.nozzleAlign, {"offset", "centre", "end"}));
    plan.nozzleOffset = parseSigned("--nozzle-offset", o.nozzleOffset, INT64_MIN, INT64_MAX);
    if (!o.width.empty()) plan.width = parseUnsigned("--width", o.width, 1, kMaxImageSide);
    if (!o.height.empty()) plan.height = parseUnsigned("--height", o.height, 1, kMaxImageSide);
    plan.values = static_cast<int>(chooseWord("--values", o.values, {"auto", "ink", "light"}));
    if (!o.bits.empty()) plan.bits = chooseWord("--bits", o.bits, {"8", "16"}) == 0 ? 8 : 16;
    if (!o.page.empty()) plan.page = parseUnsigned("--page", o.page, 1, 65535) - 1;
    if (!o.format.empty()) plan.format = static_cast<ImageFormat>(chooseWord("--format", o.format, kFormatWords));
    if (!o.compress.empty())
        plan.compression = static_cast<TiffCompression>(chooseWord("--compress", o.compress, kCompressionWords));
    if (!o.bandRows.empty())
        plan.bandRows = static_cast<int64_t>(parseUnsigned("--band-rows", o.bandRows, 0, kMaxImageSide));
    if (!o.threads.empty()) plan.threads = static_cast<unsigned>(parseUnsigned("--threads", o.threads, 1, 256));
    if (plan.threads == 0) plan.threads = std::min(processorCount(), kDefaultThreadBound);

    if (o.preview.empty()) {
        if (!o.zoom.empty()) throw UsageError("--zoom magnifies the preview: give --preview FILE.png as well");
        if (!o.inks.empty()) throw UsageError("--inks colours the preview: give --preview FILE.png as well");
        if (o.force) throw UsageError("--force lifts the preview's size bound: give --preview FILE.png as well");
    } else {
        if (!o.zoom.empty()) plan.zoom = static_cast<uint32_t>(parseUnsigned("--zoom", o.zoom, 1, 64));
        if (!o.inks.empty()) {
            plan.inkNames = splitList("--inks", o.inks);
            for (const std::string &ink : plan.inkNames)
                plan.inks.push_back(parseInkColour(ink));
        }
        ImageFormat previewFormat;
        if (formatFromExtension(o.preview, previewFormat) && previewFormat != ImageFormat::Png)
            throw UsageError("--preview '" + o.preview + "' is named as a " + formatName(previewFormat) +
                             ", but the preview is a PNG: name it .png");
    }
    if (o.output == "-" && o.preview == "-") throw UsageError("OUTPUT and --preview cannot both be standard output");
    if (!o.compress.empty() && o.output != "-") {
        ImageFormat named;
        if (formatFromExtension(o.output, named) && named != ImageFormat::Tiff)
            throw UsageError("--compress applies to a levels TIFF; '" + o.output + "' is a " + formatName(named));
    }
    return plan;
}

// The format of the levels: --format, else the output's extension, else a TIFF (standard output: the
// input's format).
ImageFormat levelsFormat(const ScreenCommandOptions &o, const ScreenPlan &plan, ImageFormat inputFormat) {
    ImageFormat named;
    const bool hasName = o.output != "-" && formatFromExtension(o.output, named);
    if (plan.format) {
        if (hasName && named != *plan.format)
            throw UsageError("OUTPUT '" + o.output + "' is named as a " + formatName(named) +
                             " but --format asks for " + formatName(*plan.format));
        return *plan.format;
    }
    if (hasName) return named;
    return o.output == "-" ? inputFormat : ImageFormat::Tiff;
}

// One screened output: an image plane through one screenset channel.
struct ScreenJob {
    size_t imagePlane = 0;
    uint64_t channel = 0;
    ScreenInfo info{};
    Plane own;               // levels of a job whose plane feeds several jobs, or of a scaled job
    Plane *levels = nullptr; // where the levels are: `own`, or the page's plane screened in place
    Plane narrow;            // 8-bit copy of 16-bit levels
    uint32_t checksum = 0;
    bool shared = false;   // the plane feeds several jobs: each screens its own copy
    uint64_t bandRows = 0; // rows per band; the whole height when the screen does not allow bands
    const Plane &written() const { return narrow.empty() ? *levels : narrow; }
};

std::string channelLabel(const ScreenJob &job) {
    return "channel " + std::to_string(job.channel) + " (" + screenTypeName(job.info.screenType) + ")";
}

std::string describeChannels(const std::string &name, const PageShape &shape) {
    return name + " has " + std::to_string(shape.channels) + " channel" + (shape.channels == 1 ? "" : "s") + " (" +
           shape.kind + ")";
}

const char *const kChannelMapping =
    "--channel maps image channels to screenset channels: one number sends every image channel through it "
    "(--channel 0), a list gives one per image channel (--channel 0,1,2,3), and a one-channel image may go through "
    "several (--channel 0,1,2,3)";

std::vector<ScreenJob> planJobs(const ScreenPlan &plan, const PageShape &shape, const std::string &inputName) {
    std::vector<ScreenJob> jobs;
    const size_t planes = shape.channels;
    auto add = [&](size_t plane, uint64_t channel) {
        jobs.emplace_back();
        jobs.back().imagePlane = plane;
        jobs.back().channel = channel;
    };
    if (plan.channels.empty()) {
        for (size_t p = 0; p < planes; ++p)
            add(p, p);
    } else if (plan.channels.size() == planes) {
        for (size_t p = 0; p < planes; ++p)
            add(p, plan.channels[p]);
    } else if (plan.channels.size() == 1) {
        for (size_t p = 0; p < planes; ++p)
            add(p, plan.channels[0]);
    } else if (planes == 1) {
        for (uint64_t channel : plan.channels)
            add(0, channel);
    } else {
        throw UsageError("--channel names " + std::to_string(plan.channels.size()) + " screenset channels but " +
                         describeChannels(inputName, shape) + ". " + kChannelMapping);
    }
    return jobs;
}

// The screenset's channels as the library reports them, loaded once.
class ScreensetChannels {
  public:
    explicit ScreensetChannels(const std::string &screenset) : screenset_(screenset) {}

    const ScreenInfo &info(uint64_t channel) {
        while (infos_.size() <= channel && !ended_)
            query(infos_.size());
        if (channel >= infos_.size()) throw std::out_of_range("channel");
        return infos_[channel];
    }
    // Channels 0 to count() - 1 exist.
    uint64_t count() {
        while (!ended_)
            query(infos_.size());
        return infos_.size();
    }

  private:
    void query(uint64_t channel) {
        ScreenInfo info{};
        const int32_t result =
            channel < 256 ? TesseraQueryScreen(screenset_.c_str(), channel, &info) : TesseraErrBadChannel;
        if (result == TesseraErrBadChannel && channel > 0) {
            ended_ = true;
            return;
        }
        if (result != TesseraOk)
            throw CliError("screenset '" + screenset_ + "' does not load: " + describeResult(result) +
                           "; tessera check " + screenset_ + " says what stops it");
        infos_.push_back(info);
    }

    std::string screenset_;
    std::vector<ScreenInfo> infos_;
    bool ended_ = false;
};

std::string channelRange(uint64_t count) {
    return count == 1 ? "channel 0" : "channels 0-" + std::to_string(count - 1);
}

void queryJobs(std::vector<ScreenJob> &jobs, ScreensetChannels &channels, const ScreenPlan &plan,
               const ScreenCommandOptions &o, const std::string &inputName, const PageShape &shape) {
    for (ScreenJob &job : jobs) {
        if (job.channel >= channels.count()) {
            const uint64_t count = channels.count();
            if (!plan.channels.empty())
                throw UsageError("--channel " + std::to_string(job.channel) + ": screenset '" + o.screenset + "' has " +
                                 channelRange(count));
            throw UsageError(describeChannels(inputName, shape) + " but screenset '" + o.screenset + "' has " +
                             std::to_string(count) + " (" + channelRange(count) +
                             "); by default image channel c goes through screenset channel c. " + kChannelMapping);
        }
        job.info = channels.info(job.channel);
    }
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

uint64_t bandHeightFor(const ScreenPlan &plan, uint64_t width, uint64_t height, size_t jobs, unsigned threads) {
    if (plan.bandRows == 0) return height;
    if (plan.bandRows > 0) return static_cast<uint64_t>(plan.bandRows);
    uint64_t band = height;
    if (width * height > kBandingThreshold) band = std::max<uint64_t>(1, kBandPixels / width);
    if (threads > 1) {
        // Enough bands that every thread has work while the channels are screened side by side, and
        // that screening follows the reading and the writing follows the screening closely.
        const uint64_t wanted =
            std::max<uint64_t>((uint64_t{threads} * kTasksPerThread + jobs - 1) / jobs, kPipelineBands);
        band = std::min(band, std::max(kMinBandRows, (height + wanted - 1) / wanted));
    }
    return std::max<uint64_t>(1, band);
}

// Library calls on the pool's threads. With fewer thread slots than threads (a start-up file's
// maxThreads), a call that finds no free slot tries again once another call has given its slot back:
// while another call was in progress when it tried, or one has ended since. A slot nobody gives back
// ends the waiting after a minute.
std::atomic<int> callsInFlight{0};
std::atomic<uint64_t> callsEnded{0};

template <typename Call> int32_t callWithSlot(Call call) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    for (;;) {
        const uint64_t endedBefore = callsEnded.load();
        const int othersBefore = callsInFlight.fetch_add(1);
        const int32_t result = call();
        const int othersAfter = callsInFlight.fetch_sub(1) - 1;
        if (result != TesseraErrNoThreadSlot) {
            callsEnded.fetch_add(1);
            return result;
        }
        const bool slotMayFree = othersBefore > 0 || othersAfter > 0 || callsEnded.load() != endedBefore;
        if (!slotMayFree || std::chrono::steady_clock::now() > giveUp) return result;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
}

ScreenOptions libraryOptions(const ScreenPlan &plan, const ScreenCommandOptions &o, uint64_t channel) {
    ScreenOptions options{};
    options.size = sizeof(ScreenOptions);
    options.channel = channel;
    options.originX = plan.originX;
    options.originY = plan.originY;
    options.screenInXDim = o.screenInXDim ? 1 : 0;
    options.nozzleAlign = plan.nozzleAlign;
    options.nozzleOffset = plan.nozzleOffset;
    options.nozzlesInXDim = o.nozzlesInXDim ? 1 : 0;
    return options;
}

[[noreturn]] void failScreening(const ScreenJob &job, const ScreenCommandOptions &o, int32_t result, uint64_t bits) {
    std::string message = "screening " + channelLabel(job) + ": " + describeResult(result);
    if (result == TesseraErrUnsupported && bits == 16)
        message += "; --bits 8 screens the image as 8 bits";
    else
        message += "; tessera check " + o.screenset + " tells whether the screenset is sound";
    throw CliError(message);
}

// Copies 16-bit levels into the 8-bit plane the outputs hold, rows first..end-1.
void narrowRows(const ScreenJob &job, const Plane &levels, Plane &narrow, uint64_t first, uint64_t end) {
    const uint64_t width = levels.width();
    for (uint64_t y = first; y < end; ++y) {
        const auto *from = reinterpret_cast<const uint16_t *>(levels.row(y));
        uint8_t *to = narrow.row(y);
        for (uint64_t x = 0; x < width; ++x) {
            if (from[x] > 255)
                throw CliError(channelLabel(job) + " gives level " + std::to_string(from[x]) +
                               ", above the 255 an 8-bit level holds");
            to[x] = static_cast<uint8_t>(from[x]);
        }
    }
}
void narrowRows(ScreenJob &job, uint64_t first, uint64_t end) { narrowRows(job, *job.levels, job.narrow, first, end); }

// How far each job's levels are final: its bands end in any order, its rows count from the top.
class JobProgress {
  public:
    explicit JobProgress(const std::vector<ScreenJob> &jobs, uint64_t height) : height_(height) {
        for (const ScreenJob &job : jobs)
            done_.emplace_back(static_cast<size_t>((height + job.bandRows - 1) / job.bandRows), false);
        ready_.assign(jobs.size(), 0);
        bandRows_.reserve(jobs.size());
        for (const ScreenJob &job : jobs)
            bandRows_.push_back(job.bandRows);
    }
    void bandDone(size_t job, uint64_t band) {
        std::lock_guard<std::mutex> lock(mutex_);
        done_[job][static_cast<size_t>(band)] = true;
        uint64_t next = ready_[job] / bandRows_[job];
        while (next < done_[job].size() && done_[job][static_cast<size_t>(next)])
            ++next;
        ready_[job] = std::min(height_, next * bandRows_[job]);
        changed_.notify_all();
    }
    void failed() {
        std::lock_guard<std::mutex> lock(mutex_);
        failed_ = true;
        changed_.notify_all();
    }
    // Blocks until rows 0..end-1 of every job are screened; false when a band failed meanwhile.
    bool await(uint64_t end) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] {
            return failed_ || std::all_of(ready_.begin(), ready_.end(), [&](uint64_t rows) { return rows >= end; });
        });
        return !failed_ || std::all_of(ready_.begin(), ready_.end(), [&](uint64_t rows) { return rows >= end; });
    }

  private:
    uint64_t height_;
    std::vector<std::vector<bool>> done_;
    std::vector<uint64_t> ready_;
    std::vector<uint64_t> bandRows_;
    bool failed_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Screens a page and writes its levels. Once the page is read, every band of every job and every strip
// of the levels is a task on the pool, in the order of the rows they need: a strip waits for its rows to
// be screened in every job, so screening and writing overlap. (Reading alongside as well was slower: the
// threads faulting in new memory and those filling the page cache wait for each other in the kernel.)
void screenPage(std::vector<ScreenJob> &jobs, PageReading &reading, std::pair<uint64_t, uint64_t> size,
                const ScreenPlan &plan, const ScreenCommandOptions &o, const ScreensetConfig &config, WorkerPool &pool,
                ProgressBar &progress, LevelsWriter &writer, const std::string &description) {
    std::vector<Plane> &planes = reading.planes();
    const PageShape &shape = reading.shape();
    const int bits = shape.bitsPerPixel;
    std::vector<size_t> users(planes.size(), 0);
    for (const ScreenJob &job : jobs)
        ++users[job.imagePlane];
    auto levelsOf = [&] {
        std::vector<const Plane *> levels;
        for (const ScreenJob &job : jobs)
            levels.push_back(&job.written());
        return levels;
    };

    if (plan.width != 0 || plan.height != 0) {
        reading.finish();
        pool.run(jobs.size(), [&](size_t i) {
            ScreenJob &job = jobs[i];
            job.own = Plane(size.first, size.second, bits);
            job.levels = &job.own;
            RasterDescriptor from = planes[job.imagePlane].raster();
            RasterDescriptor to = job.own.raster();
            const ScreenOptions options = libraryOptions(plan, o, job.channel);
            const int32_t result =
                callWithSlot([&] { return TesseraScaleAndScreen(o.screenset.c_str(), &from, &to, &options); });
            if (result != TesseraOk) failScreening(job, o, result, to.bitsPerPixel);
            job.checksum = tsChecksum(&to);
            if (bits == 16) {
                job.narrow = Plane(size.first, size.second, 8);
                narrowRows(job, 0, size.second);
            }
            progress.advance(size.first * size.second, channelLabel(job));
        });
        writer.writePage(levelsOf(), description, pool);
        return;
    }

    const uint64_t width = shape.width;
    const uint64_t height = shape.height;
    reading.finish();
    for (ScreenJob &job : jobs) {
        job.shared = users[job.imagePlane] > 1;
        if (job.shared) {
            job.own = Plane(width, height, bits);
            job.levels = &job.own;
        } else {
            job.levels = &planes[job.imagePlane];
        }
        if (bits == 16) job.narrow = Plane(width, height, 8);
        job.bandRows = bandsAllowed(job, config, plan.originY, height)
                           ? bandHeightFor(plan, width, height, jobs.size(), pool.size())
                           : height;
    }
    struct Band {
        size_t job;
        uint64_t index;
        uint64_t first;
        uint64_t rows;
        uint32_t checksum;
    };
    std::vector<Band> bands;
    for (size_t j = 0; j < jobs.size(); ++j)
        for (uint64_t first = 0, k = 0; first < height; first += jobs[j].bandRows, ++k)
            bands.push_back({j, k, first, std::min(jobs[j].bandRows, height - first), 0});
    const std::vector<const Plane *> levels = levelsOf();
    const PlaneLevelRows levelRows(levels);
    const size_t strips =
        writer.beginPage({width, height, jobs.front().written().bitsPerPixel(), jobs.size()}, description, pool.size());

    // Tasks by the row they wait for: a band's last row, a strip's last band's last row; bands before
    // strips at the same row. A task then waits only for tasks before it.
    struct Task {
        uint64_t key;
        int kind; // 0 band, 1 strip
        size_t index;
    };
    std::vector<Task> tasks;
    for (size_t b = 0; b < bands.size(); ++b)
        tasks.push_back({bands[b].first + bands[b].rows, 0, b});
    for (size_t k = 0; k < strips; ++k) {
        const uint64_t last = writer.stripEnd(k) - 1;
        uint64_t key = 0;
        for (const ScreenJob &job : jobs)
            key = std::max(key, std::min(height, (last / job.bandRows + 1) * job.bandRows));
        tasks.push_back({key, 1, k});
    }
    std::stable_sort(tasks.begin(), tasks.end(),
                     [](const Task &a, const Task &b) { return a.key != b.key ? a.key < b.key : a.kind < b.kind; });

    JobProgress screened(jobs, height);
    try {
        pool.run(tasks.size(), [&](size_t t) {
            const Task &task = tasks[t];
            if (task.kind == 1) {
                if (!screened.await(writer.stripEnd(task.index))) throw CliError("screening stopped");
                writer.makeStrip(task.index, levelRows);
                return;
            }
            Band &band = bands[task.index];
            ScreenJob &job = jobs[band.job];
            try {
                if (job.shared) {
                    const Plane &source = planes[job.imagePlane];
                    std::copy_n(source.row(band.first), band.rows * source.stride(), job.levels->row(band.first));
                }
                RasterDescriptor raster = job.levels->raster(band.first, band.rows);
                ScreenOptions options = libraryOptions(plan, o, job.channel);
                options.originY = plan.originY + band.first;
                const int32_t result =
                    callWithSlot([&] { return TesseraScreen(o.screenset.c_str(), &raster, &options); });
                if (result != TesseraOk) failScreening(job, o, result, raster.bitsPerPixel);
                // The band's checksum while its levels are at hand; the job's is combined from them below.
                band.checksum = tsChecksum(&raster);
                if (bits == 16) narrowRows(job, band.first, band.first + band.rows);
            } catch (...) {
                screened.failed();
                throw;
            }
            screened.bandDone(band.job, band.index);
            progress.advance(band.rows * width, channelLabel(job));
        });
    } catch (...) {
        writer.abandonPage();
        throw;
    }
    writer.endPage();
    // The checksum is Adler-32 over the rows in order, so the bands' checksums combine into the raster's.
    for (size_t b = 0; b < bands.size(); ++b) {
        ScreenJob &job = jobs[bands[b].job];
        const auto length = static_cast<z_off64_t>(bands[b].rows * job.levels->stride());
        job.checksum = bands[b].index == 0
                           ? bands[b].checksum
                           : static_cast<uint32_t>(adler32_combine64(job.checksum, bands[b].checksum, length));
    }
}

struct PageEnder {
    void operator()(TesseraPage *page) const { TesseraPageEnd(page); }
};
using PageSession = std::unique_ptr<TesseraPage, PageEnder>;

// A page session that takes the bands first..end-1 of a page, in order; a job whose levels do not
// depend on where the page is cut has several, so that its bands are screened side by side.
struct SessionChain {
    PageSession session;
    size_t firstBand = 0;
    size_t endBand = 0;
    size_t next = 0; // the band it takes next
};

// A page screened as it is read: bands of whole reading units are read, screened through the page
// sessions of every job and written as strips. Each band is read on a thread of its own; a session
// takes its bands in order, one thread at a time, so the sessions' screening runs side by side a band
// apart. The band planes are used again once the strips of their rows are made: nothing holds the
// whole page, so the run touches little new memory (on a virtual machine a page's worth of fresh memory
// costs more than reading and writing the page) and its data stays in the caches. For jobs whose
// sessions hand out each band's rows at once (no lag), written to a TIFF without a preview or scaling.
class StreamedPage {
  public:
    // `chains`: per job, sessions for consecutive runs of bands that together cover the page.
    StreamedPage(std::vector<ScreenJob> &jobs, const BandReading &reading,
                 std::vector<std::vector<SessionChain>> &chains, const ScreenCommandOptions &o, LevelsWriter &writer,
                 ProgressBar &progress)
        : jobs_(jobs), reading_(reading), chains_(chains), o_(o), writer_(writer), progress_(progress) {}

    void run(WorkerPool &pool, size_t strips) {
        const size_t bands = reading_.bandCount();
        strips_ = strips;
        stripDone_.assign(strips, false);
        bandChecksums_.assign(bands, std::vector<uint32_t>(jobs_.size(), 0));
        bandScreened_.assign(bands, false);
        // A band for each thread and a few whose strips are being made; more only cost fresh memory.
        slots_.resize(std::min<size_t>({bands, size_t{pool.size()} + 4, 16}));
        turn_ = std::vector<std::condition_variable>(slots_.size());
        try {
            pool.run(bands, [&](size_t band) {
                try {
                    screenBand(band);
                    makeReadyStrips();
                } catch (const Stopped &) {
                    throw;
                } catch (...) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    // The first failure explains the others: the bands that were waiting only stop.
                    if (!failed_) failure_ = std::current_exception();
                    failed_ = true;
                    for (std::condition_variable &turn : turn_)
                        turn.notify_all();
                    throw;
                }
            });
        } catch (...) {
            writer_.abandonPage();
            if (failure_) std::rethrow_exception(failure_);
            throw;
        }
        // Adler-32 over the rows in order: the bands' checksums combine into the raster's.
        const uint64_t rowBytes = reading_.shape().width * static_cast<uint64_t>(reading_.shape().bitsPerPixel / 8);
        for (size_t j = 0; j < jobs_.size(); ++j) {
            ScreenJob &job = jobs_[j];
            for (size_t b = 0; b < bands; ++b) {
                const RowRange &rows = reading_.band(b);
                const auto length = static_cast<z_off64_t>((rows.end - rows.first) * rowBytes);
                job.checksum = b == 0 ? bandChecksums_[b][j]
                                      : static_cast<uint32_t>(adler32_combine64(job.checksum, bandChecksums_[b][j], length));
            }
        }
    }

  private:
    // A band that stops because another failed.
    struct Stopped : CliError {
        Stopped() : CliError("screening stopped") {}
    };
    struct Slot {
        BandPlanes input;
        std::vector<Plane> levels;          // per job
        std::vector<Plane> narrow;          // per job: 8-bit copy of 16-bit levels
        std::vector<const Plane *> written; // per job: the levels the strips take
        bool made = false;
    };

    // Rows of the levels from the slots that hold them.
    class SlotRows : public LevelRows {
      public:
        explicit SlotRows(const StreamedPage &page) : page_(page) {}
        const uint8_t *row(size_t channel, uint64_t y) const override {
            return page_.slotOf(page_.bandOf(y)).written[channel]->row(y);
        }

      private:
        const StreamedPage &page_;
    };

    size_t bandOf(uint64_t y) const {
        size_t low = 0, high = reading_.bandCount();
        while (high - low > 1) {
            const size_t middle = (low + high) / 2;
            (reading_.band(middle).first <= y ? low : high) = middle;
        }
        return low;
    }
    const Slot &slotOf(size_t band) const { return slots_[band % slots_.size()]; }
    SessionChain &chainOf(size_t job, size_t band) {
        for (SessionChain &chain : chains_[job])
            if (band < chain.endBand) return chain;
        return chains_[job].back();
    }

    void screenBand(size_t band) {
        const RowRange rows = reading_.band(band);
        {
            // The slot is free once the strips of the band it held before are made.
            std::unique_lock<std::mutex> lock(mutex_);
            if (band >= slots_.size()) {
                const uint64_t before = reading_.band(band - slots_.size()).end;
                turn_[band % slots_.size()].wait(lock, [&] { return failed_ || stripRowsDone_ >= before; });
            }
            if (failed_) throw Stopped();
        }
        Slot &slot = slots_[band % slots_.size()];
        const PageShape &shape = reading_.shape();
        if (!slot.made) {
            slot.input = reading_.makePlanes();
            for (size_t j = 0; j < jobs_.size(); ++j) {
                slot.levels.emplace_back(shape.width, reading_.maxBandRows(), shape.bitsPerPixel);
                slot.narrow.push_back(shape.bitsPerPixel == 16 ? Plane(shape.width, reading_.maxBandRows(), 8) : Plane());
            }
            slot.made = true;
        }
        reading_.read(band, slot.input);
        slot.written.clear();
        const uint64_t count = rows.end - rows.first;
        for (size_t j = 0; j < jobs_.size(); ++j) {
            ScreenJob &job = jobs_[j];
            SessionChain &chain = chainOf(j, band);
            {
                std::unique_lock<std::mutex> lock(mutex_);
                turn_[band % slots_.size()].wait(lock, [&] { return failed_ || chain.next == band; });
                if (failed_) throw Stopped();
            }
            Plane &levels = slot.levels[j];
            levels.holdRowsFrom(rows.first);
            RasterDescriptor input = slot.input.planes[job.imagePlane].raster(rows.first, count);
            RasterDescriptor output = levels.raster(rows.first, count);
            uint64_t rowsOut = 0;
            const int32_t result =
                callWithSlot([&] { return TesseraPageScreen(chain.session.get(), &input, &output, &rowsOut); });
            if (result != TesseraOk) failScreening(job, o_, result, input.bitsPerPixel);
            if (rowsOut != count) throw CliError("screening " + channelLabel(job) + ": the page session held rows back");
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (++chain.next < chain.endBand) turn_[chain.next % slots_.size()].notify_all();
            }
            bandChecksums_[band][j] = tsChecksum(&output);
            if (!slot.narrow[j].empty()) {
                slot.narrow[j].holdRowsFrom(rows.first);
                narrowRows(job, levels, slot.narrow[j], rows.first, rows.end);
                slot.written.push_back(&slot.narrow[j]);
            } else {
                slot.written.push_back(&levels);
            }
            progress_.advance(count * shape.width, channelLabel(job));
        }
        std::lock_guard<std::mutex> lock(mutex_);
        bandScreened_[band] = true;
        while (bandsScreened_ < bandScreened_.size() && bandScreened_[bandsScreened_])
            ++bandsScreened_;
        if (bandsScreened_ > 0) screenedRows_ = reading_.band(bandsScreened_ - 1).end;
    }

    // Makes every strip whose rows are screened and not yet taken; whoever screens the band that
    // completes a strip's rows makes it, so no strip waits for a thread that waits for a slot.
    void makeReadyStrips() {
        const SlotRows rows(*this);
        for (;;) {
            size_t strip;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                if (failed_ || nextStrip_ >= strips_ || writer_.stripEnd(nextStrip_) > screenedRows_) return;
                strip = nextStrip_++;
            }
            writer_.makeStrip(strip, rows);
            std::lock_guard<std::mutex> lock(mutex_);
            stripDone_[strip] = true;
            while (stripsDone_ < strips_ && stripDone_[stripsDone_])
                ++stripsDone_;
            stripRowsDone_ = stripsDone_ == 0 ? 0 : writer_.stripEnd(stripsDone_ - 1);
            // Bands whose strips are all made give their slot to the band S later.
            while (bandsReleased_ < reading_.bandCount() && reading_.band(bandsReleased_).end <= stripRowsDone_)
                turn_[bandsReleased_++ % slots_.size()].notify_all();
        }
    }

    std::vector<ScreenJob> &jobs_;
    const BandReading &reading_;
    std::vector<std::vector<SessionChain>> &chains_;
    const ScreenCommandOptions &o_;
    LevelsWriter &writer_;
    ProgressBar &progress_;
    std::vector<Slot> slots_;
    std::vector<std::vector<uint32_t>> bandChecksums_;
    size_t strips_ = 0;
    std::mutex mutex_;
    // One condition per slot, on which the thread of the slot's band waits for its turn in a job's
    // session and for the slot itself, so that an event wakes only the thread it concerns.
    std::vector<std::condition_variable> turn_;
    size_t bandsReleased_ = 0;     // bands whose strips are all made
    std::vector<bool> bandScreened_;
    size_t bandsScreened_ = 0;
    uint64_t screenedRows_ = 0;
    size_t nextStrip_ = 0;
    std::vector<bool> stripDone_;
    size_t stripsDone_ = 0;
    uint64_t stripRowsDone_ = 0;
    bool failed_ = false;
    std::exception_ptr failure_;
};

// Rows of a band when a page is screened as it is read: about this many bytes in each plane, and never
// fewer rows than a strip of the levels, so a strip spans at most two bands.
constexpr uint64_t kStreamBandPlaneBytes = uint64_t{256} << 10;

// Screens and writes the page as it is read when every job's session hands out each band's rows at
// once; false, with nothing written, when one does not (the page is then read whole).
bool streamPage(std::vector<ScreenJob> &jobs, const ImageReader &reader, size_t page, const ScreenPlan &plan,
                const ScreenCommandOptions &o, const ScreensetConfig &config, WorkerPool &pool, ProgressBar &progress,
                LevelsWriter &writer, const std::string &description) {
    const PageShape stored = reader.shape(page);
    const int bits = plan.bits == 0 ? stored.bitsPerPixel : plan.bits;
    auto begin = [&](const ScreenJob &job, uint64_t firstRow, uint64_t rows) {
        ScreenOptions options = libraryOptions(plan, o, job.channel);
        options.originY += firstRow;
        TesseraPage *session = nullptr;
        const int32_t result = callWithSlot([&] {
            return TesseraPageBegin(o.screenset.c_str(), &options, stored.width, rows, static_cast<uint64_t>(bits),
                                    &session);
        });
        if (result != TesseraOk) failScreening(job, o, result, static_cast<uint64_t>(bits));
        return PageSession(session);
    };
    std::vector<std::vector<SessionChain>> chains(jobs.size());
    for (size_t j = 0; j < jobs.size(); ++j) {
        chains[j].emplace_back();
        chains[j].back().session = begin(jobs[j], 0, stored.height);
        PageInfo info{};
        info.size = sizeof(PageInfo);
        if (TesseraPageQuery(chains[j].back().session.get(), &info) != TesseraOk || info.lagRows != 0 ||
            info.wholePage)
            return false;
    }
    // Levels go out as 8 bits whatever the depth screened.
    LevelsWriter::Layout layout{stored.width, stored.height, 8, jobs.size()};
    layout.rowsKept = false;
    const size_t strips = writer.beginPage(layout, description, pool.size());
    uint64_t stripRows = 0;
    for (size_t k = 0, top = 0; k < strips; top = writer.stripEnd(k), ++k)
        stripRows = std::max<uint64_t>(stripRows, writer.stripEnd(k) - top);
    const uint64_t planeRowBytes = stored.width * static_cast<uint64_t>(std::max(stored.bitsPerPixel, bits) / 8);
    const uint64_t minRows = std::max<uint64_t>(stripRows, (kStreamBandPlaneBytes + planeRowBytes - 1) / planeRowBytes);
    const BandReading reading(reader, page, plan.bits, static_cast<ValuesTakenAs>(plan.values), minRows);
    const size_t bands = reading.bandCount();
    // A job whose levels do not depend on where the page is cut takes its bands in several runs at once,
    // as many as there are threads for it; the others in one.
    const size_t runs = std::max<size_t>(1, std::min<size_t>(bands, pool.size() / jobs.size()));
    std::vector<std::pair<size_t, size_t>> parted; // (job, run) whose session is still to begin
    for (size_t j = 0; j < jobs.size(); ++j) {
        if (runs > 1 && bandsAllowed(jobs[j], config, plan.originY, stored.height)) {
            chains[j] = std::vector<SessionChain>(runs);
            for (size_t r = 0; r < runs; ++r) {
                SessionChain &chain = chains[j][r];
                chain.firstBand = chain.next = r * bands / runs;
                chain.endBand = (r + 1) * bands / runs;
                parted.emplace_back(j, r);
            }
        } else {
            chains[j].back().endBand = bands;
        }
    }
    // Each session prepares its tile for its own first row: they begin side by side.
    pool.run(parted.size(), [&](size_t i) {
        const auto [j, r] = parted[i];
        SessionChain &chain = chains[j][r];
        const uint64_t top = reading.band(chain.firstBand).first;
        chain.session = begin(jobs[j], top, reading.band(chain.endBand - 1).end - top);
    });
    StreamedPage streamed(jobs, reading, chains, o, writer, progress);
    streamed.run(pool, strips);
    writer.endPage();
    return true;
}

std::vector<PreviewChannel> previewChannels(const std::vector<ScreenJob> &jobs, const ScreenPlan &plan,
                                            const ScreensetConfig &config) {
    std::vector<PreviewChannel> channels;
    for (size_t i = 0; i < jobs.size(); ++i) {
        const ScreenJob &job = jobs[i];
        PreviewChannel channel;
        channel.levels = &job.written();
        channel.ink = plan.inks.empty() ? defaultInkColour(job.channel) : plan.inks[i];
        channel.coverage = printedLevelCoverage(config, job.channel, job.info);
        channels.push_back(std::move(channel));
    }
    return channels;
}

std::string rgbRefusal(const std::string &inputName) {
    return inputName +
           " is an RGB picture, and tessera screens separated ink channels: give it a CMYK or multi-channel TIFF "
           "(one channel per ink), or one grey image per ink (--channel picks the screenset channel). --rgb-as-cmy "
           "screens it anyway by a naive conversion: cyan, magenta and yellow ink = 1 - red, green and blue light";
}

void runScreen(const ScreenCommandOptions &o) {
    const ScreenPlan plan = checkOptions(o);

    // The outputs are checked before the input is read: a refusal costs nothing and touches nothing.
    if (o.input != "-" && !std::filesystem::exists(o.input)) throw UsageError("INPUT '" + o.input + "' does not exist");
    const FileIdentity input = identityOf(o.input);
    const std::string inputRole = o.input == "-" ? "standard input" : "INPUT '" + o.input + "'";
    checkOutputTarget("OUTPUT", o.output, {input}, {inputRole});
    if (!o.preview.empty()) {
        checkOutputTarget("--preview", o.preview, {input, identityOf(o.output)}, {inputRole, "OUTPUT"});
        std::error_code ignored;
        if (o.output != "-" && o.preview != "-" &&
            std::filesystem::weakly_canonical(o.output, ignored) ==
                std::filesystem::weakly_canonical(o.preview, ignored))
            throw UsageError("OUTPUT and --preview name the same file '" + o.preview + "'");
    }
    if ((o.output == "-" || o.preview == "-") && isatty(STDOUT_FILENO))
        throw UsageError("standard output is a terminal: send it to a file or a pipe (tessera screen ... - > file)");

    const InputBytes bytes(o.input);
    const std::unique_ptr<ImageReader> reader = openImage(bytes);
    const size_t pageCount = reader->pageCount();
    std::vector<size_t> pages;
    if (plan.page) {
        if (*plan.page >= pageCount)
            throw UsageError("--page " + std::to_string(*plan.page + 1) + ": " + bytes.name() + " has " +
                             std::to_string(pageCount) + " page" + (pageCount == 1 ? "" : "s"));
        pages.push_back(*plan.page);
    } else {
        for (size_t p = 0; p < pageCount; ++p)
            pages.push_back(p);
    }
    std::vector<PageShape> shapes;
    for (size_t page : pages)
        shapes.push_back(reader->shape(page));
    const ImageFormat format = levelsFormat(o, plan, reader->format());
    if (!o.compress.empty() && format != ImageFormat::Tiff)
        throw UsageError("--compress applies to a levels TIFF, not to a " + formatName(format));
    if (pages.size() > 1 && format != ImageFormat::Tiff)
        throw UsageError(bytes.name() + " has " + std::to_string(pages.size()) + " pages and a " + formatName(format) +
                         " holds one: write a TIFF, or choose a page with --page N");
    if (pages.size() > 1 && !o.preview.empty())
        throw UsageError(bytes.name() + " has " + std::to_string(pages.size()) +
                         " pages and the preview shows one: choose it with --page N");
    bool alphaNoted = false;
    for (const PageShape &shape : shapes) {
        if (shape.colourPicture && !o.rgbAsCmy) throw UsageError(rgbRefusal(bytes.name()));
        if (shape.alpha && !alphaNoted) {
            std::fprintf(stderr,
                         "tessera screen: note: %s has transparency; it is screened as laid over white paper "
                         "(alpha 0 is no ink)\n",
                         bytes.name().c_str());
            alphaNoted = true;
        }
    }

    const ScreensetConfig config = readScreensetConfig(o.screenset);
    // The library starts and loads the screenset while the first page is read; neither touches an output.
    std::unique_ptr<LibrarySession> library;
    std::unique_ptr<ScreensetChannels> screensetChannels;
    auto loading = std::async(std::launch::async, [&] {
        library = std::make_unique<LibrarySession>(o.startup);
        screensetChannels = std::make_unique<ScreensetChannels>(o.screenset);
        screensetChannels->count();
    });
    WorkerPool pool(plan.threads);
    const auto values = static_cast<ValuesTakenAs>(plan.values);
    // A page that cannot be screened as it is read is read whole, the first while the library loads;
    // whether the others can is known once the library describes their channels.
    const bool mayStream =
        plan.width == 0 && plan.height == 0 && o.preview.empty() && format == ImageFormat::Tiff && plan.bandRows < 0;
    std::unique_ptr<PageReading> reading;
    if (!mayStream) reading = std::make_unique<PageReading>(*reader, pages.front(), plan.bits, values, pool.size());
    loading.get();
    ScreensetChannels &channels = *screensetChannels;
    std::vector<std::vector<ScreenJob>> pageJobs;
    uint64_t totalUnits = 0;
    uint64_t estimatedBytes = 0;
    for (const PageShape &shape : shapes) {
        std::vector<ScreenJob> jobs = planJobs(plan, shape, bytes.name());
        queryJobs(jobs, channels, plan, o, bytes.name(), shape);
        if (!plan.inks.empty() && plan.inks.size() != jobs.size())
            throw UsageError("--inks names " + std::to_string(plan.inks.size()) + " inks for " +
                             std::to_string(jobs.size()) + " screened channels");
        if (format != ImageFormat::Tiff && jobs.size() != 1)
            throw UsageError("a " + formatName(format) + " holds one channel of levels and " +
                             std::to_string(jobs.size()) + " are screened: write a TIFF, or pick one with --channel");
        pageJobs.push_back(std::move(jobs));
    }
    // One given size keeps the aspect ratio.
    auto outputSize = [&](const PageShape &shape) {
        uint64_t w = plan.width, h = plan.height;
        if (w == 0 && h == 0) return std::pair{shape.width, shape.height};
        if (w == 0) w = std::max<uint64_t>(1, (shape.width * h + shape.height / 2) / shape.height);
        if (h == 0) h = std::max<uint64_t>(1, (shape.height * w + shape.width / 2) / shape.width);
        if (w > kMaxImageSide || h > kMaxImageSide)
            throw UsageError("the scaled size " + std::to_string(w) + " x " + std::to_string(h) +
                             " is above 1000000 a side");
        return std::pair{w, h};
    };
    for (size_t i = 0; i < shapes.size(); ++i) {
        const auto [w, h] = outputSize(shapes[i]);
        totalUnits += w * h * pageJobs[i].size();
        estimatedBytes += w * h * pageJobs[i].size();
    }
    if (!o.preview.empty()) {
        const auto [w, h] = outputSize(shapes.front());
        const double pixels = static_cast<double>(w) * plan.zoom * static_cast<double>(h) * plan.zoom;
        if (pixels > static_cast<double>(kPreviewPixelBound) && !o.force)
            throw UsageError("the preview would be " + std::to_string(w * plan.zoom) + " x " +
                             std::to_string(h * plan.zoom) + " pixels (" + formatFixed(pixels / 1e9, 1) +
                             " gigapixels), above the bound of 2 gigapixels: lower --zoom, or give --force");
    }

    // Reports go to standard error when standard output carries an image.
    std::FILE *report = o.output == "-" || o.preview == "-" ? stderr : stdout;
    OutputFile levelsFile(o.output);
    std::optional<OutputFile> previewFile;
    if (!o.preview.empty()) previewFile.emplace(o.preview);
    // Uncompressed levels: their blocks are found before they are written, with room for the TIFF's
    // header and directories (a strip's offset and size, 16 bytes at most, per 128 KiB at least).
    if (format == ImageFormat::Tiff && plan.compression == TiffCompression::None)
        levelsFile.reserve(estimatedBytes + 16384 * pages.size() + estimatedBytes / 8192);
    const std::unique_ptr<LevelsWriter> writer =
        makeLevelsWriter(format, levelsFile, plan.compression, pages.size(), estimatedBytes);

    ProgressBar progress("screening", totalUnits, !o.noProgress);
    std::vector<ScreenJob> lastJobs;
    for (size_t i = 0; i < pages.size(); ++i) {
        std::vector<ScreenJob> &jobs = pageJobs[i];
        std::string description = "Tessera drop levels; screenset " + o.screenset + "; channels";
        for (const ScreenJob &job : jobs)
            description += " " + std::to_string(job.channel);
        bool streamed = false;
        if (mayStream) {
            reading.reset();
            streamed = streamPage(jobs, *reader, pages[i], plan, o, config, pool, progress, *writer, description);
        }
        if (!streamed) {
            if (i > 0 || !reading) {
                reading.reset();
                reading = std::make_unique<PageReading>(*reader, pages[i], plan.bits, values, pool.size());
            }
            screenPage(jobs, *reading, outputSize(shapes[i]), plan, o, config, pool, progress, *writer, description);
        }
        progress.finish();
        const std::string pagePrefix =
            pages.size() > 1 || pageCount > 1 ? "page " + std::to_string(pages[i] + 1) + " " : "";
        for (const ScreenJob &job : jobs)
            std::fprintf(report, "%schannel %llu: %s, maxDrops %llu, checksum %s\n", pagePrefix.c_str(),
                         static_cast<unsigned long long>(job.channel), screenTypeName(job.info.screenType).c_str(),
                         static_cast<unsigned long long>(job.info.maxDrops), hex32(job.checksum).c_str());
        if (i + 1 == pages.size())
            lastJobs = std::move(jobs);
        else
            std::vector<ScreenJob>().swap(jobs);
    }
    writer->finish();
    // The preview is drawn before either output replaces its target, so that a run stopped at any
    // point leaves the old pair or the new one.
    if (previewFile) writePreview(*previewFile, previewChannels(lastJobs, plan, config), plan.zoom);
    levelsFile.commit();
    if (previewFile) previewFile->commit();
    const auto [outWidth, outHeight] = outputSize(shapes.back());
    std::fprintf(report, "wrote levels %s (%s, %llu x %llu, %zu channel%s%s)\n",
                 o.output == "-" ? "to standard output" : o.output.c_str(), formatName(format).c_str(),
                 static_cast<unsigned long long>(outWidth), static_cast<unsigned long long>(outHeight), lastJobs.size(),
                 lastJobs.size() == 1 ? "" : "s",
                 pages.size() > 1 ? (", " + std::to_string(pages.size()) + " pages").c_str() : "");
    if (previewFile)
        std::fprintf(report, "wrote preview %s (%llu x %llu, zoom %u)\n",
                     o.preview == "-" ? "to standard output" : o.preview.c_str(),
                     static_cast<unsigned long long>(outWidth * plan.zoom),
                     static_cast<unsigned long long>(outHeight * plan.zoom), plan.zoom);
}

} // namespace

void addScreenCommand(CLI::App &app) {
    auto o = std::make_shared<ScreenCommandOptions>();
    CLI::App *cmd = app.add_subcommand(
        "screen", "Screen an image (TIFF, PNG or PGM) to drop levels: a TIFF, or a PNG or PGM of one channel");
    cmd->add_option("SCREENSET", o->screenset, "Screenset folder (tessera check SCREENSET says what stops one loading)")
        ->required()
        ->check(CLI::ExistingDirectory);
    cmd->add_option("INPUT", o->input,
                    "Image to screen: a TIFF (8 or 16 bits, grey, CMYK or more inks, every page), a PNG or a PGM; "
                    "- reads standard input")
        ->required();
    cmd->add_option("OUTPUT", o->output,
                    "Levels to write, one 8-bit channel of drop levels per screened channel: a TIFF, or for one "
                    "channel a .png or .pgm (the samples are the levels); - writes standard output")
        ->required();
    cmd->add_option("--startup", o->startup, "Start-up settings file of the library")
        ->option_text("FILE")
        ->check(CLI::ExistingFile);
    cmd->add_option("--channel", o->channels,
                    "Screenset channel for each image channel: one for all, one per image channel, or several for a "
                    "one-channel image (default: image channel c through screenset channel c)")
        ->option_text("C[,C...]");
    cmd->add_option("--origin-x", o->originX, "Screen phase of the first column, 0 or more (default 0)")
        ->option_text("N");
    cmd->add_option("--origin-y", o->originY, "Screen phase of the first row, 0 or more (default 0)")->option_text("N");
    cmd->add_option("--nozzle-align", o->nozzleAlign,
                    "Where the raster's rows lie on the print head for per-nozzle calibration: at --nozzle-offset, "
                    "centred, or against the far end (default offset)")
        ->option_text("offset|centre|end");
    cmd->add_option("--nozzle-offset", o->nozzleOffset, "Nozzle of the first row for --nozzle-align offset (default 0)")
        ->option_text("N");
    cmd->add_flag("--screen-in-x-dim", o->screenInXDim, "The raster lies along the screen tile's X dimension");
    cmd->add_flag("--nozzles-in-x-dim", o->nozzlesInXDim, "The raster lies along the nozzle row");
    cmd->add_option("--width", o->width, "Scale to this width before screening, 1 to 1000000 (nearest neighbour)")
        ->option_text("N");
    cmd->add_option("--height", o->height, "Scale to this height before screening, 1 to 1000000 (nearest neighbour)")
        ->option_text("N");
    cmd->add_option("--values", o->values,
                    "What the samples are: ink amounts, or light (inverted to ink); auto takes grey, RGB, PNG and PGM "
                    "as light and min-is-white or separated TIFF as ink (default auto)")
        ->option_text("auto|ink|light");
    cmd->add_option("--bits", o->bits, "Convert the samples to 8 or 16 bits before screening")->option_text("8|16");
    cmd->add_flag("--rgb-as-cmy", o->rgbAsCmy,
                  "Screen an RGB picture as cyan, magenta and yellow by a naive conversion (ink = 1 - light); "
                  "without it RGB is refused");
    cmd->add_option("--page", o->page,
                    "Screen only page N of a multi-page TIFF, 1 being the first (default: every page, each written "
                    "as a page of the levels TIFF)")
        ->option_text("N");
    cmd->add_option("--format", o->format,
                    "Format of the levels where OUTPUT's name does not give it (default tiff; on standard output the "
                    "input's format)")
        ->option_text("tiff|png|pgm");
    cmd->add_option(
           "--compress", o->compress,
           "Compression of the levels TIFF (default packbits, the fastest that compresses: measured on an A4 CMYK "
           "page at 600 dpi it halves the levels and writes them sooner than none; lzw makes them ten times "
           "smaller in 1.4 times the time, deflate thirteen times smaller in 3.4 times)")
        ->option_text("none|deflate|lzw|packbits");
    cmd->add_option("--preview", o->preview, "Also write a PNG picture of the ink coverage; - writes standard output")
        ->option_text("FILE.png");
    cmd->add_option("--zoom", o->zoom, "Magnify the preview 1 to 64 times so single drops can be seen (default 1)")
        ->option_text("N");
    cmd->add_option("--inks", o->inks,
                    "Preview ink per screened channel: cyan, magenta, yellow, black, red, green, blue or #RRGGBB "
                    "(default: channels 0-3 cyan, magenta, yellow, black, others black)")
        ->option_text("INK[,INK...]");
    cmd->add_flag("--force", o->force, "Write a preview above the bound of 2 gigapixels");
    cmd->add_option("--band-rows", o->bandRows,
                    "Rows per band where the screen allows bands, 0 screens each channel whole (default: bands "
                    "enough for every thread, and bands for rasters above 16 Mpixel)")
        ->option_text("N");
    cmd->add_option("--threads", o->threads,
                    "Host threads screening channels and bands side by side, 1 to 256 (default: one per processor, "
                    "at most 16); the levels are the same for any number")
        ->option_text("N");
    cmd->add_flag("--no-progress", o->noProgress, "Never draw the progress bar");
    cmd->callback([o] { runScreen(*o); });
}

} // namespace tessera::cli
