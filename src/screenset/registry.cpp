// The screenset registry: the context's fixed slots, found by directory name, loaded on first use,
// held by requests and evicted least recently released first. Every operation runs with libraryLock.
#include "screenset/registry.h"

#include <string>

#include "engines/engine_cache.h"
#include "frame/context.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/calibration.h"
#include "screenset/screenset.h"
#include "screenset/screenset_keys.h"
#include "settings/settings_reader.h"

namespace tessera {

namespace {

int32_t loadInto(LibraryContext &context, Screenset &slot, const std::string &directory) {
    trace(TraceLoading, "Loading screenset %s\n", directory.c_str());
    resetScreenset(slot, directory, &context.settings, context.nextScreensetId++);
    const std::string configPath = directory + "config.txt";
    const int32_t keys = readSettingsFile(configPath.c_str(), &slot, applyScreensetKey);
    if (keys != TesseraOk) return keys;
    return loadCalibrations(slot);
}

} // namespace

int32_t acquireScreenset(LibraryContext &context, const char *name, Screenset **screenset) {
    std::string directory = name;
    if (directory.empty() || directory.back() != '/') directory += '/';
    if (context.maxScreensets < 1 || !context.screensets) return TesseraErrCacheFull;

    Screenset *freeSlot = nullptr;
    Screenset *idleSlot = nullptr;
    for (int32_t i = 0; i < context.maxScreensets; ++i) {
        Screenset &slot = context.screensets[i];
        if (slot.directory == directory) {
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

    const int32_t loaded = loadInto(context, *slot, directory);
    if (loaded != TesseraOk) {
        // A partly loaded record is released at once: a later request loads the screenset afresh,
        // and the slot is all zero again for the next load.
        unloadScreenset(context, *slot);
        return loaded;
    }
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
    trace(TraceLoading, "Unloading screenset %s\n", screenset.directory.c_str());
    releaseCacheNodes(context, screenset.id);
    releaseScreenset(screenset);
}

} // namespace tessera
