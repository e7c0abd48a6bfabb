// Shared pieces of the fuzz targets: start-up, demonstration cipher parameters, multi-file inputs.
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "frame/context.h"
#include "frame/trace.h"

namespace tessera::fuzz {

namespace {

void setText(char *field, size_t capacity, const char *text) { std::snprintf(field, capacity, "%s", text); }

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
    if (libraryContext) return;
    const int32_t started = TesseraStartup(nullptr, files);
    if (started != TesseraOk) {
        std::fprintf(stderr, "library start-up failed with %d\n", started);
        std::abort();
    }
    setDemonstrationCipher(libraryContext->settings);
    if (std::FILE *sink = std::fopen("/dev/null", "w")) {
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
        const size_t nameStart = at + marker.size();
        const size_t nameEnd = input.find('\n', nameStart);
        if (nameEnd == std::string::npos) {
            name = input.substr(nameStart);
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

void propertyFailed(const char *condition, const char *file, int line) {
    std::fprintf(stderr, "%s:%d: property violated: %s\n", file, line, condition);
    std::abort();
}

} // namespace tessera::fuzz
