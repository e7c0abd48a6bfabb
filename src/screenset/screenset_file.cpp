// Reading a screenset's data files whole through the library's file operations.
#include <cstdint>

#include "frame/context.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "frame/whole_file.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

namespace tessera {

int32_t readScreensetFile(const Screenset &screenset, const char *name, TracedPtr<uint8_t> &buffer, size_t &length) {
    char path[kMaxScreensetPathLength + 1];
    if (!screensetFilePath(screenset, name, path)) return TesseraErrBadSetting;
    trace(TraceParse, "Parsing bin file: '%s'\n", path);
    return readWholeFile(path, 1, TesseraErrNoDataFile, buffer, length);
}

} // namespace tessera
