// Drop tables (1024 x 1024 drop levels, row = calibrated input, column = threshold): shared by every
// channel without a table of its own, or owned by one channel; and their text dump.
#include <charconv>
#include <cstring>
#include <string_view>

#include "frame/platform.h"
#include "frame/trace.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

namespace tessera {

namespace {

constexpr int kDropRows = 1024;
constexpr int kDropColumns = 1024;

// Writes a decimal number (at most 4 digits here) and returns the end.
char *appendInt(char *out, int value) { return std::to_chars(out, out + 8, value).ptr; }

} // namespace

void storeDropTable(Screenset &screenset, TracedPtr<uint8_t> table) {
    if (screenset.currentChannel < 0) {
        uint8_t *previous = screenset.sharedDropTable;
        uint8_t *shared = table.release();
        for (uint64_t c = 0; c < kChannelCount; ++c) {
            uint8_t *&channelTable = screenset.channels[c].threshold.dropTable;
            if (c <= screenset.maxChannel) {
                if (!channelTable || channelTable == previous) channelTable = shared;
            } else if (previous && channelTable == previous) {
                // Reached by an earlier table while maxChannel was higher: the released table must
                // not stay behind, or it would be released a second time with the screenset.
                channelTable = nullptr;
            }
        }
        if (previous) tracedFree(previous);
        screenset.sharedDropTable = shared;
        return;
    }
    uint8_t *&channelTable = screenset.channels[screenset.currentChannel].threshold.dropTable;
    if (channelTable && channelTable != screenset.sharedDropTable) tracedFree(channelTable);
    channelTable = table.release();
}

size_t formatDropTableRow(const uint8_t *table, int row, char *out) {
    const uint8_t *bytes = table + static_cast<size_t>(row) * kDropColumns;
    int counts[256] = {};
    int largest = 0;
    for (int c = 0; c < kDropColumns; ++c) {
        ++counts[bytes[c]];
        if (bytes[c] > largest) largest = bytes[c];
    }
    char *p = out;
    p = appendInt(p, row);
    *p++ = ':';
    *p++ = ' ';
    int start = 0;
    for (int level = largest; level >= 0; --level) {
        const int n = counts[level];
        if (n == 0) continue;
        *p++ = '(';
        p = appendInt(p, start);
        *p++ = ',';
        p = appendInt(p, start + n - 1);
        *p++ = ')';
        *p++ = '=';
        p = appendInt(p, level);
        *p++ = ',';
        start += n;
    }
    *p++ = '\n';
    return static_cast<size_t>(p - out);
}

void writeDropTableDump(const char *directory, const char *name, const uint8_t *table) {
    // The dump's name inside the screenset: the table's name and ".txt". It may lie in a subfolder, but
    // never outside the screenset nor behind a symbolic link (platform::OutputFile).
    char dumpName[kMaxDataFileNameLength + sizeof ".txt"];
    const int length = platform::formatToBuffer(dumpName, sizeof dumpName, "%s.txt", name);
    const bool fits = length > 0 && static_cast<size_t>(length) < sizeof dumpName;
    platform::OutputFile file(directory, fits ? std::string_view(dumpName, static_cast<size_t>(length)) : "");
    bool written = static_cast<bool>(file);
    // Rows are gathered into a block of whole lines before each write.
    char block[4 * kDropTableDumpRowCapacity];
    size_t used = 0;
    for (int r = 0; r < kDropRows && written; ++r) {
        used += formatDropTableRow(table, r, block + used);
        if (r + 1 == kDropRows || sizeof block - used < kDropTableDumpRowCapacity) {
            written = file.write(block, used);
            used = 0;
        }
    }
    if (!file) trace(TraceLoading, "Failed to open file for output: '%s%s.txt'\n", directory, name);
}

} // namespace tessera
