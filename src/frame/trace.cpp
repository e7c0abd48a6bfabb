// Trace output, the clock and the traced allocation helpers.
#include "frame/trace.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "frame/context.h"
#include "frame/platform.h"

namespace tessera {

namespace {

// Serialises only the choice of the stream, so that two threads writing the first line at the same
// moment open it once.
std::mutex streamChoiceMutex;

// The first line written settles the stream, and later calls return it without the mutex. The
// acquire load pairs with the release store below, so a thread that sees the pointer also sees the
// opened stream.
std::FILE *chooseStream(LibraryContext &ctx) {
    std::FILE *stream = ctx.logFile.load(std::memory_order_acquire);
    if (stream) return stream;
    std::lock_guard<std::mutex> guard(streamChoiceMutex);
    // Another thread may have chosen while this one waited; the mutex already gives the ordering,
    // so a relaxed load is enough.
    stream = ctx.logFile.load(std::memory_order_relaxed);
    if (stream) return stream;
    if (std::strcmp(ctx.debugFilename, "stdout") == 0) {
        stream = stdout;
    } else if (std::strcmp(ctx.debugFilename, "stderr") == 0) {
        stream = stderr;
    } else {
        // An empty name or a file that cannot be created falls back to stderr, so the result is
        // never null. The fallback is stored too, and the file is not tried again while it stands.
        stream = ctx.debugFilename[0] ? platform::createTextFile(ctx.debugFilename) : nullptr;
        if (!stream) stream = stderr;
    }
    ctx.logFile.store(stream, std::memory_order_release);
    return stream;
}

#if defined(TESSERA_FAULT_INJECTION)
std::atomic<int64_t> failPosition{-1};
std::atomic<int64_t> allocationCount{0};

// fetch_add returns the count before this allocation, so position 0 fails the first and 2 only the
// third; -1 matches none.
bool injectedFailure() {
    const int64_t position = allocationCount.fetch_add(1);
    return position == failPosition.load();
}
#else
constexpr bool injectedFailure() { return false; }
#endif

} // namespace

bool traceEnabled(uint64_t mask) {
    const LibraryContext *ctx = libraryContext;
    return ctx && (ctx->debugFlags & mask) != 0;
}

void trace(uint64_t mask, const char *format, ...) {
    va_list args;
    va_start(args, format);
    traceArgs(mask, format, args);
    va_end(args);
}

void traceArgs(uint64_t mask, const char *format, va_list args) {
    LibraryContext *ctx = libraryContext;
    // Tested before the stream is chosen, so disabled tracing never creates the log file.
    if (!ctx || (ctx->debugFlags & mask) == 0) return;
    std::FILE *stream = chooseStream(*ctx);
    platform::formatToStream(stream, format, args);
    std::fflush(stream);
}

// Time runs from the first call, which sets the start.
double elapsedSeconds() {
    static std::atomic<uint64_t> start{0};
    static std::atomic<uint64_t> frequency{0};
    static std::atomic<bool> started{false};
    if (!started.load(std::memory_order_acquire)) {
        uint64_t f = 0;
        uint64_t s = 0;
        // A frequency of 1 avoids dividing by zero; the result is then in ticks.
        if (!platform::readCounterFrequency(&f) || f == 0) f = 1;
        if (!platform::readCounter(&s)) s = 0;
        frequency.store(f);
        start.store(s);
        started.store(true, std::memory_order_release);
    }
    uint64_t now = 0;
    if (!platform::readCounter(&now)) return 0.0;
    // With start 1000, frequency 1000 and now 3500 this gives 2.5. The signed cast turns a reading
    // of 990 into -0.01 instead of a huge number.
    return static_cast<double>(static_cast<int64_t>(now - start.load())) / static_cast<double>(frequency.load());
}

namespace {

// The size truncated to a signed 32-bit number, as the line gives it.
void traceAllocation(uint64_t size, void *block) {
    // A size of 3,000,000,000 is printed as -1294967296.
    trace(TraceMemory, "tsAlloc(%d) ==> %p\n", static_cast<int32_t>(static_cast<uint32_t>(size)), block);
}

} // namespace

void *tracedAlloc(size_t size) {
    // Zero bytes become one, so null always means failure; the trace line still shows 0.
    void *block = injectedFailure() ? nullptr : std::malloc(size ? size : 1);
    traceAllocation(size, block);
    return block;
}

void *tracedAllocZeroed(size_t size) {
    void *block = injectedFailure() ? nullptr : std::calloc(size ? size : 1, 1);
    traceAllocation(size, block);
    return block;
}

void traceFailedAllocation(uint64_t size) { traceAllocation(size, nullptr); }

void tracedFree(void *block) {
    // Traced before the release, while the pointer value is still valid to use.
    trace(TraceMemory, "tsFree(%p)\n", block);
    std::free(block);
}

#if defined(TESSERA_FAULT_INJECTION)
// Restarts the count, so `position` is relative to this call.
void failAllocationAt(int64_t position) {
    allocationCount.store(0);
    failPosition.store(position);
}
int64_t allocationsSinceArmed() { return allocationCount.load(); }
#endif

} // namespace tessera
