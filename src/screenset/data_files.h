// The screenset's data files: the whole-file reader, the plane bin and text cell parsers, and the
// drop tables with their text dump.
#pragma once

#include <cstddef>
#include <cstdint>

#include "frame/trace.h"
#include "frame/whole_file.h"

namespace tessera {

struct Screenset;
struct ChannelEntry;


// Reads directory + name whole ("Parsing bin file" trace); the buffer ends with one zero byte.
int32_t readScreensetFile(const Screenset &screenset, const char *name, TracedPtr<uint8_t> &buffer, size_t &length);

// Fills the plane part of a channel from a plane bin file; `text[length]` is a zero byte.
int32_t parsePlaneBinFile(ChannelEntry &channel, const char *text, size_t length);

// Fills cellWidth, cellHeight and thresholds from a text cell file; `text[length]` is a zero byte.
int32_t parseCellFile(ChannelEntry &channel, const char *text, size_t length);

// The tone curve a plane bin file without "Curve = " gets.
extern const double kDefaultToneCurve[256];

// Attaches a drop table of kDropTableBytes: shared by every channel without a table of its own when
// all channels are addressed, else the addressed channel's own. The screenset owns it from here on.
void storeDropTable(Screenset &screenset, TracedPtr<uint8_t> table);

// Writes the text dump of a drop table to directory + name + ".txt", also into a subfolder the name
// gives. The dump stays inside the screenset directory: an absolute name, a ".." part, a missing folder
// or a symbolic link on the way or at the dump itself gets the "Failed to open file for output" trace
// line instead, like any dump that cannot be created.
void writeDropTableDump(const char *directory, const char *name, const uint8_t *table);

// Room for one dump line: the row number and up to 256 entries of at most 16 characters.
constexpr size_t kDropTableDumpRowCapacity = 8 + 256 * 16 + 1;
// Formats line `row` of the dump into `out` (kDropTableDumpRowCapacity bytes); returns its length.
size_t formatDropTableRow(const uint8_t *table, int row, char *out);

} // namespace tessera
