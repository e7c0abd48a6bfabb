// Reading a file whole through the library's file operations.
#include "frame/whole_file.h"

#include <cstdint>
#include <utility>

#include "frame/context.h"
#include "frame/tessera.h"

namespace tessera {

// Asks for the file's size, reads it into a new block and hands that over only after a complete
// read, so on any error `buffer` and `length` keep their old values.
int32_t readWholeFile(const char *path, size_t extraZero, int32_t missingCode, TracedPtr<uint8_t> &buffer,
                      size_t &length) {
    const FileAccess &files = libraryContext->fileAccess;
    const uint64_t size = files.size(path);
    if (size == 0) return missingCode;
    // Keeps the sum in the next allocation from wrapping to a small block.
    if (size > SIZE_MAX - extraZero) return TesseraErrNoMemory;
    TracedPtr<uint8_t> block = makeTraced<uint8_t>(static_cast<size_t>(size) + extraZero);
    if (!block) return TesseraErrNoMemory;
    void *handle = files.open(path);
    if (!handle) return TesseraErrOpenFailed;
    const uint64_t got = files.read(handle, block.get(), size);
    // Closed before the count is checked, so a short read leaves no open handle.
    files.close(handle);
    if (got != size) return TesseraErrReadFailed;
    if (extraZero) block.get()[size] = 0;
    buffer = std::move(block);
    length = static_cast<size_t>(size);
    return TesseraOk;
}

} // namespace tessera
