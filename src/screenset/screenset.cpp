// Screenset record defaults and release.
#include "screenset/screenset.h"

#include <cstring>
#include <new>

#include "frame/trace.h"

namespace tessera {

void resetScreenset(Screenset &screenset, const char *directory, const LibrarySettings *settings, uint32_t id) {
    // The record is free, so all zero but its use stamp: only the fields with other defaults are
    // written, and the channel entries a load does not set keep the pages they lie in untouched.
    screenset.useStamp = 0;
    screenset.id = id;
    const size_t length = strnlen(directory, kMaxDirectoryLength);
    std::memcpy(screenset.directory, directory, length);
    screenset.directory[length] = '\0';
    screenset.settings = settings;
    screenset.decoherenceLimit = -1;
    screenset.black100 = true;
    screenset.calibrationScale = 1023;
    screenset.currentChannel = -1;
    screenset.maxChannel = 255;
}

bool screensetFilePath(const Screenset &screenset, const char *name, char (&path)[kMaxScreensetPathLength + 1]) {
    const size_t nameLength = strnlen(name, kMaxDataFileNameLength + 1);
    path[0] = '\0';
    if (nameLength > kMaxDataFileNameLength) return false;
    const size_t directoryLength = std::strlen(screenset.directory);
    std::memcpy(path, screenset.directory, directoryLength);
    std::memcpy(path + directoryLength, name, nameLength);
    path[directoryLength + nameLength] = '\0';
    return true;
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
