// Fuzz target: drop tables. The input, repeated, fills a 1024 x 1024 table; its first bytes also drive
// a few attachments of such tables to a screenset (shared under all channels or a channel's own, with
// maxChannel changing between them), which a release must undo exactly once each. Rows of the table
// are dumped into a buffer of exactly the documented capacity and read back: the entries run
// from the largest level down, cover columns 0..1023 without gaps, and count each level's bytes.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/context.h"
#include "frame/trace.h"
#include "fuzz_support.h"
#include "screenset/data_files.h"
#include "screenset/screenset.h"

using namespace tessera;

namespace {

int readNumber(const char *&p) {
    int value = 0;
    FUZZ_CHECK(*p >= '0' && *p <= '9');
    while (*p >= '0' && *p <= '9')
        value = value * 10 + (*p++ - '0');
    return value;
}

void expect(const char *&p, char c) {
    FUZZ_CHECK(*p == c);
    ++p;
}

void checkDumpRow(const uint8_t *table, int row, const char *written, size_t length) {
    // Read back from a zero-terminated copy, so that a malformed line cannot lead the reading astray.
    const std::string copy(written, length);
    const char *line = copy.c_str();
    const uint8_t *bytes = table + static_cast<size_t>(row) * 1024;
    int counts[256] = {};
    for (int c = 0; c < 1024; ++c)
        ++counts[bytes[c]];
    FUZZ_CHECK(length >= 1 && line[length - 1] == '\n');
    const char *p = line;
    FUZZ_CHECK(readNumber(p) == row);
    expect(p, ':');
    expect(p, ' ');
    int next = 0;
    int previousLevel = 256;
    while (*p == '(') {
        ++p;
        const int start = readNumber(p);
        expect(p, ',');
        const int last = readNumber(p);
        expect(p, ')');
        expect(p, '=');
        const int level = readNumber(p);
        expect(p, ',');
        FUZZ_CHECK(start == next && last >= start && level < previousLevel);
        FUZZ_CHECK(counts[level] == last - start + 1);
        next = last + 1;
        previousLevel = level;
    }
    FUZZ_CHECK(next == 1024);
    expect(p, '\n');
    FUZZ_CHECK(static_cast<size_t>(p - line) == length);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::startLibraryOnce();
    static const std::unique_ptr<Screenset> screenset = std::make_unique<Screenset>();
    if (size == 0) return 0;
    std::string pattern(reinterpret_cast<const char *>(data), size);
    const std::string table = fuzz::expandRepeat("@@repeat " + std::to_string(kDropTableBytes) + "\n" + pattern);
    const uint8_t *bytes = reinterpret_cast<const uint8_t *>(table.data());

    resetScreenset(*screenset, "/fuzz/", &libraryContext->settings, 1);
    const size_t attachments = size >= 3 ? data[0] % 6 : 0;
    for (size_t i = 0; i < attachments && 2 + 2 * i < size; ++i) {
        const uint8_t channel = data[1 + 2 * i];
        screenset->currentChannel = channel == 255 ? -1 : channel;
        screenset->maxChannel = data[2 + 2 * i] ? data[2 + 2 * i] : 255;
        TracedPtr<uint8_t> copy = makeTraced<uint8_t>(kDropTableBytes);
        FUZZ_CHECK(copy != nullptr);
        std::memcpy(copy.get(), bytes, kDropTableBytes);
        storeDropTable(*screenset, std::move(copy));
    }
    releaseScreenset(*screenset);

    const auto line = std::make_unique<char[]>(kDropTableDumpRowCapacity);
    // Rows the input itself fills, and rows where the row number gains a digit; the others repeat
    // them (a dump of all 1024 rows runs the counting loop a million times per input).
    std::vector<int> rows = {9, 10, 99, 100, 999, 1000, 1023};
    for (int row = 0; row < 1024 && static_cast<size_t>(row) * 1024 < size + 1024; ++row)
        rows.push_back(row);
    for (const int row : rows) {
        const size_t length = formatDropTableRow(bytes, row, line.get());
        FUZZ_CHECK(length <= kDropTableDumpRowCapacity);
        checkDumpRow(bytes, row, line.get(), length);
    }
    return 0;
}
