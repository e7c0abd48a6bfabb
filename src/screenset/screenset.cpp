// Screenset record defaults and release.
#include "screenset/screenset.h"

#include <new>

#include "frame/trace.h"

namespace tessera {

void resetScreenset(Screenset &screenset, const std::string &directory, const LibrarySettings *settings, uint32_t id) {
    screenset.~Screenset();
    new (&screenset) Screenset();
    screenset.useStamp = 0;
    screenset.id = id;
    screenset.directory = directory;
    screenset.settings = settings;
    screenset.decoherenceLimit = -1;
    screenset.black100 = true;
    screenset.calibrationScale = 1023;
    screenset.currentChannel = -1;
    screenset.maxChannel = 255;
}

void releaseScreenset(Screenset &screenset) {
    if (screenset.sharedDropTable) {
        for (ChannelEntry &c : screenset.channels) {
            if (c.threshold.dropTable == screenset.sharedDropTable) c.threshold.dropTable = nullptr;
        }
        tracedFree(screenset.sharedDropTable);
    }
    for (ChannelEntry &c : screenset.channels) {
        if (c.plane.levelPlaneBlock) tracedFree(c.plane.levelPlaneBlock);
        if (c.threshold.thresholds) tracedFree(c.threshold.thresholds);
        if (c.threshold.webTable) tracedFree(c.threshold.webTable);
        if (c.threshold.dropTable) tracedFree(c.threshold.dropTable);
    }
    screenset.~Screenset();
    new (&screenset) Screenset();
}

} // namespace tessera
