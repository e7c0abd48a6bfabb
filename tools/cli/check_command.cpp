// tessera check: loads a screenset and says either that it loads or what stops it, in words: the
// result, the file and the key or line. The library is started with a temporary start-up file that
// adds parse and loading tracing to a temporary trace file (the user's own start-up settings follow,
// without their trace keys); the trace names the settings and data files as they are read, so its
// last lines lead to what failed.
#include <stdlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli_common.h"
#include "commands.h"
#include "config_text.h"
#include "result_names.h"
#include "screen_types.h"
#include "screenset_config.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

// Runs one screenset through the library with tracing on and turns the trace into a success report
// or a one-line error. runCheck reads config.txt itself, starts the library, queries channels and
// shuts it down; readTrace then turns the trace lines into events. On failure, failurePlace counts
// the traced table and key events and uses that count as an index into the items parsed from
// config.txt, which is how it finds a line number. The trace lives in a ScratchDirectory, so it
// must be read before that object goes out of scope.
struct CheckOptions {
    std::string screenset;
    std::string startup;
};

// A directory that is removed with the object.
class ScratchDirectory {
  public:
    ScratchDirectory() {
        // The path goes into a settings file, where "#" starts a comment and brackets join lines.
        std::error_code ignored;
        std::string base = std::filesystem::temp_directory_path(ignored).string();
        // The error_code overload returns an empty path on failure, so a temporary directory that
        // cannot be determined ends in /tmp as well.
        if (base.empty() || base.find_first_of("#[]'\"") != std::string::npos) base = "/tmp";
        std::string pattern = base + "/tessera-check-XXXXXX";
        // mkdtemp creates the directory and rewrites the six X characters in place, so path_ is
        // taken from pattern only after the call. A throw here leaves no object, hence no
        // destructor run.
        if (mkdtemp(pattern.data()) == nullptr) throw CliError("cannot create a temporary directory in " + base);
        path_ = pattern;
    }
    // Removal errors go into the error_code, because an exception leaving a destructor would end
    // the program.
    ~ScratchDirectory() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would share path_, and the first of the two to be destroyed would delete the files of
    // the other.
    ScratchDirectory(const ScratchDirectory &) = delete;
    ScratchDirectory &operator=(const ScratchDirectory &) = delete;
    std::string file(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

// The user's start-up text without its trace keys, whose values would replace ours.
std::string withoutTraceKeys(const std::string &text) {
    std::istringstream lines(text);
    std::string line, kept;
    while (std::getline(lines, line)) {
        const size_t equals = line.find('=');
        // Lines without an equals sign are kept unchanged.
        if (equals != std::string::npos) {
            std::string key = line.substr(0, equals);
            key.erase(0, key.find_first_not_of(" \t"));
            // For a blank key both searches give npos: the first erase clears the string, and here
            // npos + 1 wraps to 0, a valid position for erase.
            key.erase(key.find_last_not_of(" \t\r") + 1);
            // The comparison is exact, so a longer key that merely begins with "debug" stays.
            if (key == "debug" || key == "debugFilename") continue;
        }
        kept += line + "\n";
    }
    return kept;
}

// SettingsFile and DataFile mark files being read, Table and Key mark items within settings, and
// OutputFailed marks a file that could not be opened for writing. Only Table and Key count as
// progress through config.txt.
enum class EventKind { SettingsFile, Table, Key, DataFile, OutputFailed };

struct TraceEvent {
    EventKind kind;
    std::string name;  // file path, table name or key
    std::string value; // key value as traced
};

// A text shorter than the prefix compares unequal, so no length test is needed first.
bool startsWith(const std::string &text, const std::string &prefix) {
    return text.compare(0, prefix.size(), prefix) == 0;
}

// Takes the text between the first quote at or after `from` and the last quote of the line, so a
// path with an apostrophe in it stays whole. Without a proper pair, everything from `from` on is
// returned; `from` must not exceed the line's length, which the prefix tests in readTrace ensure.
std::string quotedPart(const std::string &line, size_t from) {
    const size_t open = line.find('\'', from);
    const size_t close = line.rfind('\'');
    if (open == std::string::npos || close == std::string::npos || close <= open) return line.substr(from);
    return line.substr(open + 1, close - open - 1);
}

// Trace events from `firstLine` on.
std::vector<TraceEvent> readTrace(const std::vector<std::string> &lines, size_t firstLine) {
    std::vector<TraceEvent> events;
    // Lines with none of these prefixes are passed over. The numbers 19, 18, 32 and 23 are the
    // lengths of the prefixes just tested, so a changed prefix needs its number changed too.
    for (size_t i = firstLine; i < lines.size(); ++i) {
        const std::string &line = lines[i];
        if (startsWith(line, "Parsing TOML file: ")) {
            events.push_back({EventKind::SettingsFile, quotedPart(line, 19), ""});
        } else if (startsWith(line, "Parsing bin file: ")) {
            events.push_back({EventKind::DataFile, quotedPart(line, 18), ""});
        } else if (startsWith(line, "Failed to open file for output: ")) {
            events.push_back({EventKind::OutputFailed, quotedPart(line, 32), ""});
        } else if (startsWith(line, "Found TOML table name [")) {
            const size_t close = line.rfind(']');
            events.push_back(
                {EventKind::Table, line.substr(23, close == std::string::npos ? std::string::npos : close - 23), ""});
        } else if (startsWith(line, "Found TOML Key-Value (")) {
            // The key lies between ")'" and "' = ". With the first at 25 and the second at 35, the
            // key is the 8 characters from 27 and the value starts at 39. A line without both
            // marks gives no event.
            const size_t keyStart = line.find(")'");
            const size_t keyEnd = line.find("' = ", keyStart == std::string::npos ? 0 : keyStart);
            if (keyStart == std::string::npos || keyEnd == std::string::npos) continue;
            events.push_back(
                {EventKind::Key, line.substr(keyStart + 2, keyEnd - keyStart - 2), line.substr(keyEnd + 4)});
        }
    }
    return events;
}

// A file that cannot be opened gives an empty list instead of an error, so a library that stopped
// before writing a trace simply yields no events.
std::vector<std::string> readLines(const std::string &path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line))
        lines.push_back(line);
    return lines;
}

