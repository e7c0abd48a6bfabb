// The operating-system services the library needs, and the only place that knows the operating system:
// the library lock, thread identifiers, the high-resolution counter, file-status queries, the built-in
// file operations and locale-independent number formatting.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string_view>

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
// The size the file system reports for whatever exists at `path` (a directory too); 0 when the query
// fails.
uint64_t fileSize(const char *path);

// The built-in file operations: binary reading through file descriptors, without stdio buffers. A
// directory opens, and reading it delivers nothing.
const FileAccess &builtinFileAccess();

// Creates or truncates a text file for writing; null on failure.
std::FILE *createTextFile(const char *path);

// True when `name` stays inside the directory it is joined to, whatever its separators: not empty, no
// zero byte, not absolute, no drive letter, no ".." part between "/" or "\".
bool isConfinedRelativeName(std::string_view name);

// Opens the directory that holds `name` (parts separated by "/") below the open directory `directory`,
// walking each part without following symbolic links and creating nothing; `leaf` receives the offset
// of the last part. -1 for a missing or linked directory part and for a name that ends in a directory.
int openParentNoFollow(int directory, std::string_view name, size_t *leaf);

// A file created (or truncated) for writing below a directory and written through its descriptor,
// without buffers of its own; closed with the object.
class OutputFile {
  public:
    // `name` must be confined (isConfinedRelativeName); every directory part is opened without following
    // a symbolic link and no directory is created; a symbolic link at the file itself is refused too.
    OutputFile(const char *directory, std::string_view name);
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;
    explicit operator bool() const { return fd_ >= 0; }
    // Writes every byte; false when the file system refuses some.
    bool write(const char *bytes, size_t count);

  private:
    int fd_ = -1;
};

// printf-style formatting with a decimal point whatever locale the host selected.
int formatToStream(std::FILE *stream, const char *format, va_list args);
int formatToBuffer(char *buffer, size_t capacity, const char *format, ...) __attribute__((format(printf, 3, 4)));
int formatToBufferArgs(char *buffer, size_t capacity, const char *format, va_list args);

// strtod and strtof with a decimal point whatever locale the host selected.
double parseDouble(const char *text, char **end);
float parseFloat(const char *text, char **end);

} // namespace tessera::platform
