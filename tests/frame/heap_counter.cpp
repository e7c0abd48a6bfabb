// The heap-call counter: replacements of every form of operator new and delete, and the targets of the
// linker's --wrap for the C allocation functions (tessera_heap_counter adds those options to the link).
#include "frame/heap_counter.h"

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <new>

extern "C" {
// With --wrap=malloc the linker sends calls of malloc to __wrap_malloc and binds __real_malloc to
// the C library's function. Calls through these names are therefore not counted and cannot recurse
// into the wrappers.
void *__real_malloc(size_t size);
void *__real_calloc(size_t count, size_t size);
void *__real_realloc(void *block, size_t size);
void __real_free(void *block);
int __real_posix_memalign(void **block, size_t alignment, size_t size);
void *__real_aligned_alloc(size_t alignment, size_t size);
}

namespace {

// These atomics are initialised at compile time, so an operator new that runs during static
// initialisation already finds counting off.
std::atomic<bool> counting{false};
std::atomic<int64_t> allocations{0};
std::atomic<int64_t> releases{0};
std::atomic<int64_t> failPosition{-1};

// Counts one allocation; true when it is the one to fail.
bool allocationFails() {
    // Pairs with the release store in startHeapCount: a thread that sees true here also sees the
    // zeroed counters and the new fail position.
    if (!counting.load(std::memory_order_acquire)) return false;
    // fetch_add returns the value before the addition, which makes positions 0-based: with
    // failPosition 2 the third allocation fails and the fourth succeeds again. The failed attempt
    // is counted too, so a total above the position tells a caller that the failure was reached.
    // At -1 nothing matches.
    return allocations.fetch_add(1) == failPosition.load();
}

void countRelease(void *block) {
    if (block && counting.load(std::memory_order_acquire)) releases.fetch_add(1);
}

// operator new must give a real block even for size 0, but malloc(0) may return null, which would
// look like a failure. It calls __real_malloc because plain malloc would be wrapped and count the
// same allocation twice.
void *allocate(size_t size) { return allocationFails() ? nullptr : __real_malloc(size ? size : 1); }

void *allocateAligned(size_t size, std::align_val_t alignment) {
    if (allocationFails()) return nullptr;
    void *block = nullptr;
    // posix_memalign rejects alignments below the size of a pointer, so an alignment of 4 is
    // raised to 8 where pointers have 8 bytes.
    const size_t a = static_cast<size_t>(alignment) < sizeof(void *) ? sizeof(void *) : static_cast<size_t>(alignment);
    return __real_posix_memalign(&block, a, size ? size : 1) == 0 ? block : nullptr;
}

// One release serves every form of delete as well as free, since blocks from posix_memalign are
// also given back with free.
void release(void *block) {
    countRelease(block);
    __real_free(block);
}

} // namespace

extern "C" {

void *__wrap_malloc(size_t size) { return allocationFails() ? nullptr : __real_malloc(size); }
void *__wrap_calloc(size_t count, size_t size) { return allocationFails() ? nullptr : __real_calloc(count, size); }
// Counts as one allocation and no release, even if the block moves, so malloc, realloc and free
// make 2 allocations and 1 release. A forced failure leaves the old block valid and still owned by
// the caller, as a real one does.
void *__wrap_realloc(void *block, size_t size) { return allocationFails() ? nullptr : __real_realloc(block, size); }
void __wrap_free(void *block) { release(block); }
int __wrap_posix_memalign(void **block, size_t alignment, size_t size) {
    // This function reports failure through its return value, so a forced one gives ENOMEM and
    // leaves *block untouched.
    return allocationFails() ? ENOMEM : __real_posix_memalign(block, alignment, size);
}
void *__wrap_aligned_alloc(size_t alignment, size_t size) {
    return allocationFails() ? nullptr : __real_aligned_alloc(alignment, size);
}

} // extern "C"

void *operator new(size_t size) {
    if (void *block = allocate(size)) return block;
    throw std::bad_alloc();
}
void *operator new[](size_t size) {
    if (void *block = allocate(size)) return block;
    throw std::bad_alloc();
}
void *operator new(size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return allocate(size); }
void *operator new(size_t size, std::align_val_t alignment) {
    if (void *block = allocateAligned(size, alignment)) return block;
    throw std::bad_alloc();
}
void *operator new[](size_t size, std::align_val_t alignment) {
    if (void *block = allocateAligned(size, alignment)) return block;
    throw std::bad_alloc();
}
void *operator new(size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(size, alignment);
}
void *operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t &) noexcept {
    return allocateAligned(size, alignment);
}

void operator delete(void *block) noexcept { release(block); }
void operator delete[](void *block) noexcept { release(block); }
// The size is not needed, as free finds the block from its pointer alone.
void operator delete(void *block, size_t) noexcept { release(block); }
void operator delete[](void *block, size_t) noexcept { release(block); }
void operator delete(void *block, const std::nothrow_t &) noexcept { release(block); }
void operator delete[](void *block, const std::nothrow_t &) noexcept { release(block); }
void operator delete(void *block, std::align_val_t) noexcept { release(block); }
void operator delete[](void *block, std::align_val_t) noexcept { release(block); }
void operator delete(void *block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete[](void *block, size_t, std::align_val_t) noexcept { release(block); }
void operator delete(void *block, std::align_val_t, const std::nothrow_t &) noexcept { release(block); }
void operator delete[](void *block, std::align_val_t, const std::nothrow_t &) noexcept { release(block); }

namespace tessera::testing {

void startHeapCount(int64_t failAt) {
    // Counting goes off first so that other threads do not add to the counters while they are
    // reset, and comes on last, once everything is in place. A second start discards the count
    // under way.
    counting.store(false, std::memory_order_release);
    allocations.store(0);
    releases.store(0);
    failPosition.store(failAt);
    counting.store(true, std::memory_order_release);
}

void PrintTo(const HeapCalls &calls, std::ostream *out) {
    *out << calls.allocations << " allocations, " << calls.releases << " releases";
}

HeapCalls stopHeapCount() {
    counting.store(false, std::memory_order_release);
    // Clears the fail position; the counters keep their values until the next start and are read
    // here after counting is off.
    failPosition.store(-1);
    return {allocations.load(), releases.load()};
}

} // namespace tessera::testing
