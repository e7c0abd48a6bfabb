// Shared pieces of the fuzz targets and their corpus tool: the started library, the demonstration cipher
// parameters, inputs that carry several named files, and property checks that abort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frame/tessera.h"

namespace tessera {
struct LibrarySettings;
}

namespace tessera::fuzz {

// Starts the library once per process (defaults, no settings file) with the given file operations (null:
// the built-in ones), sets the demonstration cipher parameters and sends parse and loading trace lines to
// a null device, so that their formatting runs on every input without flooding the output.
void startLibraryOnce(const FileAccess *files = nullptr);

// Cipher parameters that protect nothing; the corpus tool encrypts its seeds with them.
void setDemonstrationCipher(LibrarySettings &settings);

// Several named files in one input: the first file's bytes, then for every further file a line
// "@@file <name>" (a line feed before and after it) and its bytes. Splitting is byte-exact.
struct NamedFile {
    std::string name;
    std::string bytes;
};
constexpr const char *kFileMarker = "\n@@file ";
std::vector<NamedFile> splitFiles(const uint8_t *data, size_t size, const std::string &firstName);
std::string joinFiles(const std::vector<NamedFile> &files);

[[noreturn]] void propertyFailed(const char *condition, const char *file, int line);

} // namespace tessera::fuzz

// A property every input must keep; a violation aborts, which libFuzzer reports as a crash and the
// corpus replay as a failed test.
#define FUZZ_CHECK(condition)                                                                                          \
    ((condition) ? static_cast<void>(0) : ::tessera::fuzz::propertyFailed(#condition, __FILE__, __LINE__))
