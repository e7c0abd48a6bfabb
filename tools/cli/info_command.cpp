// tessera info: what a screenset holds, channel by channel, as the library reports it (screen type and
// maxDrops) and as its config.txt names it (threshold data, tile size, drop table, calibration).
// Consecutive channels that read alike share one row.
#include <cstdio>
#include <memory>

#include "cli_common.h"
#include "commands.h"
#include "screen_types.h"
#include "screenset_config.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

struct InfoOptions {
    std::string screenset;
    std::string startup;
};

// channels is left out of sameAs on purpose: it is the one field that differs between neighbours,
// and comparing it would stop rows from ever merging.
struct InfoRow {
    std::string channels, type, maxDrops, data, tile, dropTable, calibration;
    bool sameAs(const InfoRow &other) const {
        return type == other.type && maxDrops == other.maxDrops && data == other.data && tile == other.tile &&
               dropTable == other.dropTable && calibration == other.calibration;
    }
};

// The screen type comes from the library's answer and picks which config.txt fields are read. A
// column that does not apply keeps "-", so rows still compare field by field. config.channels must
// have an entry for the channel, since the index is not checked here.
InfoRow describeChannel(const ScreensetConfig &config, uint64_t channel, const ScreenInfo &info) {
    const ChannelConfig &entry = config.channels[static_cast<size_t>(channel)];
    InfoRow row;
    row.type = screenTypeName(info.screenType);
    row.maxDrops = std::to_string(info.maxDrops);
    row.data = "-";
    row.tile = "-";
    if (isThresholdScreen(info.screenType)) {
        if (entry.binFile.empty()) {
            // Without a data file the key is the channel modulo 8, moved up by 8 for type 3.
            // Channel 10 gives 10 % 8 = 2, so it shows tile 2, or tile 10 when the type is 3.
            const uint64_t key = channel % 8 + (info.screenType == 3 ? 8 : 0);
            row.data = "built-in tile " + std::to_string(key);
        } else {
            row.data = entry.binFile;
            // Directory and file name are joined as they stand, so config.directory has to end in
            // a separator. A file that yields no plain size is shown as "encrypted".
            const auto size = readPlainCellSize(config.directory + entry.binFile);
            row.tile = size ? std::to_string(size->width) + " x " + std::to_string(size->height) : "encrypted";
        }
    } else if (isPlaneScreen(info.screenType) && !entry.binFile.empty()) {
        row.data = entry.binFile;
        const PlaneFileHeader header = readPlaneFileHeader(config.directory + entry.binFile);
        // An unreadable header is not an error here: the file name stays in the row and the tile
        // column keeps "-".
        if (header.readable) row.tile = std::to_string(header.width) + " x " + std::to_string(header.height);
    }
    if (entry.dropTable == DropTableSource::Own)
        row.dropTable = entry.dropFile;
    else if (entry.dropTable == DropTableSource::Shared)
        row.dropTable = config.sharedDropFile + " (shared)";
    else
        row.dropTable = "-";
    if (entry.calibrationSource == 1)
        row.calibration = (config.tiffCalibration ? "table TIFF " : "table ") + entry.linData;
    else if (entry.calibrationSource == 2)
        row.calibration = (config.tiffCalibration ? "web TIFF " : "web ") + entry.webData;
    else
        row.calibration = "-";
    return row;
}

std::string onOff(bool value) { return value ? "on" : "off"; }

// The last serpentineByStep switch of config.txt (screenset-wide; off when not written).
bool serpentineByStep(const ScreensetConfig &config) {
    bool byStep = false;
    for (const ConfigItem &item : config.text.items) {
        // Later items overwrite earlier ones, so the last one wins. Tables and values of another
        // kind are passed over, even under the same name.
        if (!item.isTable && item.name == "serpentineByStep" && item.kind == ValueKind::Bool) byStep = item.boolValue;
    }
    return byStep;
}

