// Shared pieces of the fuzz targets: start-up, demonstration cipher parameters, multi-file inputs.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include <minizip/zip.h>
#include <tiffio.h>

#include "frame/context.h"
#include "frame/trace.h"
#include "screenset/screenset.h"

namespace tessera::fuzz {

namespace {

// Starts the library for a fuzz target and supplies the inputs it works on. An input is cut into
// named files by splitFiles, or put together by joinFiles; setMemoryFiles stores such files in the
// map memoryFiles, with expandRepeat applied, and the four functions behind kMemoryFileAccess
// serve them by path. The map is shared state: it has to be filled before a load and left alone
// while a handle is open. writeArchive puts the same kind of file list into a zip on disk.
void setText(char *field, size_t capacity, const char *text) { std::snprintf(field, capacity, "%s", text); }

std::map<std::string, std::string> memoryFiles;

struct MemoryHandle {
    // Points into the map's own string, so it dangles once setMemoryFiles clears the map.
    const std::string *bytes;
    size_t position;
};

void *openMemory(const char *path) {
    const auto found = memoryFiles.find(path);
    if (found == memoryFiles.end()) return nullptr;
    // Ownership passes to the caller as a plain pointer; closeMemory takes it back and frees it.
    return std::make_unique<MemoryHandle>(MemoryHandle{&found->second, 0}).release();
}

uint64_t readMemory(void *handle, void *buffer, uint64_t count) {
    auto &h = *static_cast<MemoryHandle *>(handle);
    const size_t left = h.bytes->size() - h.position;
    // A read is cut to what is left: with 10 bytes, position 8 and count 5 it copies 2, and the
    // next read gives 0.
    const size_t n = count < left ? static_cast<size_t>(count) : left;
    std::memcpy(buffer, h.bytes->data() + h.position, n);
    h.position += n;
    return n;
}

void closeMemory(void *handle) { std::unique_ptr<MemoryHandle> owned(static_cast<MemoryHandle *>(handle)); }

uint64_t sizeMemory(const char *path) {
    const auto found = memoryFiles.find(path);
    return found == memoryFiles.end() ? 0 : found->second.size();
}

const FileAccess kMemoryFileAccess{openMemory, readMemory, closeMemory, sizeMemory};

} // namespace

void setDemonstrationCipher(LibrarySettings &settings) {
    setText(settings.calibrationKeyWord, sizeof settings.calibrationKeyWord, "Kalibr");
    setText(settings.thresholdKeyWord, sizeof settings.thresholdKeyWord, "Mlt");
    setText(settings.passphraseSuffix, sizeof settings.passphraseSuffix, "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    const uint8_t salt[8] = {0xa1, 0xb2, 0xc3, 0xd4, 0xe5, 0xf6, 0x07, 0x18};
    std::memcpy(settings.cipherSalt, salt, sizeof salt);
    settings.cipherSaltSet = true;
    setText(settings.cipherName, sizeof settings.cipherName, "aes-256-cbc");
    setText(settings.digestName, sizeof settings.digestName, "sha256");
}

void startLibraryOnce(const FileAccess *files) {
    // The files argument counts on the first successful call alone; later calls return here.
    if (libraryContext) return;
    const int32_t started = TesseraStartup(nullptr, files);
    if (started != TesseraOk) {
        std::fprintf(stderr, "library start-up failed with %d\n", started);
        std::abort();
    }
    setDemonstrationCipher(libraryContext->settings);
    // libtiff's default handlers print every complaint about a malformed image.
    TIFFSetErrorHandler(nullptr);
    TIFFSetWarningHandler(nullptr);
    if (std::FILE *sink = std::fopen("/dev/null", "w")) {
        // The sink is stored before the flags are raised. If the null device cannot be opened,
        // both stay as start-up left them.
        libraryContext->logFile.store(sink);
        libraryContext->debugFlags = TraceParse | TraceLoading;
    }
}

std::vector<NamedFile> splitFiles(const uint8_t *data, size_t size, const std::string &firstName) {
    const std::string input(reinterpret_cast<const char *>(data), size);
    const std::string marker(kFileMarker);
    std::vector<NamedFile> files;
    std::string name = firstName;
    size_t start = 0;
    for (;;) {
        const size_t at = input.find(marker, start);
        if (at == std::string::npos) {
            files.push_back({name, input.substr(start)});
            return files;
        }
        files.push_back({name, input.substr(start, at - start)});
        // For "A\n@@file b\nB" the marker is at 1, the name starts at 9 and ends at 10, and the
        // bytes start at 11.
        const size_t nameStart = at + marker.size();
        const size_t nameEnd = input.find('\n', nameStart);
        if (nameEnd == std::string::npos) {
            name = input.substr(nameStart);
            // A marker line without a line feed names a last, empty file: with start at size the
            // next find fails and substr gives an empty string.
            start = size;
        } else {
            name = input.substr(nameStart, nameEnd - nameStart);
            start = nameEnd + 1;
        }
    }
}

std::string joinFiles(const std::vector<NamedFile> &files) {
    std::string out;
    for (size_t i = 0; i < files.size(); ++i) {
        if (i > 0) out += kFileMarker + files[i].name + "\n";
        out += files[i].bytes;
    }
    return out;
}

std::string expandRepeat(const std::string &bytes) {
    static const std::string kRepeat = "@@repeat ";
    if (bytes.rfind(kRepeat, 0) != 0) return bytes;
    size_t pos = kRepeat.size();
    size_t n = 0;
    // Digits stop being read as soon as n exceeds kMaxRepeat, so a long number cannot overflow.
    while (pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9' && n <= kMaxRepeat)
        n = n * 10 + (bytes[pos++] - '0');
    // The header line must be whole and in range; otherwise the bytes are taken literally.
    if (pos >= bytes.size() || bytes[pos] != '\n' || n > kMaxRepeat) return bytes;
    const std::string pattern = bytes.substr(pos + 1);
    if (pattern.empty()) return std::string(n, '\0');
    // Doubling keeps this fast for a one-byte pattern and a large n.
    std::string out = pattern.substr(0, n);
    out.reserve(n);
    // For n 5 and pattern "ab" out grows to "abab" and then "ababa"; head is cut to the missing
    // length, so out ends at n exactly.
    while (out.size() < n) {
        const std::string head = out.substr(0, n - out.size());
        out += head;
    }
    return out;
}

const FileAccess &memoryFileAccess() { return kMemoryFileAccess; }

void setMemoryFiles(const std::string &directory, const std::vector<NamedFile> &files) {
    memoryFiles.clear();
    // A name given twice keeps its first bytes, as a directory holds one file of a name.
    for (const NamedFile &file : files)
        memoryFiles.emplace(directory + file.name, expandRepeat(file.bytes));
}

bool writeArchive(const std::string &path, const std::vector<NamedFile> &entries, bool stored) {
    zipFile zip = zipOpen(path.c_str(), APPEND_STATUS_CREATE);
    if (!zip) return false;
    for (const NamedFile &e : entries) {
        zip_fileinfo info{};
        // A fixed time keeps the archive bytes independent of when it is written. Months count
        // from zero, so 5 is June.
        info.tmz_date = {0, 30, 12, 24, 5, 2023};
        if (zipOpenNewFileInZip(zip, e.name.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, stored ? 0 : Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION) != ZIP_OK) {
            zipClose(zip, nullptr);
            return false;
        }
        zipWriteInFileInZip(zip, e.bytes.data(), static_cast<unsigned>(e.bytes.size()));
        zipCloseFileInZip(zip);
    }
    return zipClose(zip, nullptr) == ZIP_OK;
}

void releaseChannel(ChannelEntry &channel) {
    tracedFree(channel.plane.levelPlaneBlock);
    // Cleared after the free, so the channel keeps no pointer to released memory.
    channel.plane.levelPlaneBlock = nullptr;
    tracedFree(channel.threshold.thresholds);
    channel.threshold.thresholds = nullptr;
    tracedFree(channel.threshold.webTable);
    channel.threshold.webTable = nullptr;
    tracedFree(channel.threshold.dropTable);
    channel.threshold.dropTable = nullptr;
}

void propertyFailed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, condition);
    std::abort();
}

} // namespace tessera::fuzz
