// Start-up and shutdown of the library context, the start-up key handler and the thread slots.
#include "frame/context.h"

#include <cstring>
#include <new>
#include <type_traits>

#include "engines/engine_cache.h"
#include "engines/screening_job.h"
#include "frame/interface_guard.h"
#include "frame/page_sessions.h"
#include "frame/result.h"
#include "frame/trace.h"
#include "screenset/registry.h"
#include "screenset/screenset.h"
#include "settings/settings_reader.h"

namespace tessera {

// Builds and tears down the single process-wide context that the rest of the library reaches
// through a global pointer. Start-up zero-allocates the context, fills in defaults, lets the
// settings file override them key by key through a rule table, and only then allocates the arrays
// whose sizes those settings decide. Shutdown takes the same parts down, dependants first, and
// also accepts a context that start-up left half built. In between, threads claim and free
// numbered slots in a table that lives in its own block, because its lock must outlast the
// context.
LibraryContext *libraryContext = nullptr;
// Null until the settings have been read, so claimThreadSlot answers -1 and freeThreadSlot does
// nothing before that point and after shutdown.
ThreadSlotTable *threadSlotTable = nullptr;

namespace {

// A word's position is its bit number in debugFlags: "parse" is bit 0 and "timing" bit 7.
// Reordering the words changes what a numeric debug value selects.
constexpr const char *kCategoryWords[] = {"parse", "calls", "screen", "checksum", "pixels", "loading", "memory", "timing"};

// Refuses text that does not fit instead of cutting it, and leaves the destination untouched then.
// The capacity includes the terminating zero, so a field of 16 bytes takes at most 15 characters.
bool copyText(char *destination, size_t capacity, const char *text) {
    const size_t length = std::strlen(text);
    if (length >= capacity) return false;
    std::memcpy(destination, text, length + 1);
    return true;
}

// Returns -1 for a character that is no hex digit, including the terminating zero, so callers test
// for a negative result.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

using StartupRule = int32_t (*)(LibraryContext &, const SettingValue &);

// One settings key and the rule that checks and stores its value. Each rule tests the value's kind
// itself before it reads the matching member.
struct StartupKey {
    const char *name;
    StartupRule apply;
};

int32_t needInt(const SettingValue &v) { return v.kind == SettingKind::Int ? TesseraOk : TesseraErrBadSetting; }
int32_t needBool(const SettingValue &v) { return v.kind == SettingKind::Bool ? TesseraOk : TesseraErrBadSetting; }
int32_t needString(const SettingValue &v) { return v.kind == SettingKind::String ? TesseraOk : TesseraErrBadSetting; }

int32_t applyStringTo(char *field, size_t capacity, const SettingValue &v) {
    TESSERA_TRY(needString(v));
    return copyText(field, capacity, v.stringValue) ? TesseraOk : TesseraErrBadSetting;
}

// The start-up keys, in the order the reader compares them. A key twice takes its last value.
const StartupKey kStartupKeys[] = {
    {"debug",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         // A number is taken as the mask itself, so 5 turns on "parse" (1) and "screen" (4).
         if (v.kind == SettingKind::Int) {
             c.debugFlags = static_cast<uint32_t>(v.intValue);
             return TesseraOk;
         }
         TESSERA_TRY(needString(v));
         c.debugFlags = 0;
         // Words are found anywhere in the text, so any separator works and words not in the list
         // are ignored. "calls,memory" gives 2 + 64 = 66, and a text without a listed word leaves
         // the mask at 0.
         for (size_t bit = 0; bit < std::size(kCategoryWords); ++bit) {
             if (std::strstr(v.stringValue, kCategoryWords[bit])) c.debugFlags |= uint64_t{1} << bit;
         }
         return TesseraOk;
     }},
    {"debugFilename",
     [](LibraryContext &c, const SettingValue &v) { return applyStringTo(c.debugFilename, sizeof c.debugFilename, v); }},
    {"maxScreensets",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         TESSERA_TRY(needInt(v));
         // A negative count would size an allocation; it is refused.
         if (v.intValue < 0) return TesseraErrBadSetting;
         c.maxScreensets = v.intValue;
         return TesseraOk;
     }},
    {"maxThreads",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         TESSERA_TRY(needInt(v));
         // The count sizes both the thread slot table and the job array, where a negative number
         // cast to size_t would become enormous.
         if (v.intValue < 0) return TesseraErrBadSetting;
         c.settings.maxThreads = v.intValue;
         return TesseraOk;
     }},
    {"unencryptedCalibrations",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         TESSERA_TRY(needBool(v));
         c.settings.unencryptedCalibrations = v.boolValue;
         return TesseraOk;
     }},
    {"unencryptedMLT",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         TESSERA_TRY(needBool(v));
         c.settings.unencryptedMLT = v.boolValue;
         return TesseraOk;
     }},
    {"maxCacheBytes",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         TESSERA_TRY(needInt(v));
         c.maxCacheBytes = static_cast<uint32_t>(v.intValue);
         return TesseraOk;
     }},
    {"realTime",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         TESSERA_TRY(needBool(v));
         c.settings.realTime = v.boolValue;
         return TesseraOk;
     }},
    {"calibrationKeyWord",
     [](LibraryContext &c, const SettingValue &v) {
         return applyStringTo(c.settings.calibrationKeyWord, sizeof c.settings.calibrationKeyWord, v);
     }},
    {"thresholdKeyWord",
     [](LibraryContext &c, const SettingValue &v) {
         return applyStringTo(c.settings.thresholdKeyWord, sizeof c.settings.thresholdKeyWord, v);
     }},
    {"passphraseSuffix",
     [](LibraryContext &c, const SettingValue &v) {
         return applyStringTo(c.settings.passphraseSuffix, sizeof c.settings.passphraseSuffix, v);
     }},
    {"cipherSalt",
     [](LibraryContext &c, const SettingValue &v) -> int32_t {
         TESSERA_TRY(needString(v));
         // Sixteen hex digits make eight bytes, the high digit of each pair first: "1f" becomes 1
         // * 16 + 15 = 31.
         if (std::strlen(v.stringValue) != 16) return TesseraErrBadSetting;
         // Decoded into a local array first, so a bad digit halfway through leaves the context's
         // salt and its flag as they were.
         uint8_t salt[8];
         for (int i = 0; i < 8; ++i) {
             const int hi = hexDigit(v.stringValue[2 * i]);
             const int lo = hexDigit(v.stringValue[2 * i + 1]);
             if (hi < 0 || lo < 0) return TesseraErrBadSetting;
             salt[i] = static_cast<uint8_t>(hi * 16 + lo);
         }
         std::memcpy(c.settings.cipherSalt, salt, sizeof salt);
         c.settings.cipherSaltSet = true;
         return TesseraOk;
     }},
    {"cipherName",
     [](LibraryContext &c, const SettingValue &v) {
         return applyStringTo(c.settings.cipherName, sizeof c.settings.cipherName, v);
     }},
    {"digestName",
     [](LibraryContext &c, const SettingValue &v) {
         return applyStringTo(c.settings.digestName, sizeof c.settings.digestName, v);
     }},
};

