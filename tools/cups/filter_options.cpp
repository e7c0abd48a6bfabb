// Job options and PPD attributes of the filter.
#include "filter_options.h"

#include <cups/cups.h>
#include <cups/ppd.h>

#include <memory>

#include "filter_error.h"

namespace tessera::cups {
namespace {

struct Setting {
    const char *option;    // job option
    const char *attribute; // PPD attribute
    std::string value;
    std::string source;
};

// Reads the named attributes of a PPD file into the settings that the job left empty. libcups marks
// its PPD interface deprecated in favour of IPP queries, yet the PPD is where a CUPS queue keeps its
// driver's settings and the file CUPS hands every filter in $PPD.
void fillFromPpd(const char *path, Setting *settings, size_t count) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    std::unique_ptr<ppd_file_t, void (*)(ppd_file_t *)> ppd(ppdOpenFile(path), ppdClose);
    if (!ppd) {
        int line = 0;
        const ppd_status_t status = ppdLastError(&line);
        throw FilterError(std::string("cannot read the PPD file '") + path + "': " + ppdErrorString(status) +
                          " (line " + std::to_string(line) + ")");
    }
    for (size_t i = 0; i < count; ++i) {
        Setting &s = settings[i];
        if (!s.value.empty()) continue;
        const ppd_attr_t *attr = ppdFindAttr(ppd.get(), s.attribute, nullptr);
        if (attr != nullptr && attr->value != nullptr && attr->value[0] != '\0') {
            s.value = attr->value;
            s.source = std::string("*") + s.attribute + " in the PPD";
        }
    }
#pragma GCC diagnostic pop
}

} // namespace

std::vector<uint64_t> parseChannelList(const std::string &text) {
    std::vector<uint64_t> channels;
    size_t at = 0;
    while (true) {
        const size_t end = text.find(',', at);
        const std::string item = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
        uint64_t value = 0;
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
        at = end + 1;
    }
    return channels;
}

FilterSettings readFilterSettings(const char *jobOptions, const char *ppdPath) {
    Setting settings[] = {{"tessera-screenset", "cupsTesseraScreenset", "", ""},
                          {"tessera-channels", "cupsTesseraChannels", "", ""},
                          {"tessera-startup", "cupsTesseraStartup", "", ""}};
    cups_option_t *options = nullptr;
    const int count = cupsParseOptions(jobOptions != nullptr ? jobOptions : "", 0, &options);
    for (Setting &s : settings) {
        const char *value = cupsGetOption(s.option, count, options);
        if (value != nullptr && value[0] != '\0') {
            s.value = value;
            s.source = std::string("job option ") + s.option;
        }
    }
    cupsFreeOptions(count, options);
    if (ppdPath != nullptr && ppdPath[0] != '\0') fillFromPpd(ppdPath, settings, std::size(settings));

    FilterSettings result;
    result.screenset = settings[0].value;
    if (result.screenset.empty())
        throw FilterError("no screenset: give the job option tessera-screenset or *cupsTesseraScreenset in the PPD");
    if (!settings[1].value.empty()) result.channels = parseChannelList(settings[1].value);
    result.startup = settings[2].value;
    for (const Setting &s : settings)
        if (!s.value.empty())
            result.sources +=
                std::string(result.sources.empty() ? "" : ", ") + s.option + " '" + s.value + "' from " + s.source;
    return result;
}

} // namespace tessera::cups
