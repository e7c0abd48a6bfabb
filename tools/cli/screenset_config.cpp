// The screenset key vocabulary as far as the command line needs it to describe a screenset.
#include "screenset_config.h"

#include <charconv>
#include <cstring>
#include <fstream>

#include "cli_common.h"

namespace tessera::cli {
namespace {

// Fills a summary of a screenset by replaying its config.txt, and takes sizes from the text at the
// start of other data files. readScreensetConfig walks the parsed items in file order: a table
// item selects a channel or all of them, and other items go to applyItem, which updates the one
// ScreensetConfig. Order matters, because maxChannel and calibrationMethod decide how later items
// are treated. The two size readers pair readPrefix, which returns an empty string for an
// unopenable file and fewer than limit bytes for a short one, with numberAfter.
std::string readPrefix(const std::string &path, size_t limit) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string bytes(limit, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(limit));
    bytes.resize(static_cast<size_t>(in.gcount()));
    return bytes;
}

// Number right after the first occurrence of `label` in text[0, end), read as atoi/atof read it.
std::optional<double> numberAfter(const std::string &text, const std::string &label, size_t end) {
    const size_t at = text.find(label);
    // Only the first occurrence counts: if it starts at or beyond end, the label is treated as
    // absent.
    if (at == std::string::npos || at >= end) return std::nullopt;
    size_t from = at + label.size();
    while (from < text.size() && (text[from] == ' ' || text[from] == '\t'))
        ++from;
    // from_chars rejects a leading plus sign, so it is stepped over here.
    if (from < text.size() && text[from] == '+') ++from;
    double value = 0.0;
    const auto [stop, error] = std::from_chars(text.data() + from, text.data() + text.size(), value);
    // Text after the number is ignored, so "128 px" gives 128, while no digits or an out-of-range
    // value gives nullopt.
    if (error != std::errc() || stop == text.data() + from) return std::nullopt;
    return value;
}

// Runs action on the selected channel, or on channels 0 to maxChannel when current is negative.
// The range uses maxChannel as it stands at that moment, so raising it later does not pass earlier
// shared settings on to the added channels.
template <typename Action> void forEachAddressed(ScreensetConfig &config, int64_t current, Action action) {
    if (current >= 0) {
        action(config.channels[static_cast<size_t>(current)]);
        return;
    }
    for (int64_t c = 0; c <= config.maxChannel && c < 256; ++c)
        action(config.channels[static_cast<size_t>(c)]);
}

// Applies one setting if its key, value kind and any range check match; otherwise the item is
// silently ignored. A negative current means the setting is addressed to all channels, and
// binfile, linData and webData have no effect there.
void applyItem(ScreensetConfig &config, int64_t current, const ConfigItem &item) {
    const std::string &key = item.name;
    const bool isString = item.kind == ValueKind::String;
    const bool isBool = item.kind == ValueKind::Bool;
    if (key == "failedNozzles" && item.kind == ValueKind::IntArray && item.elements.size() < 256) {
        forEachAddressed(config, current, [&](ChannelConfig &c) { c.failedNozzleCount = item.elements.size(); });
    } else if (key == "nozzlesInXDim" && isBool) {
        config.nozzlesInXDim = item.boolValue;
    } else if (key == "screenInXDim" && isBool) {
        config.screenInXDim = item.boolValue;
    } else if (key == "tileCalibration" && isBool) {
        config.tileCalibration = item.boolValue;
    } else if (key == "imageFiltering" && isBool) {
        config.imageFiltering = item.boolValue;
    } else if (key == "decoherenceLimit" && item.kind == ValueKind::Int) {
        // Keeps the low byte and reads it as signed: 200 becomes -56 and 255 becomes -1.
        config.decoherenceLimit = static_cast<int8_t>(static_cast<uint8_t>(item.intValue & 0xff));
    } else if (key == "black100" && isBool) {
        config.black100 = item.boolValue;
    } else if (key == "serpentine" && isBool) {
        config.serpentine = item.boolValue;
    } else if (key == "maxChannel" && item.kind == ValueKind::Int && item.intValue >= 1 && item.intValue <= 255) {
        config.maxChannel = item.intValue;
    } else if (key == "calibrationMethod" && isString) {
        config.calibrationMethod = item.text;
    } else if (key == "detailScale" && (isBool || item.kind == ValueKind::Float)) {
        // A float turns the flag on whatever its value; only a bool can turn it off.
        config.detailEnhance = isBool ? item.boolValue : true;
    } else if (key == "screenType" && isString) {
        forEachAddressed(config, current, [&](ChannelConfig &c) { c.screenType = item.text; });
    } else if (key == "maxDrops" && item.kind == ValueKind::Int) {
        forEachAddressed(config, current, [&](ChannelConfig &c) { c.maxDrops = item.intValue; });
    } else if (key == "binfile" && isString && current >= 0) {
        config.channels[static_cast<size_t>(current)].binFile = item.text;
    } else if (key == "dropFile" && isString) {
        if (current < 0) {
            config.sharedDropFile = item.text;
            forEachAddressed(config, current, [&](ChannelConfig &c) {
                // A channel's own drop file outranks the shared one, even when the shared entry
                // comes later.
                if (c.dropTable != DropTableSource::Own) c.dropTable = DropTableSource::Shared;
            });
        } else {
            ChannelConfig &c = config.channels[static_cast<size_t>(current)];
            c.dropTable = DropTableSource::Own;
            c.dropFile = item.text;
        }
    } else if (key == "dropLevels" && item.kind == ValueKind::FloatArray && item.elements.size() % 2 == 0) {
        // Two numbers make one level, so six elements count as 3; a list of odd length never gets
        // here.
        forEachAddressed(config, current, [&](ChannelConfig &c) { c.dropLevelCount = item.elements.size() / 2; });
    } else if (key == "tiffCalibration" && isBool) {
        config.tiffCalibration = item.boolValue;
    } else if (key == "linData" && isString && current >= 0) {
        // The method must already have been read, or the entry is dropped. Under "Mixed" a channel
        // can hold both linData and webData, and whichever comes last sets calibrationSource.
        if (config.calibrationMethod == "Table" || config.calibrationMethod == "Mixed") {
            ChannelConfig &c = config.channels[static_cast<size_t>(current)];
            c.linData = item.text;
            c.calibrationSource = 1;
        }
    } else if (key == "webData" && isString && current >= 0) {
        if (config.calibrationMethod == "Web" || config.calibrationMethod == "Mixed") {
            ChannelConfig &c = config.channels[static_cast<size_t>(current)];
            c.webData = item.text;
            c.calibrationSource = 2;
        }
    }
}

} // namespace

