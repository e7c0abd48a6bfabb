// Counts, and on request fails, the heap calls made in a test program: every operator new of the process
// and every C allocation function called from the program's own objects, the statically linked library
// included. Heap calls made inside other shared libraries (the C library's own, zlib, libtiff, OpenSSL)
// are theirs and are not seen. Link with tessera_heap_counter to use it.
#pragma once

#include <cstdint>
#include <ostream>

namespace tessera::testing {

struct HeapCalls {
    int64_t allocations = 0; // operator new, malloc, calloc, realloc, aligned allocations
    int64_t releases = 0;    // operator delete and free of a block (not of null)
    bool operator==(const HeapCalls &) const = default;
};
void PrintTo(const HeapCalls &calls, std::ostream *out);

// Starts counting from zero. When `failAt` is not negative, the allocation at that 0-based position
// fails: the C functions return null, operator new throws std::bad_alloc (its nothrow form returns null).
void startHeapCount(int64_t failAt = -1);
// Stops counting and returns what was counted since startHeapCount.
HeapCalls stopHeapCount();

// The heap calls of one call of `body`.
template <typename Body> HeapCalls heapCallsOf(Body &&body) {
    startHeapCount();
    body();
    return stopHeapCount();
}

} // namespace tessera::testing
