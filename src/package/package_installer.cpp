// TesseraInstallUcpPackage: checks a calibration package's method, merges its config.txt into
// the screenset's own (keeping a backup) and copies its data files into the screenset directory.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <minizip/unzip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "frame/tessera.h"
#include "package/package_files.h"
#include "package/toml_reader.h"
#include "package/toml_value.h"

namespace tessera {
namespace {

using toml::Value;

constexpr const char *kConfigName = "config.txt";
constexpr std::size_t kEntryNameBuffer = 1024;
constexpr std::size_t kChunkSize = 8192;

class Archive {
  public:
    explicit Archive(const char *path) : handle_(unzOpen(path)) {}
    Archive(const Archive &) = delete;
    Archive &operator=(const Archive &) = delete;
    ~Archive() {
        if (handle_ != nullptr) unzClose(handle_);
    }
    unzFile get() const { return handle_; }

  private:
    unzFile handle_;
};

// Keeps at most one entry open and closes it on every path.
class OpenEntry {
  public:
    explicit OpenEntry(unzFile archive) : archive_(archive), open_(unzOpenCurrentFile(archive) == UNZ_OK) {}
    OpenEntry(const OpenEntry &) = delete;
    OpenEntry &operator=(const OpenEntry &) = delete;
    ~OpenEntry() {
        if (open_) unzCloseCurrentFile(archive_);
    }
    bool isOpen() const { return open_; }