// Must run before the settings file is read, since it overwrites the fields that the keys set.
void setDefaults(LibraryContext &c) {
    c.debugFlags = 0;
    c.settings.maxThreads = 16;
    c.settings.unencryptedCalibrations = false;
    c.settings.unencryptedMLT = false;
    c.settings.realTime = true;
    copyText(c.settings.cipherName, sizeof c.settings.cipherName, "aes-256-cbc");
    copyText(c.settings.digestName, sizeof c.settings.digestName, "sha256");
    c.debugFilename[0] = '\0';
    c.logFile.store(nullptr);
    c.maxScreensets = 16;
    c.useCounter = 1;
    c.nextScreensetId = 1;
    // 100 MiB (100 * 1024 * 1024).
    c.maxCacheBytes = 104857600;
    c.cacheBytes = 0;
}

// The slot table and its slots live in one traced block.
ThreadSlotTable *createThreadSlotTable(int32_t slotCount) {
    // The table header comes first and the slots follow directly behind it, so a single free
    // returns both.
    const size_t bytes = sizeof(ThreadSlotTable) + sizeof(ThreadSlot) * static_cast<size_t>(slotCount);
    void *block = tracedAlloc(bytes);
    if (!block) return nullptr;
    auto *table = new (block) ThreadSlotTable();
    table->slotCount = slotCount;
    table->slots = reinterpret_cast<ThreadSlot *>(static_cast<uint8_t *>(block) + sizeof(ThreadSlotTable));
    for (int32_t i = 0; i < slotCount; ++i) new (&table->slots[i]) ThreadSlot{0};
    return table;
}

