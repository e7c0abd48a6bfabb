// The library context: the one process-wide record of a started library, with its settings, the
// screenset slots, the per-slot screening jobs, the engine caches and the trace state.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>

#include "frame/platform.h"
#include "frame/tessera.h"

namespace tessera {

struct Screenset;
struct ScreeningJob;
struct PreparedTile;
struct LevelTable;
struct SettingValue;

// Start-up switches that loaded screensets consult.
struct LibrarySettings {
    int32_t maxThreads;
    bool unencryptedCalibrations;
    bool unencryptedMLT;
    bool realTime;
    // Parameters of encrypted data files. Secrets: never traced, never compiled in.
    char calibrationKeyWord[220];
    char thresholdKeyWord[220];
    char passphraseSuffix[1024];
    bool cipherSaltSet;
    uint8_t cipherSalt[8];
    char cipherName[64];
    char digestName[64];
};

struct ThreadSlot {
    std::atomic<uint64_t> threadId; // 0 when free
};

struct ThreadSlotTable {
    platform::Lock libraryLock;
    int32_t slotCount;
    ThreadSlot *slots;
};

struct LibraryContext {
    FileAccess fileAccess;
    uint64_t debugFlags;
    LibrarySettings settings;
    char debugFilename[1025];
    std::atomic<std::FILE *> logFile;
    int32_t maxScreensets;
    Screenset *screensets;
    ScreeningJob *jobs;
    uint64_t useCounter;
    uint32_t nextScreensetId;
    uint64_t maxCacheBytes;
    uint64_t cacheBytes;
    PreparedTile *tileCache;
    LevelTable *levelTableCache;
    uint64_t cacheUseCounter; // stamps the engine cache nodes for least-recently-used release
    TesseraPage *openPages;   // page sessions begun and not ended, linked; changed under libraryLock
};

// The started library, or null. Installed by start-up, cleared by shutdown.
extern LibraryContext *libraryContext;
// Slots and lock of the started library, or null.
extern ThreadSlotTable *threadSlotTable;

// Key handler of the start-up settings file.
int32_t applyStartupKey(void *context, const char *key, const SettingValue *value);

// Thread slots (called with libraryLock held). A negative result means no slot.
int32_t claimThreadSlot(uint64_t threadId);
void freeThreadSlot(int32_t slot);

} // namespace tessera