void printTable(const std::vector<InfoRow> &rows) {
    const char *headings[] = {"channel", "type", "maxDrops", "data file", "tile", "drop table", "calibration"};
    // The order must match headings, because widths are looked up by position; a new column has to
    // be added in both places.
    auto fields = [](const InfoRow &r) {
        return std::vector<std::string>{r.channels, r.type, r.maxDrops, r.data, r.tile, r.dropTable, r.calibration};
    };
    // Widths start from the headings, then grow to the longest value, so the padding subtraction
    // in printLine cannot go below zero.
    std::vector<size_t> widths;
    for (const char *heading : headings)
        widths.push_back(std::string(heading).size());
    for (const InfoRow &row : rows) {
        const auto values = fields(row);
        for (size_t i = 0; i < values.size(); ++i)
            widths[i] = std::max(widths[i], values[i].size());
    }
    auto printLine = [&](const std::vector<std::string> &values) {
        std::string line;
        for (size_t i = 0; i < values.size(); ++i) {
            line += values[i];
            // Pads to the column width plus two spaces: "2" under "maxDrops" gets 8 - 1 + 2 = 9.
            // The last column gets none, which avoids trailing blanks.
            if (i + 1 < values.size()) line += std::string(widths[i] - values[i].size() + 2, ' ');
        }
        std::printf("%s\n", line.c_str());
    };
    printLine(std::vector<std::string>(std::begin(headings), std::end(headings)));
    for (const InfoRow &row : rows)
        printLine(fields(row));
}

void runInfo(const InfoOptions &o) {
    const ScreensetConfig config = readScreensetConfig(o.screenset);
    LibrarySession library(o.startup);
    std::vector<InfoRow> rows;
    // Declared outside the loop because its final value, one past the last channel read, is needed
    // for the summary.
    uint64_t channel = 0;
    for (; channel < 256; ++channel) {
        ScreenInfo info{};
        const int32_t result = TesseraQueryScreen(o.screenset.c_str(), channel, &info);
        // A bad channel after the first marks the end of the screenset; on channel 0 it is
        // reported as a failure like any other result.
        if (result == TesseraErrBadChannel && channel > 0) break;
        if (result != TesseraOk) failWithResult("screenset '" + o.screenset + "' (try tessera check)", result);
        InfoRow row = describeChannel(config, channel, info);
        row.channels = std::to_string(channel);
        // Only the latest row is compared, so equal channels with a different one between them
        // stay on separate rows.
        if (!rows.empty() && rows.back().sameAs(row)) {
            const std::string &first = rows.back().channels;
            // Keeps the text before any dash and puts the new end after it: "0" becomes "0-1",
            // then "0-2".
            rows.back().channels = first.substr(0, first.find('-')) + "-" + row.channels;
        } else {
            rows.push_back(row);
        }
    }
    std::printf("screenset    %s\n", config.directory.c_str());
    std::printf("channels     0-%llu\n", static_cast<unsigned long long>(channel - 1));
    std::printf("calibration  %s%s\n", config.calibrationMethod.c_str(),
                config.tiffCalibration ? ", files are TIFF images" : "");
    // A decoherence limit of 0 still prints as "limit 0"; only negative values read as off. The
    // temporary strings behind c_str() live until the printf call is done.
    std::printf("passes       image filtering %s, detail %s, decoherence %s\n", onOff(config.imageFiltering).c_str(),
                onOff(config.detailEnhance).c_str(),
                config.decoherenceLimit >= 0 ? ("limit " + std::to_string(config.decoherenceLimit)).c_str() : "off");
    std::printf("black100     %s\n", onOff(config.black100).c_str());
    std::printf("serpentine   %s, serpentineByStep %s\n\n", onOff(config.serpentine).c_str(),
                onOff(serpentineByStep(config)).c_str());
    printTable(rows);
}

} // namespace

void addInfoCommand(CLI::App &app) {
    // CLI11 fills these fields and runs the callback during parsing, after this function has
    // returned, so the callback's copy of the shared pointer keeps them alive.
    auto o = std::make_shared<InfoOptions>();
    CLI::App *cmd = app.add_subcommand("info", "Show a screenset's channels: screen types, maxDrops, data files");
    cmd->add_option("SCREENSET", o->screenset, "Screenset directory")->required()->check(CLI::ExistingDirectory);
    cmd->add_option("--startup", o->startup, "Start-up settings file of the library")->check(CLI::ExistingFile);
    cmd->callback([o] { runInfo(*o); });
}

} // namespace tessera::cli
