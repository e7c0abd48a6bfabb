// Linux implementation of the platform services.
#include "frame/platform.h"

#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

namespace tessera::platform {

// The thread's own handle: never 0 for a live thread, and read without a system call or a thread-local
// variable (whose block a library opened at run time gets from the heap on a thread's first use).
uint64_t currentThreadId() { return static_cast<uint64_t>(::pthread_self()); }

bool readCounter(uint64_t *ticks) {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *ticks = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    return true;
}

bool readCounterFrequency(uint64_t *ticksPerSecond) {
    *ticksPerSecond = 1000000000ull;
    return true;
}

bool isDirectory(const char *path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

uint64_t fileSize(const char *path) {
    struct stat st{};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    return static_cast<uint64_t>(st.st_size);
}

namespace {

void *builtinOpen(const char *path) { return std::fopen(path, "rb"); }

uint64_t builtinRead(void *handle, void *buffer, uint64_t count) {
    return std::fread(buffer, 1, static_cast<size_t>(count), static_cast<std::FILE *>(handle));
}

void builtinClose(void *handle) { std::fclose(static_cast<std::FILE *>(handle)); }

uint64_t builtinSize(const char *path) { return fileSize(path); }

const FileAccess builtinAccess{builtinOpen, builtinRead, builtinClose, builtinSize};

// The "C" locale, created once; uselocale switches only the calling thread.
locale_t cLocale() {
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

class ScopedCLocale {
public:
    ScopedCLocale() : previous_(cLocale() ? ::uselocale(cLocale()) : static_cast<locale_t>(nullptr)) {}
    ~ScopedCLocale() {
        if (previous_) ::uselocale(previous_);
    }
    ScopedCLocale(const ScopedCLocale &) = delete;
    ScopedCLocale &operator=(const ScopedCLocale &) = delete;

private:
    locale_t previous_;
};

} // namespace

const FileAccess &builtinFileAccess() { return builtinAccess; }

std::FILE *createTextFile(const char *path) { return std::fopen(path, "w"); }

std::FILE *createTextFileNoFollow(const char *path) {
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE *file = ::fdopen(fd, "w");
    if (!file) ::close(fd);
    return file;
}

int formatToStream(std::FILE *stream, const char *format, va_list args) {
    ScopedCLocale c;
    return std::vfprintf(stream, format, args);
}

int formatToBuffer(char *buffer, size_t capacity, const char *format, ...) {
    va_list args;
    va_start(args, format);
    const int n = formatToBufferArgs(buffer, capacity, format, args);
    va_end(args);
    return n;
}

int formatToBufferArgs(char *buffer, size_t capacity, const char *format, va_list args) {
    ScopedCLocale c;
    return std::vsnprintf(buffer, capacity, format, args);
}

double parseDouble(const char *text, char **end) {
    if (cLocale()) return ::strtod_l(text, end, cLocale());
    return std::strtod(text, end);
}

} // namespace tessera::platform