  private:
    unzFile archive_;
    bool open_;
};

struct EntryInfo {
    unz_file_info info{};
    std::string name;
    bool nameFits = false; // false when the stored name does not fit the 1024-byte buffer
};

bool readEntryInfo(unzFile archive, EntryInfo &entry) {
    char name[kEntryNameBuffer + 1] = {};
    if (unzGetCurrentFileInfo(archive, &entry.info, name, kEntryNameBuffer, nullptr, 0, nullptr, 0) != UNZ_OK)
        return false;
    entry.nameFits = entry.info.size_filename < kEntryNameBuffer;
    // The length is taken from the archive, so a NUL inside a name stays visible to the checks.
    entry.name.assign(name, std::min<std::size_t>(entry.info.size_filename, kEntryNameBuffer));
    return true;
}

bool isConfigEntry(const EntryInfo &entry) { return entry.nameFits && entry.name == kConfigName; }

// The current entry as text up to its first NUL byte. Read errors are not checked: a short
// read leaves the text short. The buffer grows with the bytes actually read, so a forged
// size in the archive cannot make it allocate.
std::string extractEntry(unzFile archive, uLong declaredSize) {
    std::string bytes;
    OpenEntry entry(archive);
    if (entry.isOpen()) {
        char chunk[kChunkSize];
        uLong remaining = declaredSize;
        while (remaining > 0) {
            const unsigned want = static_cast<unsigned>(std::min<uLong>(remaining, sizeof chunk));
            const int got = unzReadCurrentFile(archive, chunk, want);
            if (got <= 0) break;
            bytes.append(chunk, static_cast<std::size_t>(got));
            remaining -= static_cast<uLong>(got);
        }
    }
    const std::size_t nul = bytes.find('\0');
    if (nul != std::string::npos) bytes.resize(nul);
    return bytes;
}

// The stored date and time are read as local time. Only the modification time is set: the
// access time is left as it was, and Linux keeps no creation time that could be set.
void setModificationTime(int fd, const tm_unz &stored) {
    std::tm local{};
    local.tm_year = static_cast<int>(stored.tm_year) - 1900;
    local.tm_mon = static_cast<int>(stored.tm_mon);
    local.tm_mday = static_cast<int>(stored.tm_mday);
    local.tm_hour = static_cast<int>(stored.tm_hour);
    local.tm_min = static_cast<int>(stored.tm_min);
    local.tm_sec = static_cast<int>(stored.tm_sec);
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    if (when == static_cast<std::time_t>(-1)) return;
    const struct timespec times[2] = {{0, UTIME_OMIT}, {when, 0}};
    ::futimens(fd, times);
}

// Copies the current entry into the screenset directory. Every way of not copying it is
// silent: the installation's status does not depend on a single data file.
void extractEntry(unzFile archive, int directory, std::size_t directoryLength, const EntryInfo &entry) {
    if (!entry.nameFits || !isConfinedEntryName(entry.name)) return;
    const std::size_t pathLength = directoryLength + 1 + entry.name.size();
    if (pathLength > kMaxInstallPathLength) return;
    std::string leaf;
    const FileDescriptor parent = openEntryParent(directory, entry.name, leaf);
    if (!parent) return;
    if (isSymbolicLink(parent.get(), leaf) || isSymbolicLink(parent.get(), leaf + ".bak")) return;
    OpenEntry open(archive);
    if (!open.isOpen()) return;
    if (!backupFile(parent.get(), leaf, pathLength)) return;
    FileDescriptor file(
        ::openat(parent.get(), leaf.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return;
    std::vector<char> chunk(kChunkSize);
    while (true) {
        const int got = unzReadCurrentFile(archive, chunk.data(), static_cast<unsigned>(chunk.size()));
        if (got < 0) return; // the partly written file stays, beside its backup
        if (got == 0) break;
        if (::write(file.get(), chunk.data(), static_cast<std::size_t>(got)) != got) return;
    }
    setModificationTime(file.get(), entry.info.tmu_date);
}

bool methodAccepted(const std::string &method, bool webPackage) {
    return method == "Mixed" || method == (webPackage ? "Web" : "Table");
}

// Checks the package's settings and merges them into the screenset's config.txt.
int32_t installSettings(unzFile archive, const EntryInfo &entry, int directory, std::size_t directoryLength,
                        bool webPackage) {
    const toml::ParseResult package = toml::parse(extractEntry(archive, entry.info.uncompressed_size));
    if (!package.valid()) return TesseraErrBadSetting;
    const Value *method = package.value.find("calibrationMethod");
    if (method == nullptr || !method->is<std::string>() || !methodAccepted(method->as<std::string>(), webPackage))
        return TesseraErrBadSetting;

    const std::string configName = kConfigName;
    if (isSymbolicLink(directory, configName) || isSymbolicLink(directory, configName + ".bak"))
        return TesseraErrBadSetting;
    const std::size_t configPathLength = directoryLength + 1 + configName.size();
    if (!backupFile(directory, configName, configPathLength))
        return TesseraErrNoMemory; // status 1: the backup of config.txt could not be written
    std::string current;
    mode_t mode = 0;
    if (configPathLength > kMaxInstallPathLength || !readRegularFile(directory, configName, current, mode))
        return TesseraErrBadSetting;
    toml::ParseResult screenset = toml::parse(current);
    if (!screenset.valid()) return TesseraErrBadSetting;

    for (const auto &[key, incoming] : package.value.as<Value::Table>()) {
        Value *existing = screenset.value.child(key);
        if (existing != nullptr && existing->is<Value::Table>() && incoming.is<Value::Table>()) {
            if (!existing->merge(incoming)) break;
        } else {
            screenset.value.set(key, incoming);
        }
    }

    std::ostringstream text;
    screenset.value.write(text, std::string(), -1);
    text << '\n';
    if (!replaceFile(directory, configName, text.str(), mode)) return TesseraErrWriteFailed;
    return TesseraOk;
}

int32_t installPackage(const char *screensetDir, const char *packagePath, bool webPackage) {
    struct stat status {};
    if (::stat(screensetDir, &status) != 0 || !S_ISDIR(status.st_mode)) return TesseraErrInstallFailed;
    const FileDescriptor directory(::open(screensetDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory) return TesseraErrInstallFailed;
    const std::size_t directoryLength = std::strlen(screensetDir);
    if (std::strlen(packagePath) > kMaxInstallPathLength) return TesseraErrInstallFailed;
    const Archive archive(packagePath);
    if (archive.get() == nullptr) return TesseraErrInstallFailed;

    // Settings pass. Without a current entry there is no information to read, so an archive
    // with no entries fails here.
    EntryInfo entry;
    unzGoToFirstFile(archive.get());
    do {
        if (!readEntryInfo(archive.get(), entry)) return TesseraErrInstallFailed;
        if (isConfigEntry(entry)) {
            const int32_t result = installSettings(archive.get(), entry, directory.get(), directoryLength, webPackage);
            if (result != TesseraOk) return result;
        }
    } while (unzGoToNextFile(archive.get()) == UNZ_OK);

    // Data pass.
    if (unzGoToFirstFile(archive.get()) != UNZ_OK) return TesseraOk;
    do {
        if (!readEntryInfo(archive.get(), entry)) return TesseraErrInstallFailed;
        if (!isConfigEntry(entry)) extractEntry(archive.get(), directory.get(), directoryLength, entry);
    } while (unzGoToNextFile(archive.get()) == UNZ_OK);
    return TesseraOk;
}

} // namespace
} // namespace tessera

// Paths are UTF-8 byte strings used as they are and joined with "/". No exception crosses
// this boundary. The installer writes no trace lines.
extern "C" TESSERA_API int32_t TesseraInstallUcpPackage(const char *screensetDir, const char *packagePath,
                                                        uint8_t webPackage) {
    if (screensetDir == nullptr || packagePath == nullptr) return TesseraErrUnsupported;
    try {
        return tessera::installPackage(screensetDir, packagePath, webPackage != 0);
    } catch (const std::bad_alloc &) {
        return TesseraErrNoMemory;
    } catch (...) {
        return TesseraErrInstallFailed;
    }
}