// Released after the context is gone, so no trace line is written for it.
void destroyThreadSlotTable(ThreadSlotTable *table) {
    if (!table) return;
    // The table was built by placement new in a raw block, so its destructor is called by hand
    // before the memory goes back.
    table->~ThreadSlotTable();
    tracedFree(table);
}

// A free slot is all zero bytes except its use stamp. The records are 2.7 MB each, mostly channel
// entries that a load fills anyway, so start-up only writes the stamps into the zeroed block and
// leaves the rest of it untouched (a fresh calloc block of this size costs no page until written).
// Screenset is an aggregate of trivially destructible members, so the zeroed block holds its
// objects without a constructor call; a test checks that a default record has the same bytes.
static_assert(std::is_aggregate_v<Screenset> && std::is_trivially_destructible_v<Screenset>);

Screenset *createScreensetSlots(int32_t count) {
    auto *slots = static_cast<Screenset *>(tracedAllocZeroed(sizeof(Screenset) * static_cast<size_t>(count)));
    if (!slots) return nullptr;
    // Left at zero, the stamp would mark the slot as loaded: shutdown unloads every slot whose
    // stamp is 0 or more.
    for (int32_t i = 0; i < count; ++i) slots[i].useStamp = -1;
    return slots;
}

// Writes the release line also for slots that start-up could not allocate ("tsFree((nil))").
void destroyScreensetSlots(Screenset *slots) { tracedFree(slots); }

} // namespace

// Callback for readSettingsFile, whose record is the context that startLibrary passes in. Names
// must match exactly, and an unknown key is an error, not skipped.
int32_t applyStartupKey(void *record, const char *key, const SettingValue *value) {
    auto &c = *static_cast<LibraryContext *>(record);
    if (!key) return TesseraOk;                 // end of text
    if (!value) return TesseraErrBadSetting;    // the start-up file has no tables
    for (const StartupKey &k : kStartupKeys) {
        if (std::strcmp(k.name, key) == 0) return k.apply(c, *value);
    }
    return TesseraErrUnknownKey;
}

// Gives a thread the slot it already holds, otherwise the lowest free one, or -1 when there is no
// table or every slot is taken. The id must not be 0, because 0 marks a free slot and the first
// loop would match it.
int32_t claimThreadSlot(uint64_t threadId) {
    ThreadSlotTable *table = threadSlotTable;
    if (!table) return -1;
    for (int32_t i = 0; i < table->slotCount; ++i) {
        if (table->slots[i].threadId.load(std::memory_order_relaxed) == threadId) return i;
    }
    for (int32_t i = 0; i < table->slotCount; ++i) {
        // Acquire pairs with the release store in freeThreadSlot, so the new holder sees what the
        // previous one wrote before giving the slot up.
        if (table->slots[i].threadId.load(std::memory_order_acquire) == 0) {
            table->slots[i].threadId.store(threadId, std::memory_order_relaxed);
            return i;
        }
    }
    return -1;
}

// Ignores an index outside the table, including the -1 of a failed claim.
void freeThreadSlot(int32_t slot) {
    ThreadSlotTable *table = threadSlotTable;
    if (!table || slot < 0 || slot >= table->slotCount) return;
    table->slots[slot].threadId.store(0, std::memory_order_release);
}

