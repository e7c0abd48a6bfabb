// Linux implementation of the platform services.
#include "frame/platform.h"

#include <fcntl.h>
#include <locale.h>
#include <pthread.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>

namespace tessera::platform {

// The thread's own handle: never 0 for a live thread, and read without a system call or a thread-local
// variable (whose block a library opened at run time gets from the heap on a thread's first use).
uint64_t currentThreadId() { return static_cast<uint64_t>(::pthread_self()); }

// Monotonic time as nanoseconds: 2 s and 5 ns give 2000000005. The clock is not set back with the
// wall time, so differences between readings measure elapsed time. On failure *ticks is left as it
// was.
bool readCounter(uint64_t *ticks) {
    timespec ts{};
    if (::clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return false;
    *ticks = static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
    return true;
}

// Must match the unit of readCounter, which counts nanoseconds whatever the clock's real
// resolution.
bool readCounterFrequency(uint64_t *ticksPerSecond) {
    *ticksPerSecond = 1000000000ull;
    return true;
}

bool isDirectory(const char *path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// 0 stands for an empty file and for one that cannot be examined; the result alone does not tell
// them apart.
uint64_t fileSize(const char *path) {
    struct stat st{};
    if (::stat(path, &st) != 0 || st.st_size < 0) return 0;
    return static_cast<uint64_t>(st.st_size);
}

namespace {

// A handle is the descriptor plus one, so that descriptor 0 is not the null handle of a failed open.
void *handleOf(int fd) { return reinterpret_cast<void *>(static_cast<intptr_t>(fd) + 1); }
int descriptorOf(void *handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle) - 1); }

void *builtinOpen(const char *path) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    return fd < 0 ? nullptr : handleOf(fd);
}

// Reads until `count` bytes or the end of the file, like fread; an error ends the reading.
uint64_t builtinRead(void *handle, void *buffer, uint64_t count) {
    auto *out = static_cast<char *>(buffer);
    uint64_t got = 0;
    while (got < count) {
        // Each request is capped at 1 GiB, below what one read can report, so 3 GiB takes at least
        // three passes.
        const size_t ask = static_cast<size_t>(std::min<uint64_t>(count - got, 1u << 30));
        const ssize_t n = ::read(descriptorOf(handle), out + got, ask);
        if (n < 0 && errno == EINTR) continue;
        // End of file and a real error both stop here; the caller sees either only as a count
        // shorter than it asked for.
        if (n <= 0) break;
        got += static_cast<uint64_t>(n);
    }
    return got;
}

void builtinClose(void *handle) { ::close(descriptorOf(handle)); }

uint64_t builtinSize(const char *path) { return fileSize(path); }

const FileAccess builtinAccess{builtinOpen, builtinRead, builtinClose, builtinSize};

// The "C" locale, created once; uselocale switches only the calling thread.
locale_t cLocale() {
    // If creation fails, null is kept for the rest of the process, so every user tests for it and
    // falls back to the current locale.
    static const locale_t loc = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return loc;
}

// Puts the calling thread in the "C" locale for one scope, so that a host's decimal comma does not
// reach formatted numbers. A null previous_ means nothing was switched and nothing is restored.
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

// Judges the text alone: "a/b.txt" passes, "a/../b", "/a" and "C:x" do not. Symbolic links are
// left to openParentNoFollow.
bool isConfinedRelativeName(std::string_view name) {
    if (name.empty() || name.find('\0') != std::string_view::npos) return false;
    if (name[0] == '/' || name[0] == '\\') return false;
    const unsigned char first = name[0];
    // Setting bit 0x20 folds upper case to lower, so 'C' (0x43) is tested as 'c' (0x63).
    if (name.size() >= 2 && name[1] == ':' && ((first | 0x20) >= 'a' && (first | 0x20) <= 'z')) return false;
    size_t start = 0;
    // start may equal the size: after "a/" the last part is empty, which is allowed.
    while (start <= name.size()) {
        const size_t end = name.find_first_of("/\\", start);
        const std::string_view part = name.substr(start, end == std::string_view::npos ? end : end - start);
        if (part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

// Walks down to the directory that holds the last part of the name, one level at a time. For
// "a/b/c.txt" it returns a descriptor of a/b, which the caller must close, and sets *leaf to 4. It
// does not reject "..", so the name must have passed isConfinedRelativeName.
int openParentNoFollow(int directory, std::string_view name, size_t *leaf) {
    // Works on a duplicate, since the loop closes each level as it leaves it and `directory` stays
    // the caller's.
    int current = ::fcntl(directory, F_DUPFD_CLOEXEC, 0);
    if (current < 0) return -1;
    size_t start = 0;
    for (size_t end = name.find('/'); end != std::string_view::npos; end = name.find('/', start)) {
        const std::string_view part = name.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;
        char partName[NAME_MAX + 1];
        int next = -1;
        if (part.size() <= NAME_MAX) {
            part.copy(partName, part.size());
            partName[part.size()] = '\0';
            // Opening part by part makes O_NOFOLLOW apply to every level; on a whole path it would
            // guard only the last part.
            next = ::openat(current, partName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        ::close(current);
        if (next < 0) return -1;
        current = next;
    }
    const std::string_view last = name.substr(start);
    if (last.empty() || last == ".") {
        ::close(current);
        return -1;
    }
    *leaf = start;
    return current;
}

// Missing subdirectories are not created: the open then fails and fd_ is not set.
OutputFile::OutputFile(const char *directory, std::string_view name) {
    if (!isConfinedRelativeName(name)) return;
    const int top = ::open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (top < 0) return;
    size_t leaf = 0;
    const int parent = openParentNoFollow(top, name, &leaf);
    ::close(top);
    if (parent < 0) return;
    const std::string_view leafName = name.substr(leaf);
    char leafText[NAME_MAX + 1];
    if (leafName.size() <= NAME_MAX) {
        leafName.copy(leafText, leafName.size());
        leafText[leafName.size()] = '\0';
        // O_TRUNC empties an existing file at once; a symbolic link in its place makes the open
        // fail.
        fd_ = ::openat(parent, leafText, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    }
    ::close(parent);
}

OutputFile::~OutputFile() {
    if (fd_ >= 0) ::close(fd_);
}

// A write may take only part of the bytes, so the loop goes on from where it stopped. On false,
// some bytes may already be in the file.
bool OutputFile::write(const char *bytes, size_t count) {
    while (count > 0) {
        const ssize_t written = ::write(fd_, bytes, count);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        bytes += written;
        count -= static_cast<size_t>(written);
    }
    return true;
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

// The result is the full length of the text, not what was stored: ten characters into a capacity
// of 8 return 10 and leave seven plus the terminator.
int formatToBufferArgs(char *buffer, size_t capacity, const char *format, va_list args) {
    ScopedCLocale c;
    return std::vsnprintf(buffer, capacity, format, args);
}

double parseDouble(const char *text, char **end) {
    if (cLocale()) return ::strtod_l(text, end, cLocale());
    return std::strtod(text, end);
}

float parseFloat(const char *text, char **end) {
    if (cLocale()) return ::strtof_l(text, end, cLocale());
    return std::strtof(text, end);
}

} // namespace tessera::platform
