// Reading a file whole through the library's file operations: the one way settings and data files
// enter the library (every parser then works on the buffer).
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/trace.h"

namespace tessera {

// Reads `path` into an owned traced buffer of `length` bytes followed by `extraZero` zero bytes (0 or 1).
// `missingCode` for a missing or empty file, 1 when the buffer cannot be had, 4 when the file cannot be
// opened, 5 when `read` delivers another count than `size` reported.
int32_t readWholeFile(const char *path, size_t extraZero, int32_t missingCode, TracedPtr<uint8_t> &buffer,
                      size_t &length);

} // namespace tessera
