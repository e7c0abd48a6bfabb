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
struct ChannelEntry;
} // namespace tessera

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

// A file's bytes may begin with the line "@@repeat <n>": the file is then the rest of its bytes repeated
// up to n bytes (zeros when nothing follows), so that a small input can stand for a large table. n is
// at most kMaxRepeat.
constexpr size_t kMaxRepeat = 4 << 20;
std::string expandRepeat(const std::string &bytes);

// File operations over files held in memory, for targets that load through the library's FileAccess.
// Paths are the directory given to setMemoryFiles followed by each file's name.
const FileAccess &memoryFileAccess();
void setMemoryFiles(const std::string &directory, const std::vector<NamedFile> &files);

// Writes a zip archive holding the files in order (names up to their first zero byte), deflated or stored.
bool writeArchive(const std::string &path, const std::vector<NamedFile> &entries, bool stored);

// Releases the buffers a parser attached to a channel that belongs to no screenset.
void releaseChannel(ChannelEntry &channel);

[[noreturn]] void propertyFailed(const char *condition, const char *file, int line);

} // namespace tessera::fuzz

// A property every input must keep; a violation aborts, which libFuzzer reports as a crash and the
// corpus replay as a failed test.
#define FUZZ_CHECK(condition)                                                                                          \
    ((condition) ? static_cast<void>(0) : ::tessera::fuzz::propertyFailed(#condition, __FILE__, __LINE__))
