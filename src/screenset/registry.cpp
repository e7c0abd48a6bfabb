// The screenset registry: the context's fixed slots, found by directory name, loaded on first use,
// held by requests and evicted least recently released first. Every operation runs with libraryLock.
#include "screenset/registry.h"

#include <cstring>

#include "engines/engine_cache.h"
#include "frame/context.h"
#include "frame/result.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/calibration.h"
#include "screenset/screenset.h"
#include "screenset/screenset_keys.h"
#include "settings/settings_reader.h"

namespace tessera {

namespace {

constexpr char kConfigName[] = "config.txt";

int32_t loadInto(LibraryContext &context, Screenset &slot, const char *directory, size_t directoryLength) {
    trace(TraceLoading, "Loading screenset %s\n", directory);
    resetScreenset(slot, directory, &context.settings, context.nextScreensetId++);
    char configPath[kMaxDirectoryLength + sizeof kConfigName];
    std::memcpy(configPath, directory, directoryLength);
    std::memcpy(configPath + directoryLength, kConfigName, sizeof kConfigName);
    const int32_t keys = readSettingsFile(configPath, &slot, applyScreensetKey);
    if (keys != TesseraOk) return keys;
    return loadCalibrations(slot);
}

} // namespace

int32_t acquireScreenset(LibraryContext &context, const char *name, Screenset **screenset) {
    // The request checks keep the name within kMaxScreensetNameLength; a longer one names no slot.
    size_t length = strnlen(name, kMaxScreensetNameLength + 1);
    if (length > kMaxScreensetNameLength) return TesseraErrInvalidArgument;
    char directory[kMaxDirectoryLength + 1];
    std::memcpy(directory, name, length);
    if (length == 0 || name[length - 1] != '/') directory[length++] = '/';
    directory[length] = '\0';
    if (context.maxScreensets < 1 || !context.screensets) return TesseraErrCacheFull;

    Screenset *freeSlot = nullptr;
    Screenset *idleSlot = nullptr;
    for (int32_t i = 0; i < context.maxScreensets; ++i) {
        Screenset &slot = context.screensets[i];
        if (std::strcmp(slot.directory, directory) == 0) {
            ++slot.refCount;
            slot.useStamp = 0;
            *screenset = &slot;
            return TesseraOk;
        }
        if (slot.useStamp < 0) {
            freeSlot = &slot; // the highest-numbered free slot wins
        } else if (slot.refCount == 0 && (!idleSlot || slot.useStamp < idleSlot->useStamp)) {
            idleSlot = &slot;
        }
    }

    Screenset *slot = freeSlot;
    if (!slot) {
        if (!idleSlot) return TesseraErrCacheFull; // every slot is held
        unloadScreenset(context, *idleSlot);
        slot = idleSlot;
    }

    // A load that does not complete is released at once, however it ends: a later request loads the
    // screenset afresh, and the slot is all zero again for the next load.
    struct UnloadUnlessLoaded {
        LibraryContext &context;
        Screenset &slot;
        bool loaded;
        ~UnloadUnlessLoaded() {
            if (!loaded) unloadScreenset(context, slot);
        }
    } partLoad{context, *slot, false};
    TESSERA_TRY(loadInto(context, *slot, directory, length));
    partLoad.loaded = true;
    ++slot->refCount;
    slot->useStamp = 0;
    *screenset = slot;
    return TesseraOk;
}

void returnScreenset(LibraryContext &context, Screenset &screenset) {
    screenset.useStamp = static_cast<int64_t>(context.useCounter++);
    --screenset.refCount;
}

void unloadScreenset(LibraryContext &context, Screenset &screenset) {
    trace(TraceLoading, "Unloading screenset %s\n", screenset.directory);
    releaseCacheNodes(context, screenset.id);
    releaseScreenset(screenset);
}

} // namespace tessera
