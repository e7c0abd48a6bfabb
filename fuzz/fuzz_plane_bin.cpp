// Fuzz target: the plane bin file parser of HYBRA and VARIAN screens. The first byte is the channel's
// maxDrops, the rest the file. A parse either fails with its code, leaving the channel's plane part
// untouched, or yields a tile shape within bounds with 256 planes inside one owned block.
#include <cstring>
#include <memory>
#include <vector>

#include "frame/tessera.h"
#include "fuzz_support.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

using namespace tessera;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce();
    if (size == 0) return 0;
    const size_t length = size - 1;
    std::vector<char> text(data + 1, data + size);
    text.push_back('\0');
    auto channel = std::make_unique<ChannelEntry>();
    channel->maxDrops = data[0];
    const int32_t result = parsePlaneBinFile(*channel, text.data(), length);
    const PlanePart &part = channel->plane;
    if (result == TesseraOk) {
        FUZZ_CHECK(part.levelPlaneBlock != nullptr);
        FUZZ_CHECK(part.tileWidth >= 1 && part.tileWidth <= 1024 && part.tileStride == 256 * part.tileWidth &&
                   part.tileHeight >= 1 && part.tileHeight <= part.tileWidth);
        for (int k = 0; k < 256; ++k)
            FUZZ_CHECK(part.levelPlanes[k] == part.levelPlaneBlock + k * static_cast<size_t>(part.tileWidth));
        // Plane 0 stays all zero.
        for (int32_t r = 0; r < part.tileHeight; ++r) {
            for (int32_t c = 0; c < part.tileWidth; ++c)
                FUZZ_CHECK(part.levelPlanes[0][static_cast<size_t>(r) * part.tileStride + c] == 0);
        }
        for (int k = 0; k < channel->maxDrops; ++k) {
            FUZZ_CHECK(part.dropletSize[k] >= 0.0 && part.dropletSize[k] <= 1.0);
        }
    } else {
        FUZZ_CHECK(result == TesseraErrBadThresholdFile || result == TesseraErrNoMemory);
        FUZZ_CHECK(!part.levelPlaneBlock && part.tileWidth == 0);
    }
    fuzz::releaseChannel(*channel);
    return 0;
}