namespace {

int32_t startLibrary(const char *settingsPath, const FileAccess *fileAccess) {
    // A context that exists blocks another start. This includes one left by a start-up that failed
    // after libraryContext was set, so TesseraShutdown has to run before a retry.
    if (libraryContext) return TesseraErrInvalidArgument;
    // The context's block writes no trace line: without the context there is no trace state.
    void *block = tracedAllocZeroed(sizeof(LibraryContext));
    if (!block) return TesseraErrNoMemory;
    auto *context = new (block) LibraryContext();
    context->fileAccess = fileAccess ? *fileAccess : platform::builtinFileAccess();
    setDefaults(*context);
    libraryContext = context;

    // Read before the allocations below, which take their sizes from maxThreads and maxScreensets.
    // A null path keeps the defaults.
    if (settingsPath) TESSERA_TRY(readSettingsFile(settingsPath, context, applyStartupKey));

    threadSlotTable = createThreadSlotTable(context->settings.maxThreads);
    if (!threadSlotTable) return TesseraErrNoMemory;
    trace(TraceCalls, "TesseraStartup called\n");

    context->screensets = createScreensetSlots(context->maxScreensets);
    if (!context->screensets) return TesseraErrNoMemory;
    context->jobs = static_cast<ScreeningJob *>(
        tracedAllocZeroed(sizeof(ScreeningJob) * static_cast<size_t>(context->settings.maxThreads)));
    if (!context->jobs) {
        destroyScreensetSlots(context->screensets);
        // Shutdown may still run on this context. Without the null it would walk and free the
        // released slots again.
        context->screensets = nullptr;
        return TesseraErrNoMemory;
    }
    context->useCounter = 1;
    context->nextScreensetId = 1;
    return TesseraOk;
}

int32_t shutDownLibrary() {
    trace(TraceCalls, "TesseraShutdown called\n");
    LibraryContext *context = libraryContext;
    if (!context) return TesseraErrInvalidArgument;
    ThreadSlotTable *table = threadSlotTable;
    // The table is null if start-up failed before creating it, and shutdown then goes on without
    // the lock.
    if (table) table->libraryLock.enter();

    // Pages go before screensets and cache nodes because a page in progress can hold on to both,
    // as ThresholdPage does.
    discardOpenPages(*context);
    if (context->screensets) {
        for (int32_t i = 0; i < context->maxScreensets; ++i) {
            if (context->screensets[i].useStamp >= 0) unloadScreenset(*context, context->screensets[i]);
        }
    }
    releaseAllCacheNodes(*context);
    destroyScreensetSlots(context->screensets);
    context->screensets = nullptr;
    tracedFree(context->jobs);
    context->jobs = nullptr;

    // Written by hand while the context and its log file still exist, since the tracedFree below
    // comes too late to log.
    trace(TraceMemory, "tsFree(%p)\n", static_cast<void *>(context));
    std::FILE *log = context->logFile.load();
    // The standard streams belong to the process and stay open.
    if (log && log != stdout && log != stderr) std::fclose(log);
    libraryContext = nullptr;
    context->~LibraryContext();
    tracedFree(context); // no second line: the context is gone

    threadSlotTable = nullptr;
    // The lock lives inside the table, so it must be left before the table is destroyed. The local
    // pointer still reaches it after the global is cleared.
    if (table) table->libraryLock.leave();
    destroyThreadSlotTable(table);
    return TesseraOk;
}

} // namespace

} // namespace tessera

using namespace tessera;

extern "C" TESSERA_API int32_t TesseraStartup(const char *settingsPath, const FileAccess *fileAccess) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [&] { return startLibrary(settingsPath, fileAccess); });
}

// Returns TesseraErrInvalidArgument when there is no context, so a second shutdown in a row is
// refused.
extern "C" TESSERA_API int32_t TesseraShutdown(void) {
    return guardInterface(int32_t{TesseraErrNoMemory}, [] { return shutDownLibrary(); });
}