std::string describeItem(const ConfigItem &item) {
    if (item.isTable) return "table [" + item.name + "]";
    return "key '" + item.name + "'";
}

// Meant for Table and Key events only: any kind other than Table is worded as a key.
std::string describeEvent(const TraceEvent &event) {
    if (event.kind == EventKind::Table) return "table [" + event.name + "]";
    return "key '" + event.name + "' = " + event.value;
}

// Settings items traced for config.txt, matched with the lines of the file.
struct SettingsProgress {
    size_t traced = 0;                    // table and key items the library delivered
    // Both pointers refer to elements of the vector passed to settingsProgress and are valid only
    // while it exists unchanged.
    const TraceEvent *last = nullptr;     // the last of them
    const TraceEvent *dataFile = nullptr; // a data file read after the last item
};

SettingsProgress settingsProgress(const std::vector<TraceEvent> &events) {
    SettingsProgress progress;
    for (const TraceEvent &event : events) {
        if (event.kind == EventKind::Table || event.kind == EventKind::Key) {
            ++progress.traced;
            progress.last = &event;
            // A later item shows that the load got past the data file. Key, DataFile, Key leaves
            // dataFile null with 2 traced; Key, DataFile leaves it set with 1 traced.
            progress.dataFile = nullptr;
        } else if (event.kind == EventKind::DataFile) {
            progress.dataFile = &event;
        }
    }
    return progress;
}

// The index is the number of traced items less one: after 5 traced items it is 4. The names must
// agree as well, so that if the trace and the parsed file have drifted apart, the message goes
// without a line number instead of giving a wrong one.
std::string lineOf(const ScreensetConfig &config, size_t itemIndex, const TraceEvent &event) {
    if (itemIndex < config.text.items.size() && config.text.items[itemIndex].name == event.name)
        return "config.txt line " + std::to_string(config.text.items[itemIndex].line) + ": ";
    return "config.txt: ";
}

// The first threshold channel whose drop-level ranges do not match maxDrops, as the end-of-file check sees it.
std::string incompleteChannel(const ScreensetConfig &config) {
    static const char *const thresholdTypes[] = {"Vitra", "Corla", "Sorrel", "Userset"};
    for (int64_t c = 0; c <= config.maxChannel; ++c) {
        const ChannelConfig &channel = config.channels[static_cast<size_t>(c)];
        if (std::find(std::begin(thresholdTypes), std::end(thresholdTypes), channel.screenType) ==
            std::end(thresholdTypes))
            continue;
        // Absent values count as 0, so a channel with neither setting is reported too: it has 0
        // ranges and needs 1. With maxDrops 3, exactly 4 ranges pass.
        const int64_t maxDrops = channel.maxDrops.value_or(0);
        const size_t ranges = channel.dropLevelCount.value_or(0);
        if (static_cast<int64_t>(ranges) != maxDrops + 1)
            return "end of config.txt: channel " + std::to_string(c) + " (" + channel.screenType + ") has " +
                   std::to_string(ranges) + " dropLevels ranges where maxDrops " + std::to_string(maxDrops) +
                   " needs " + std::to_string(maxDrops + 1);
    }
    return {};
}

