// Reading a screenset's data files whole through the library's file operations.
#include <cstdint>
#include <string>

#include "frame/context.h"
#include "frame/tessera.h"
#include "frame/trace.h"
#include "frame/whole_file.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

namespace tessera {

int32_t readScreensetFile(const Screenset &screenset, const char *name, TracedPtr<uint8_t> &buffer, size_t &length) {
    const std::string path = screenset.directory + name;
    trace(TraceParse, "Parsing bin file: '%s'\n", path.c_str());
    return readWholeFile(path.c_str(), 1, TesseraErrNoDataFile, buffer, length);
}

} // namespace tessera
