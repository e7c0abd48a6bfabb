// The operating-system services the library needs, and the only place that knows the operating system:
// the library lock, thread identifiers, the high-resolution counter, file-status queries, the built-in
// file operations and locale-independent number formatting.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>

#include "frame/tessera.h"

namespace tessera::platform {

// The one mutual-exclusion lock of the library (create, enter, leave, destroy).
class Lock {
public:
    void enter() { mutex_.lock(); }
    void leave() { mutex_.unlock(); }

private:
    std::mutex mutex_;
};

// Holds a Lock for the lifetime of the guard.
class LockGuard {
public:
    explicit LockGuard(Lock &lock) : lock_(lock) { lock_.enter(); }
    ~LockGuard() { lock_.leave(); }
    LockGuard(const LockGuard &) = delete;
    LockGuard &operator=(const LockGuard &) = delete;

private:
    Lock &lock_;
};

// Identifier of the calling thread; never 0 for a live thread.
uint64_t currentThreadId();

// High-resolution counter and its frequency; false when they cannot be read.
bool readCounter(uint64_t *ticks);
bool readCounterFrequency(uint64_t *ticksPerSecond);

// True when `path` names an existing directory.
bool isDirectory(const char *path);
// Size in bytes of the file at `path`; 0 when it is missing or cannot be examined.
uint64_t fileSize(const char *path);

// The built-in file operations (binary reading through the C library).
const FileAccess &builtinFileAccess();

// Creates or truncates a text file for writing; null on failure.
std::FILE *createTextFile(const char *path);
// The same, but refuses (null) when the path names a symbolic link.
std::FILE *createTextFileNoFollow(const char *path);

// printf-style formatting with a decimal point whatever locale the host selected.
int formatToStream(std::FILE *stream, const char *format, va_list args);
int formatToBuffer(char *buffer, size_t capacity, const char *format, ...) __attribute__((format(printf, 3, 4)));
int formatToBufferArgs(char *buffer, size_t capacity, const char *format, va_list args);

// strtod with a decimal point whatever locale the host selected.
double parseDouble(const char *text, char **end);

} // namespace tessera::platform