// Names the first missing or empty file when the result is "no calibration file"; otherwise, or if
// none is found to be so, lists every channel's calibration file as a candidate. Source 1 uses
// linData, 0 means the channel has none, and other values use webData.
std::string calibrationFiles(const ScreensetConfig &config, int32_t result) {
    std::vector<std::string> files;
    for (int64_t c = 0; c <= config.maxChannel; ++c) {
        const ChannelConfig &channel = config.channels[static_cast<size_t>(c)];
        const std::string &file = channel.calibrationSource == 1 ? channel.linData : channel.webData;
        if (channel.calibrationSource == 0) continue;
        std::error_code error;
        // The directory is joined without a separator, so config.directory must end with one.
        const auto size = std::filesystem::file_size(config.directory + file, error);
        // A missing or empty file is the one that gives "no calibration file".
        if (result == TesseraErrNoCalibrationFile && (error || size == 0))
            return "calibration file " + file + " of channel " + std::to_string(c) + " is missing or empty";
        files.push_back(file + " (channel " + std::to_string(c) + ")");
    }
    if (files.empty()) return {};
    std::string text = files.size() == 1 ? "calibration file " : "one of the calibration files ";
    for (size_t i = 0; i < files.size(); ++i)
        text += (i ? ", " : "") + files[i];
    return text;
}

// Where the load stopped, from the trace and from config.txt.
std::string failurePlace(const ScreensetConfig &config, const std::vector<TraceEvent> &events, int32_t result) {
    // With no settings file in the trace, parsing never began and there is no item to point at.
    // Only the result code can then tell the cause, and for an unlisted code the place stays
    // empty.
    const bool settingsRead = std::any_of(events.begin(), events.end(),
                                          [](const TraceEvent &e) { return e.kind == EventKind::SettingsFile; });
    if (!settingsRead) {
        if (result == TesseraErrNoSettingsFile) return config.directory + "config.txt is missing or empty";
        if (result == TesseraErrOpenFailed || result == TesseraErrReadFailed)
            return config.directory + "config.txt cannot be read";
        return {};
    }
    const SettingsProgress progress = settingsProgress(events);
    const size_t total = config.text.items.size();
    const bool allTraced = progress.traced == total && !config.text.badLine;
    // A data file read after the last item is the closest trace of the failure, so it is tried
    // before the checks on the whole file. The item before it is given as the one that names it.
    if (progress.dataFile != nullptr) {
        std::string place = "data file " + progress.dataFile->name;
        if (progress.last != nullptr)
            place +=
                ", named by " + lineOf(config, progress.traced - 1, *progress.last) + describeEvent(*progress.last);
        // Once all settings are through, a decode failure fits a calibration file as well as this
        // data file, so both are named.
        if (allTraced && result == TesseraErrDecodeFailed) {
            const std::string calibration = calibrationFiles(config, result);
            if (!calibration.empty()) place += "; or " + calibration;
        }
        return place;
    }
    // Nothing in config.txt is left to blame on its own, so the checks that need the complete
    // settings come next. If they find nothing, the last traced item is still reported below.
    if (allTraced) {
        if (result == TesseraErrBadSetting) {
            const std::string incomplete = incompleteChannel(config);
            if (!incomplete.empty()) return incomplete;
        }
        if (result == TesseraErrNoCalibrationFile || result == TesseraErrBadCalibration ||
            result == TesseraErrDecodeFailed || result == TesseraErrOpenFailed || result == TesseraErrReadFailed ||
            result == TesseraErrNoMemory) {
            const std::string calibration = calibrationFiles(config, result);
            if (!calibration.empty()) return calibration;
        }
    }
    // A malformed line is never traced: it is the one after the last traced item.
    if (config.text.badLine && progress.traced == total)
        return "config.txt line " + std::to_string(*config.text.badLine) + ": " + config.text.badReason + ": " +
               config.text.badLineText;
    if (progress.last != nullptr)
        return lineOf(config, progress.traced - 1, *progress.last) + describeEvent(*progress.last);
    // Nothing was traced although the file has items, so the load stopped at the first one.
    if (total > 0)
        return "config.txt line " + std::to_string(config.text.items[0].line) + ": " +
               describeItem(config.text.items[0]);
    return "config.txt";
}