// Makes the path end in a slash so that a file name can be appended directly: "a" and "a/" both
// give "a/".
std::string screensetDirectory(const std::string &name) {
    if (!name.empty() && name.back() == '/') return name;
    return name + "/";
}

ScreensetConfig readScreensetConfig(const std::string &screensetName) {
    ScreensetConfig config;
    config.directory = screensetDirectory(screensetName);
    std::ifstream in(config.directory + "config.txt", std::ios::binary);
    if (!in) return config;
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    config.found = true;
    config.text = parseConfigText(text);
    // Settings ahead of the first table are addressed to all channels, as if under "all".
    int64_t current = -1;
    for (size_t i = 0; i < config.text.items.size(); ++i) {
        const ConfigItem &item = config.text.items[i];
        if (item.isTable) {
            if (item.name == "all") {
                current = -1;
                continue;
            }
            const auto number = leadingInteger(item.name);
            // Checked against the maxChannel read so far, so a higher limit must come before the
            // tables that need it. The check also keeps current within 0 to 255 whenever
            // maxChannel was set from the file.
            if (!number || *number < 0 || *number > config.maxChannel) {
                // Reading ends at the bad table: settings applied before it stay, later ones are
                // left out, and stoppedAt holds its index in the item list.
                config.stoppedAt = i;
                break;
            }
            current = *number;
            continue;
        }
        applyItem(config, current, item);
    }
    return config;
}

// Searches only the first 1 MiB. Without both width and height the header is returned with
// readable not set here; a missing stride is reported as -1.
PlaneFileHeader readPlaneFileHeader(const std::string &path) {
    PlaneFileHeader header;
    const std::string text = readPrefix(path, size_t{1} << 20);
    if (text.empty()) return header;
    // The header ends where the first compressed plane is introduced.
    const size_t end = std::min(text.find("CompressMethod = "), text.size());
    const auto width = numberAfter(text, "Width = ", end);
    const auto height = numberAfter(text, "Height = ", end);
    const auto stride = numberAfter(text, "Stride = ", end);
    if (!width || !height) return header;
    header.readable = true;
    header.width = static_cast<int64_t>(*width);
    header.height = static_cast<int64_t>(*height);
    header.stride = stride ? static_cast<int64_t>(*stride) : -1;
    for (int k = 1; k <= 255; ++k) {
        // The " = " in the label keeps Droplet1 from matching Droplet12. The first missing or
        // negative entry ends the list, so with 1, 2 and 4 present only two are kept.
        const auto droplet = numberAfter(text, "Droplet" + std::to_string(k) + " = ", end);
        if (!droplet || *droplet < 0) break;
        // Values above 1 are capped, so 1.5 is stored as 1.0.
        header.droplets.push_back(*droplet > 1.0 ? 1.0 : *droplet);
    }
    return header;
}

// Looks in the first 64 KiB and needs both labels, else returns nullopt. Fractions are cut off, so
// 12.7 becomes 12.
std::optional<CellSize> readPlainCellSize(const std::string &path) {
    const std::string text = readPrefix(path, size_t{1} << 16);
    const auto width = numberAfter(text, "%%CellWidth: ", text.size());
    const auto height = numberAfter(text, "%%CellHeight: ", text.size());
    if (!width || !height) return std::nullopt;
    return CellSize{static_cast<int64_t>(*width), static_cast<int64_t>(*height)};
}

} // namespace tessera::cli
