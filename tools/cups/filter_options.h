// The filter's settings for a job: each named option from the job's options (argv[5]) or, when the job
// gives none, from the queue's PPD file ($PPD):
//   tessera-screenset  *cupsTesseraScreenset  the screenset directory (required)
//   tessera-channels   *cupsTesseraChannels   screenset channel of each colour, "3,0,1,2"
//                                             (default: colour c through channel c)
//   tessera-startup    *cupsTesseraStartup    the library's start-up settings file (optional)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tessera::cups {

struct FilterSettings {
    std::string screenset;
    std::vector<uint64_t> channels; // empty: colour c through screenset channel c
    std::string startup;
    std::string sources; // where each setting came from, for the DEBUG: log
};

// Throws FilterError when no screenset is named or a channel list is malformed.
FilterSettings readFilterSettings(const char *jobOptions, const char *ppdPath);

// "0,1,2,3": screenset channels 0 to 255 separated by commas; throws FilterError otherwise.
std::vector<uint64_t> parseChannelList(const std::string &text);

} // namespace tessera::cups
