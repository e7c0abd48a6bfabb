// tessera analyze: how the channels of a screenset print. Flat patches of many tones and a ramp are
// screened through the library; the printed tone, the spectra and the visible texture are reported as
// a table, optionally as JSON and as a one-page picture.
#include <cstdio>
#include <memory>

#include "analyze_channel.h"
#include "analyze_output.h"
#include "analyze_report.h"
#include "cli_common.h"
#include "commands.h"
#include "result_names.h"
#include "screenset_config.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

// Turns the parsed command line into one AnalysisRun and sends that run to up to three outputs.
// Parsing fills a shared options object, which the subcommand's callback hands to runAnalyze.
// There a library session is opened before any query, each channel is queried, checked and given
// one coverage per level, and its analysis is appended to the run. Output starts only when the
// last channel has been analysed, so a channel that raises an error leaves no table and no files
// behind.
struct AnalyzeOptions {
    std::string screenset;
    std::vector<uint64_t> channels;
    double dpi = 600.0;
    double distanceCm = 30.0;
    std::vector<double> levelCoverage;
    std::string json;
    std::string report;
    std::string startup;
};

ScreenInfo queryChannel(const std::string &screenset, uint64_t channel) {
    ScreenInfo info{};
    const int32_t result = TesseraQueryScreen(screenset.c_str(), channel, &info);
    if (result != TesseraOk) failWithResult("channel " + std::to_string(channel) + " of '" + screenset + "'", result);
    return info;
}

// Every channel of the screenset: 0 up to the first the library refuses as beyond its last.
std::vector<uint64_t> allChannels(const std::string &screenset) {
    std::vector<uint64_t> channels;
    // The bound ends the search even if no channel is ever refused.
    for (uint64_t channel = 0; channel < 256; ++channel) {
        ScreenInfo info{};
        const int32_t result = TesseraQueryScreen(screenset.c_str(), channel, &info);
        // If channel 0 is already refused the list stays empty: the table then has only its
        // heading lines and the report throws.
        if (result == TesseraErrBadChannel) break;
        if (result != TesseraOk) failWithResult("screenset '" + screenset + "'", result);
        channels.push_back(channel);
    }
    return channels;
}

void runAnalyze(const AnalyzeOptions &o) {
    const LibrarySession session(o.startup);
    const ScreensetConfig config = readScreensetConfig(o.screenset);
    AnalysisRun run;
    run.screenset = o.screenset;
    // Only resolution and distance come from the user; the model's other parameters keep their
    // defaults.
    run.model.dpi = o.dpi;
    run.model.distanceCm = o.distanceCm;

    // Channels named by the user are taken in the order given, and one named twice is analysed
    // twice.
    const std::vector<uint64_t> channels = o.channels.empty() ? allChannels(o.screenset) : o.channels;
    for (uint64_t channel : channels) {
        const ScreenInfo info = queryChannel(o.screenset, channel);
        // Printed levels are read back as bytes, so 255 is the highest level that can be told
        // apart.
        if (info.maxDrops == 0 || info.maxDrops > 255)
            throw CliError("channel " + std::to_string(channel) + " has maxDrops " + std::to_string(info.maxDrops) +
                           ": no levels to print");
        std::vector<double> coverage;
        std::string source;
        if (!o.levelCoverage.empty()) {
            // One list serves the whole run, so channels analysed together need the same maxDrops
            // when it is given.
            if (o.levelCoverage.size() != info.maxDrops)
                throw CliError("--level-coverage gives " + std::to_string(o.levelCoverage.size()) +
                               " coverages but channel " + std::to_string(channel) + " has " +
                               std::to_string(info.maxDrops) + " levels");
            // The user's list starts at level 1. Paper goes in front so that the index is the
            // level: 0.3,0.6,1 for maxDrops 3 becomes 0,0.3,0.6,1.
            coverage.push_back(0.0);
            coverage.insert(coverage.end(), o.levelCoverage.begin(), o.levelCoverage.end());
            source = "--level-coverage";
        } else {
            coverage = printedLevelCoverage(config, channel, info);
            // Leaves exactly one entry per level 0..maxDrops: a longer list is cut, a shorter one
            // filled up with zeros.
            coverage.resize(info.maxDrops + 1);
            source = printedLevelCoverageSource(config, channel, info);
        }
        ChannelAnalysis analysis = analyzeChannel(o.screenset, channel, info, coverage, run.model);
        analysis.coverageSource = source;
        run.channels.push_back(std::move(analysis));
    }

    // Printed before the files are written, so the figures are out even if a path cannot be
    // written.
    std::fputs(analysisTable(run).c_str(), stdout);
    if (!o.json.empty()) {
        writeWholeFile(o.json, analysisJson(run));
        std::printf("wrote figures %s\n", o.json.c_str());
    }
    if (!o.report.empty()) {
        writeAnalysisReport(o.report, run);
        std::printf("wrote report %s (%d x %d)\n", o.report.c_str(), kReportWidth, kReportHeight);
    }
}

} // namespace

void addAnalyzeCommand(CLI::App &app) {
    // The callback runs after this function has returned; the lambda's copy of the pointer keeps
    // the options alive until then.
    auto o = std::make_shared<AnalyzeOptions>();
    CLI::App *cmd = app.add_subcommand(
        "analyze", "Measure how screenset channels print: tone, spectra and visible texture of flat tones and a ramp");
    cmd->add_option("SCREENSET", o->screenset, "Screenset directory")->required()->check(CLI::ExistingDirectory);
    // Each --channel takes a single argument, split at commas. Without that limit, --channel 0,2
    // DIR would take DIR for another channel instead of the screenset.
    cmd->add_option("--channel", o->channels, "Channel(s) to analyse (default: every channel)")
        ->delimiter(',')
        ->allow_extra_args(false);
    cmd->add_option("--dpi", o->dpi, "Print resolution, for the eye's filter")
        ->check(CLI::Range(1.0, 100000.0))
        ->capture_default_str();
    cmd->add_option("--distance-cm", o->distanceCm, "Viewing distance in centimetres, for the eye's filter")
        ->check(CLI::Range(1.0, 10000.0))
        ->capture_default_str();
    // The range is tested value by value here; the number of values can only be checked in
    // runAnalyze, once a channel's maxDrops is known.
    cmd->add_option("--level-coverage", o->levelCoverage,
                    "Share of paper covered by levels 1..maxDrops, for example 0.3,0.6,1 (default: the droplet sizes "
                    "of a plane screen, else level / maxDrops)")
        ->delimiter(',')
        ->allow_extra_args(false)
        ->check(CLI::Range(0.0, 1.0));
    cmd->add_option("--json", o->json, "Also write the figures as JSON");
    cmd->add_option("--report", o->report, "Also draw a one-page PNG report");
    cmd->add_option("--startup", o->startup, "Start-up settings file of the library")->check(CLI::ExistingFile);
    cmd->callback([o] { runAnalyze(*o); });
}

} // namespace tessera::cli
