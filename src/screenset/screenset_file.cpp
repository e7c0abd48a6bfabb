// Reading a screenset's data files whole through the library's file operations.
#include <cstdint>
#include <string>

#include "frame/context.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

namespace tessera {

int32_t readWholeFile(const char *path, size_t extraZero, int32_t missingCode, TracedPtr<uint8_t> &buffer,
                      size_t &length) {
    const FileAccess &files = libraryContext->fileAccess;
    const uint64_t size = files.size(path);
    if (size == 0) return missingCode;
    if (size > SIZE_MAX - extraZero) return TesseraErrNoMemory;
    TracedPtr<uint8_t> block = makeTraced<uint8_t>(static_cast<size_t>(size) + extraZero);
    if (!block) return TesseraErrNoMemory;
    void *handle = files.open(path);
    if (!handle) return TesseraErrOpenFailed;
    const uint64_t got = files.read(handle, block.get(), size);
    files.close(handle);
    if (got != size) return TesseraErrReadFailed;
    if (extraZero) block.get()[size] = 0;
    buffer = std::move(block);
    length = static_cast<size_t>(size);
    return TesseraOk;
}

int32_t readScreensetFile(const Screenset &screenset, const char *name, TracedPtr<uint8_t> &buffer, size_t &length) {
    const std::string path = screenset.directory + name;
    trace(TraceParse, "Parsing bin file: '%s'\n", path.c_str());
    return readWholeFile(path.c_str(), 1, TesseraErrNoDataFile, buffer, length);
}

} // namespace tessera
