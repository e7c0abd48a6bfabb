// File operations of the package installer, confined to the screenset directory: every name is
// opened relative to the directory's handle, one part at a time, never through a symbolic link.
#ifndef TESSERA_PACKAGE_PACKAGE_FILES_H
#define TESSERA_PACKAGE_PACKAGE_FILES_H

#include <sys/types.h>

#include <cstddef>
#include <string>
#include <string_view>

namespace tessera {

// Longest path the installer joins or opens, in bytes.
constexpr std::size_t kMaxInstallPathLength = 1023;

class FileDescriptor {
  public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) : fd_(fd) {}
    FileDescriptor(FileDescriptor &&other) noexcept : fd_(other.release()) {}
    FileDescriptor &operator=(FileDescriptor &&other) noexcept;
    FileDescriptor(const FileDescriptor &) = delete;
    FileDescriptor &operator=(const FileDescriptor &) = delete;
    ~FileDescriptor();

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() {
        const int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now and reports whether the close succeeded (it may report a late write error).
    bool close();

  private:
    int fd_ = -1;
};

// True when an archive entry name, whatever its separators, stays inside the directory it is
// joined to: not empty, no NUL, not absolute, no drive letter, no ".." part between "/" or "\".
bool isConfinedEntryName(std::string_view name);

// Opens the directory that holds `name` (parts separated by "/") below `directory`, walking
// each part without following symbolic links and creating nothing; `leaf` receives the last
// part. Fails for a missing or linked directory part and for a name that ends in a directory.
FileDescriptor openEntryParent(int directory, std::string_view name, std::string &leaf);

bool isSymbolicLink(int directory, const std::string &leaf);

// Copies `leaf` byte for byte to `leaf` + ".bak", replacing an earlier backup. A file that
// cannot be opened for reading needs no backup and succeeds; `pathLength` is the length of
// the file's full path, whose backup name must fit the path limit.
bool backupFile(int directory, const std::string &leaf, std::size_t pathLength);

// Reads a regular file whole; `mode` receives its permission bits.
bool readRegularFile(int directory, const std::string &leaf, std::string &text, mode_t &mode);

// Replaces `leaf` with `text` by writing a temporary file beside it and renaming it over the
// old one, so that an interrupted write never leaves a truncated file.
bool replaceFile(int directory, const std::string &leaf, std::string_view text, mode_t mode);

} // namespace tessera

#endif
