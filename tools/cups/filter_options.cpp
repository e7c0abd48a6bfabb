// Job options and PPD attributes of the filter.
#include "filter_options.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <memory>

#include "filter_error.h"

namespace tessera::cups {
namespace {

// Merges a job's options with the queue's PPD attributes into one FilterSettings.
// readFilterSettings copies the job's values out of the CUPS option array, reads the PPD, then
// settles screenset, channels and start-up file in turn, logging the origin of each through
// addSource. An empty string stands for "not given" throughout, whether the option or attribute is
// missing or blank. Settings that cannot be used end in a FilterError, while a job's start-up
// option only adds a notice.
struct PpdSettings {
    std::string screenset;
    std::string screensetDir;
    std::string channels;
    std::string startup;
};

// Reads the filter's attributes of a PPD file. libcups marks its PPD interface deprecated in favour of
// IPP queries, yet the PPD is where a CUPS queue keeps its driver's settings and the file CUPS hands
// every filter in $PPD.
PpdSettings readPpd(const char *path) {
    PpdSettings result;
    // Without a PPD every attribute stays empty, so a job naming a screenset is refused for want
    // of a folder and one naming none fails for want of a screenset.
    if (path == nullptr || path[0] == '\0') return result;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    std::unique_ptr<ppd_file_t, void (*)(ppd_file_t *)> ppd(ppdOpenFile(path), ppdClose);
    if (!ppd) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        throw FilterError(std::string("cannot read the PPD file '") + path + "': " + ppdErrorString(status) +
                          " (line " + std::to_string(line) + ")");
    }
    // Copies the value into a std::string because the attribute belongs to the PPD, which is
    // closed when this function returns.
    auto attribute = [&](const char *name) {
        const ppd_attr_t *attr = ppdFindAttr(ppd.get(), name, nullptr);
        return attr != nullptr && attr->value != nullptr ? std::string(attr->value) : std::string();
    };
#pragma GCC diagnostic pop
    result.screenset = attribute("cupsTesseraScreenset");
    result.screensetDir = attribute("cupsTesseraScreensetDir");
    result.channels = attribute("cupsTesseraChannels");
    result.startup = attribute("cupsTesseraStartup");
    return result;
}

// Returns a copy, so the value outlives cupsFreeOptions. An absent option and an empty one both
// give "", which makes the caller fall back to the PPD.
std::string jobOption(const char *name, int count, cups_option_t *options) {
    const char *value = cupsGetOption(name, count, options);
    return value != nullptr ? std::string(value) : std::string();
}

// The screenset folder of a job's screenset name, refused unless the queue lets jobs choose.
std::string jobScreenset(const std::string &name, std::string dir) {
    const std::string refused = "the job option tessera-screenset '" + name + "' is refused: ";
    if (dir.empty())
        throw FilterError(refused + "the queue's PPD has no *cupsTesseraScreensetDir, the folder of the screensets "
                                    "a job may choose");
    // The name is checked before it is joined to the folder, since the result is used as a path.
    if (!isScreensetName(name))
        throw FilterError(refused + "not a screenset name, which names a folder in '" + dir +
                          "' by letters, digits, '-', '_' and '.', not starting with '.'");
    // Trailing slashes are dropped so that exactly one separates folder and name: "/a/b//" with
    // "fine" gives "/a/b/fine". The size test keeps a lone "/", which gives "/fine" rather than
    // "//fine".
    while (dir.size() > 1 && dir.back() == '/')
        dir.pop_back();
    return (dir == "/" ? dir : dir + "/") + name;
}

void addSource(std::string &sources, const char *what, const std::string &value, const std::string &source) {
    if (value.empty()) return;
    sources += std::string(sources.empty() ? "" : ", ") + what + " '" + value + "' from " + source;
}

} // namespace

bool isScreensetName(const std::string &name) {
    // Refusing a leading '.' rules out "." and ".." as well as hidden folders; '/' fails the
    // character test below, so a name stays a single path component.
    if (name.empty() || name[0] == '.') return false;
    for (char c : name) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                           c == '_' || c == '.';
        if (!plain) return false;
    }
    return true;
}

// Walks the text from comma to comma: "3,0,12" yields 3, 0 and 12 in that order. Repeated channels
// are kept, and the number of entries is not compared with the page's colours here. Empty text is
// one empty item and throws, so the caller tests for it first.
std::vector<uint64_t> parseChannelList(const std::string &text) {
    std::vector<uint64_t> channels;
    size_t at = 0;
    while (true) {
        const size_t end = text.find(',', at);
        const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint64_t value = 0;
        // At most three characters, so a value that passes cannot have overflowed; "007" is read
        // as 7, while "256" fails the range test. The loop still runs over a rejected item, but
        // its wrapped unsigned value no longer matters.
        bool digits = !item.empty() && item.size() <= 3;
        for (char c : item) {
            if (c < '0' || c > '9') digits = false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        if (!digits || value > 255)
            throw FilterError("tessera-channels '" + text +
                              "' is not a list of screenset channels 0 to 255 separated by commas");
        channels.push_back(value);
        if (end == std::string::npos) break;
        // After a trailing comma this equals the text's length, where substr gives an empty item,
        // so "1,2," is refused.
        at = end + 1;
    }
    return channels;
}

FilterSettings readFilterSettings(const char *jobOptions, const char *ppdPath) {
    cups_option_t *options = nullptr;
    const int count = cupsParseOptions(jobOptions != nullptr ? jobOptions : "", 0, &options);
    const std::string jobScreensetName = jobOption("tessera-screenset", count, options);
    const std::string jobChannels = jobOption("tessera-channels", count, options);
    const std::string jobStartup = jobOption("tessera-startup", count, options);
    // Freed before readPpd, which may throw, so that a bad PPD does not leak the options.
    cupsFreeOptions(count, options);
    const PpdSettings ppd = readPpd(ppdPath);

    FilterSettings result;
    if (!jobScreensetName.empty()) {
        result.screenset = jobScreenset(jobScreensetName, ppd.screensetDir);
        addSource(result.sources, "tessera-screenset", result.screenset,
                  "job option tessera-screenset '" + jobScreensetName + "' in *cupsTesseraScreensetDir");
    } else {
        result.screenset = ppd.screenset;
        addSource(result.sources, "tessera-screenset", result.screenset, "*cupsTesseraScreenset in the PPD");
    }
    if (result.screenset.empty())
        throw FilterError("no screenset: the queue's PPD gives none in *cupsTesseraScreenset, and the job names "
                          "none in tessera-screenset");

    // The job's list replaces the PPD's as a whole; the two are never merged. When both are empty,
    // result.channels stays empty, which stands for colour c through channel c.
    const std::string &channels = jobChannels.empty() ? ppd.channels : jobChannels;
    if (!channels.empty()) result.channels = parseChannelList(channels);
    addSource(result.sources, "tessera-channels", channels,
              jobChannels.empty() ? "*cupsTesseraChannels in the PPD" : "job option tessera-channels");

    // The start-up file steers where the library writes its trace and holds its decryption settings:
    // the queue's administrator chooses it, never a job.
    result.startup = ppd.startup;
    addSource(result.sources, "tessera-startup", result.startup, "*cupsTesseraStartup in the PPD");
    if (!jobStartup.empty())
        result.notices.push_back("the job option tessera-startup '" + jobStartup +
                                 "' is ignored: the library's start-up file is the queue's *cupsTesseraStartup");
    return result;
}

} // namespace tessera::cups
