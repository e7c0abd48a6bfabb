// Fuzz target: the text cell file parser of threshold screens. A parse either fails with its code,
// leaving the channel as it was, or fills a cell whose every threshold lies in 0..1023.
#include <memory>
#include <vector>

#include "frame/tessera.h"
#include "fuzz_support.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

using namespace tessera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce();
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    auto channel = std::make_unique<ChannelEntry>();
    const int32_t result = parseCellFile(*channel, text.data(), size);
    const ThresholdPart &part = channel->threshold;
    if (result == TesseraOk) {
        FUZZ_CHECK(part.cellWidth > 0 && part.cellHeight > 0 && part.thresholds);
        const uint64_t values = static_cast<uint64_t>(part.cellWidth) * static_cast<uint64_t>(part.cellHeight);
        FUZZ_CHECK(values <= size);
        for (uint64_t i = 0; i < values; ++i)
            FUZZ_CHECK(part.thresholds[i] <= 1023);
    } else {
        FUZZ_CHECK(result == TesseraErrBadThresholdFile || result == TesseraErrNoMemory);
        FUZZ_CHECK(!part.thresholds);
    }
    fuzz::releaseChannel(*channel);
    return 0;
}
