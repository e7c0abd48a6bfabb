// Diagnostics: trace lines under category flags, the elapsed-time clock, and the traced allocation
// helpers through which every heap block of the library passes.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessera {

enum TraceCategory : uint64_t {
    TraceParse = 1,
    TraceCalls = 2,
    TraceScreen = 4,
    TraceChecksum = 8,
    TracePixels = 16,
    TraceLoading = 32,
    TraceMemory = 64,
    TraceTiming = 128,
};

// True when the library is started and any category of `mask` is switched on.
bool traceEnabled(uint64_t mask);

// Writes one formatted text when a category of `mask` is on; never fails a request.
void trace(uint64_t mask, const char *format, ...) __attribute__((format(printf, 2, 3)));
void traceArgs(uint64_t mask, const char *format, va_list args);

// Seconds since the first call in the process, from the high-resolution counter.
double elapsedSeconds();

// Heap block with its "tsAlloc(%d) ==> %p\n" line; null on failure.
void *tracedAlloc(size_t size);
// Zero-filled heap block, traced the same way.
void *tracedAllocZeroed(size_t size);
// The "tsAlloc(%d) ==> (nil)\n" line of a block that cannot be had at all (its size does not fit in
// 64 bits): such an allocation fails like any other, without asking the heap.
void traceFailedAllocation(uint64_t size);
// Releases a block after its "tsFree(%p)\n" line (written also for null).
void tracedFree(void *block);

struct TracedFree {
    void operator()(void *block) const { tracedFree(block); }
};

// An owned traced heap block.
template <typename T>
using TracedPtr = std::unique_ptr<T, TracedFree>;

template <typename T>
TracedPtr<T> makeTraced(size_t bytes) {
    return TracedPtr<T>(static_cast<T *>(tracedAlloc(bytes)));
}
template <typename T>
TracedPtr<T> makeTracedZeroed(size_t bytes) {
    return TracedPtr<T>(static_cast<T *>(tracedAllocZeroed(bytes)));
}

#if defined(TESSERA_FAULT_INJECTION)
// Test-only: the allocation with this 0-based position (counted from the call) fails; -1 disarms.
void failAllocationAt(int64_t position);
// Test-only: allocations made since the last failAllocationAt call.
int64_t allocationsSinceArmed();
#endif

} // namespace tessera