void runCheck(const CheckOptions &o) {
    // Parsed separately from the library because trace events carry names and values but no line
    // numbers.
    const ScreensetConfig config = readScreensetConfig(o.screenset);
    ScratchDirectory scratch;
    const std::string tracePath = scratch.file("trace.txt");
    const std::string startupPath = scratch.file("startup.txt");
    // debugFilename comes first: the first traced line chooses the stream.
    std::string startup = "debugFilename = '" + tracePath + "'\ndebug = 'parse loading'\n";
    if (!o.startup.empty()) startup += withoutTraceKeys(readWholeFile(o.startup));
    writeWholeFile(startupPath, startup);

    const int32_t started = TesseraStartup(startupPath.c_str(), nullptr);
    if (started != TesseraOk) {
        // Shutdown comes before the trace is read, so that the library has finished writing to it.
        // It is needed on this path too, since the throw leaves the function.
        TesseraShutdown();
        const std::vector<TraceEvent> events = readTrace(readLines(tracePath), 0);
        std::string message = "start-up file '" + o.startup + "': " + describeResult(started);
        if (!events.empty() && events.back().kind == EventKind::Key) message += ": " + describeEvent(events.back());
        throw CliError(message);
    }
    ScreenInfo info{};
    const int32_t result = TesseraQueryScreen(o.screenset.c_str(), 0, &info);
    uint64_t channels = 1;
    if (result == TesseraOk) {
        // Channel 0 alone decides whether the screenset loads; the later queries only find where
        // the channels end, up to 256. If 0 to 3 succeed and 4 fails, channels is 4 and the report
        // says 0-3.
        while (channels < 256 && TesseraQueryScreen(o.screenset.c_str(), channels, &info) == TesseraOk)
            ++channels;
    }
    TesseraShutdown();

    const std::vector<std::string> lines = readLines(tracePath);
    // Keeps the last match, which leaves out the keys traced during start-up and any earlier load.
    // Without a match the index stays at the end, events is empty, and failurePlace goes by the
    // result code alone.
    size_t loading = lines.size();
    for (size_t i = 0; i < lines.size(); ++i)
        if (startsWith(lines[i], "Loading screenset ")) loading = i;
    const std::vector<TraceEvent> events = readTrace(lines, loading);

    if (result != TesseraOk) {
        std::string message = "screenset '" + config.directory + "' does not load: " + describeResult(result);
        const std::string place = failurePlace(config, events, result);
        if (!place.empty()) message += ": " + place;
        throw CliError(message);
    }
    size_t settings = 0;
    std::vector<std::string> dataFiles;
    for (const TraceEvent &event : events) {
        // Tables are not counted, so this number can be lower than the traced count used for
        // failures.
        if (event.kind == EventKind::Key) ++settings;
        // A shared file (a drop table of every channel) is read once per channel that names it.
        if (event.kind == EventKind::DataFile &&
            std::find(dataFiles.begin(), dataFiles.end(), event.name) == dataFiles.end())
            dataFiles.push_back(event.name);
    }
    std::printf("screenset %s loads: channels 0-%llu, %zu settings in config.txt\n", config.directory.c_str(),
                static_cast<unsigned long long>(channels - 1), settings);
    for (const std::string &file : dataFiles)
        std::printf("  read %s\n", file.c_str());
    // A file that could not be written is reported without failing the check, as the screenset did
    // load.
    for (const TraceEvent &event : events)
        if (event.kind == EventKind::OutputFailed) std::printf("  could not write %s\n", event.name.c_str());
}

} // namespace

void addCheckCommand(CLI::App &app) {
    // Parsing fills these options and the callback reads them after this function has returned, so
    // the callback's copy of the pointer keeps them alive.
    auto o = std::make_shared<CheckOptions>();
    CLI::App *cmd = app.add_subcommand("check", "Load a screenset and say what, if anything, stops it loading");
    // A path that is no directory is refused during parsing and exits with status 2, whereas a
    // screenset that does not load throws CliError and exits with status 1.
    cmd->add_option("SCREENSET", o->screenset, "Screenset directory")->required()->check(CLI::ExistingDirectory);
    cmd->add_option("--startup", o->startup, "Start-up settings file of the library (encryption settings)")
        ->check(CLI::ExistingFile);
    cmd->callback([o] { runCheck(*o); });
}

} // namespace tessera::cli
