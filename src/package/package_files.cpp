// File operations of the package installer. All opens go through openat with O_NOFOLLOW, so a
// symbolic link left in a screenset directory can never redirect a write outside it.
#include "package/package_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "frame/platform.h"

namespace tessera {
namespace {

constexpr std::size_t kChunkSize = 8192;

bool writeAll(int fd, const char *data, std::size_t size) {
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return false;
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

ssize_t readSome(int fd, char *data, std::size_t size) {
    while (true) {
        const ssize_t got = ::read(fd, data, size);
        if (got >= 0 || errno != EINTR) return got;
    }
}

} // namespace

FileDescriptor &FileDescriptor::operator=(FileDescriptor &&other) noexcept {
    if (this != &other) {
        close();
        fd_ = other.release();
    }
    return *this;
}

FileDescriptor::~FileDescriptor() { close(); }

bool FileDescriptor::close() {
    if (fd_ < 0) return true;
    const int result = ::close(fd_);
    fd_ = -1;
    return result == 0;
}

// Both rules are the platform layer's, shared with the drop-table dump of a screenset load.
bool isConfinedEntryName(std::string_view name) { return platform::isConfinedRelativeName(name); }

FileDescriptor openEntryParent(int directory, std::string_view name, std::string &leaf) {
    std::size_t leafStart = 0;
    FileDescriptor parent(platform::openParentNoFollow(directory, name, &leafStart));
    if (parent) leaf = std::string(name.substr(leafStart));
    return parent;
}

bool isSymbolicLink(int directory, const std::string &leaf) {
    struct stat status {};
    return ::fstatat(directory, leaf.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(status.st_mode);
}

bool backupFile(int directory, const std::string &leaf, std::size_t pathLength) {
    if (pathLength > kMaxInstallPathLength) return true; // a path that cannot be opened names no file to back up
    FileDescriptor source(::openat(directory, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!source) return true;
    struct stat status {};
    if (::fstat(source.get(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
    if (pathLength + 4 > kMaxInstallPathLength) return false;
    const std::string backupName = leaf + ".bak";
    FileDescriptor backup(
        ::openat(directory, backupName.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!backup) return false;
    // A backup cut short would let the original be replaced with no full copy left: fail.
    char chunk[kChunkSize];
    while (true) {
        const ssize_t got = readSome(source.get(), chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) break;
        if (!writeAll(backup.get(), chunk, static_cast<std::size_t>(got))) return false;
    }
    return backup.close();
}

bool readRegularFile(int directory, const std::string &leaf, std::string &text, mode_t &mode) {
    FileDescriptor file(::openat(directory, leaf.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!file) return false;
    struct stat status {};
    if (::fstat(file.get(), &status) != 0 || !S_ISREG(status.st_mode)) return false;
    mode = status.st_mode & 07777;
    text.clear();
    char chunk[kChunkSize];
    while (true) {
        const ssize_t got = readSome(file.get(), chunk, sizeof chunk);
        if (got < 0) return false;
        if (got == 0) return true;
        text.append(chunk, static_cast<std::size_t>(got));
    }
}

bool replaceFile(int directory, const std::string &leaf, std::string_view text, mode_t mode) {
    // O_EXCL refuses an existing name (and a link placed there), so a stale or planted
    // temporary file is passed over for the next name.
    std::string temporaryName;
    FileDescriptor temporary;
    for (int attempt = 0; attempt < 100 && !temporary; ++attempt) {
        temporaryName = "." + leaf + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        temporary = FileDescriptor(
            ::openat(directory, temporaryName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!temporary && errno != EEXIST) return false;
    }
    if (!temporary) return false;
    const bool written = ::fchmod(temporary.get(), mode) == 0 && writeAll(temporary.get(), text.data(), text.size()) &&
                         ::fsync(temporary.get()) == 0;
    if (!temporary.close() || !written || ::renameat(directory, temporaryName.c_str(), directory, leaf.c_str()) != 0) {
        ::unlinkat(directory, temporaryName.c_str(), 0);
        return false;
    }
    return true;
}

} // namespace tessera
