// The filter's settings for a job. The job's options (argv[5]) come from whoever submits the job, the
// queue's PPD file ($PPD) from its administrator, so only the PPD names files the filter opens:
//   *cupsTesseraScreenset     the screenset directory when the job names none
//   *cupsTesseraScreensetDir  the folder of the screensets a job may choose by name
//   *cupsTesseraChannels      screenset channel of each colour, "3,0,1,2"
//                             (default: colour c through channel c)
//   *cupsTesseraStartup       the library's start-up settings file (optional)
// and the job may give
//   tessera-screenset=NAME    a subfolder of *cupsTesseraScreensetDir, by a plain name
//   tessera-channels=LIST     in place of *cupsTesseraChannels
// A job option tessera-startup is ignored, with a notice.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessera::cups {

struct FilterSettings {
    std::string screenset;
    std::vector<uint64_t> channels; // empty: colour c through screenset channel c
    std::string startup;
    std::string sources;              // where each setting came from, for the DEBUG: log
    std::vector<std::string> notices; // job options the filter ignored, for INFO: lines
};

// Throws FilterError when no screenset is named, the job's screenset is not one the queue lets it
// choose, or a channel list is malformed.
FilterSettings readFilterSettings(const char *jobOptions, const char *ppdPath);

// "0,1,2,3": screenset channels 0 to 255 separated by commas; throws FilterError otherwise.
std::vector<uint64_t> parseChannelList(const std::string &text);

// A screenset name a job may give: letters, digits, '-', '_' and '.', not starting with '.', so that
// it names a folder right inside the queue's screenset folder and nothing above or below it.
bool isScreensetName(const std::string &name);

} // namespace tessera::cups
