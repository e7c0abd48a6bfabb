// Drop tables: shared and per-channel tables released once each, the size rule, and the text dump
// in the screenset directory or its subfolders, never outside it or through a link.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "screenset/data_files.h"
#include "screenset/registry.h"
#include "screenset/screenset.h"
#include "screenset_fixture.h"

namespace tessera::testing {
namespace {

// Every row is the same: columns 0 to 99 hold level 2, 100 to 599 level 1 and 600 to 1023 level 0.
// The table is built on first use and then shared by the tests.
const std::string &threeLevelTable() {
    static const std::string table = dropTable([](int, int c) {
        return static_cast<uint8_t>(c < 100 ? 2 : c < 600 ? 1 : 0);
    });
    return table;
}

// Joins the 1024 formatted rows into the text a dump file should hold. The formatter gets the
// start of the table plus the row number, and the length it returns decides how much of the line
// buffer is taken.
std::string dumpText(const std::string &table) {
    std::string text;
    char line[kDropTableDumpRowCapacity];
    for (int r = 0; r < 1024; ++r) {
        text.append(line, formatDropTableRow(reinterpret_cast<const uint8_t *>(table.data()), r, line));
    }
    return text;
}

TEST(DropTableDump, ListsEachLevelsColumnRunFromTheLargestLevelDown) {
    std::string expected;
    // The counts are 100, 500 and 424 columns. Laid end to end from level 2 down, they give the
    // ranges 0 to 99, 100 to 599 and 600 to 1023.
    for (int r = 0; r < 1024; ++r)
        expected += std::to_string(r) + ": (0,99)=2,(100,599)=1,(600,1023)=0,\n";
    EXPECT_EQ(dumpText(threeLevelTable()), expected);

    // Levels are counted, not located: scattered bytes of one level form one entry.
    const std::string scattered = dropTable([](int r, int c) { return static_cast<uint8_t>(r == 0 && c % 2 ? 7 : 0); });
    const std::string dump = dumpText(scattered);
    // Row 0 holds 7 in its 512 odd columns and 0 in the 512 even ones, yet the dump shows two
    // unbroken ranges of 512.
    EXPECT_EQ(dump.substr(0, dump.find('\n')), "0: (0,511)=7,(512,1023)=0,");
    // The longest line: every level once.
    const std::string all = dropTable([](int, int c) { return static_cast<uint8_t>(c % 256); });
    // With 1024 columns and 256 levels each level fills 4 columns, from (0,3) for level 255 to
    // (1020,1023) for level 0.
    const std::string full = dumpText(all);
    EXPECT_EQ(full.substr(0, 28), "0: (0,3)=255,(4,7)=254,(8,11");
    // The last entry is 14 characters long, so stepping back 14 from the line end lands on its
    // parenthesis. The 16 characters compared also take in the line end and the 1 that opens the
    // next row.
    EXPECT_EQ(full.substr(full.find('\n') - 14, 16), "(1020,1023)=0,\n1");
}

class DropTables : public ScreensetTest {};

TEST_F(DropTables, SharedAndOwnTablesAreEachReleasedOnce) {
    dir_.write("shared.bin", threeLevelTable());
    dir_.write("own.bin", dropTable([](int, int) { return 1; }));
    Screenset *s = nullptr;
    // Marks the end of the trace so far, so that the block checks see this load alone.
    const size_t mark = library_.traceText().size();
    // The second shared table arrives after channel 2 has its own. It replaces the first shared
    // table in the other channels up to maxChannel, while channel 2 keeps own.bin.
    ASSERT_EQ(load("maxChannel = 3\ndropFile = 'shared.bin'\n[2]\ndropFile = 'own.bin'\n"
                   "[all]\ndropFile = 'shared.bin'\n",
                   &s),
              TesseraOk);
    EXPECT_NE(s->sharedDropTable, nullptr);
    EXPECT_EQ(s->channels[0].threshold.dropTable, s->sharedDropTable);
    EXPECT_EQ(s->channels[3].threshold.dropTable, s->sharedDropTable);
    // Channel 4 lies just above maxChannel = 3 and so must not point to the shared table.
    EXPECT_EQ(s->channels[4].threshold.dropTable, nullptr);
    ASSERT_NE(s->channels[2].threshold.dropTable, nullptr);
    EXPECT_NE(s->channels[2].threshold.dropTable, s->sharedDropTable);
    EXPECT_EQ(s->channels[2].threshold.dropTable[0], 1);
    // The screenset is given back before it is unloaded, and the trace is read after both, when
    // the tables must be gone.
    giveBackLocked(s);
    unloadLocked(s);

    const std::string trace = library_.traceText().substr(mark);
    EXPECT_TRUE(unreleasedBlocks(trace).empty());
    // Three tables were read (the first shared one replaced by the second), each released once.
    const auto tables = traceLines(trace, "tsAlloc(1048577)");
    ASSERT_EQ(tables.size(), 3u);
    for (const std::string &line : tables) {
        // The address starts 4 characters after the beginning of "==> ". Exactly one free line has
        // to name it: none would be a leak, two a double release through channels sharing the
        // table.
        EXPECT_EQ(traceLines(trace, "tsFree(" + line.substr(line.find("==> ") + 4) + ")").size(), 1u);
    }
}

// A table shared while maxChannel was higher is forgotten by the channels above the new maxChannel
// when a later shared table replaces it, instead of being released twice.
TEST_F(DropTables, ReplacedSharedTableLeavesNoChannelBehind) {
    dir_.write("a.bin", threeLevelTable());
    Screenset *s = nullptr;
    const size_t mark = library_.traceText().size();
    // The order of the settings is the point: the first dropFile is read before maxChannel is
    // lowered to 3, the second after it.
    ASSERT_EQ(load("dropFile = 'a.bin'\nmaxChannel = 3\ndropFile = 'a.bin'\n", &s), TesseraOk);
    EXPECT_EQ(s->channels[3].threshold.dropTable, s->sharedDropTable);
    // Channel 200 stands for the channels above the new limit. A pointer left here would refer to
    // the first table, which has been replaced.
    EXPECT_EQ(s->channels[200].threshold.dropTable, nullptr);
    giveBackLocked(s);
    unloadLocked(s);
    EXPECT_TRUE(unreleasedBlocks(library_.traceText().substr(mark)).empty());
}

// One byte less and one byte more than 1048576 are both refused as a bad table. A missing file and
// an empty one share another code, as neither has any bytes to read.
TEST_F(DropTables, FilesOfAnyOtherSizeAreRefused) {
    Screenset *s = nullptr;
    dir_.write("short.bin", std::string(1024 * 1024 - 1, '\0'));
    EXPECT_EQ(load("dropFile = 'short.bin'\n", &s), TesseraErrBadThresholdFile);
    dir_.write("long.bin", std::string(1024 * 1024 + 1, '\0'));
    EXPECT_EQ(load("dropFile = 'long.bin'\n", &s), TesseraErrBadThresholdFile);
    EXPECT_EQ(load("dropFile = 'missing.bin'\n", &s), TesseraErrNoDataFile);
    dir_.write("empty.bin", "");
    EXPECT_EQ(load("dropFile = 'empty.bin'\n", &s), TesseraErrNoDataFile);
}

TEST_F(DropTables, DumpIsWrittenBesideTheTableWhenAsked) {
    dir_.write("drop.bin", threeLevelTable());
    Screenset *s = nullptr;
    // Channel 1 loads the same file, so both reads concern one dump, named by adding .txt to the
    // full file name.
    ASSERT_EQ(load("dropFile = 'drop.bin'\noutputDropTable = true\n[1]\ndropFile = 'drop.bin'\n", &s), TesseraOk);
    giveBackLocked(s);
    EXPECT_EQ(readFile(dir_.file("drop.bin.txt")), dumpText(threeLevelTable()));
}

TEST_F(DropTables, DumpGoesIntoSubfoldersButNeverOutsideTheScreensetOrThroughALink) {
    TempDir outside;
    // The outside folder has a valid table of its own, so that names leading there can be read and
    // the dump is the sole thing refused.
    writeFile(outside.file("drop.bin"), threeLevelTable());
    writeFile(outside.file("victim.txt"), "keep");
    dir_.write("up.bin", threeLevelTable());
    dir_.write("sub/drop.bin", threeLevelTable());
    dir_.write("sub/deeper/drop.bin", threeLevelTable());
    dir_.write("abs/drop.bin", threeLevelTable());
    dir_.write("linked.bin", threeLevelTable());
    ASSERT_EQ(::symlink(outside.path().c_str(), dir_.file("elsewhere").c_str()), 0);
    // The link sits where the dump of linked.bin would go; writing through it would overwrite
    // victim.txt.
    ASSERT_EQ(::symlink(outside.file("victim.txt").c_str(), dir_.file("linked.bin.txt").c_str()), 0);
    // Gives the way from the screenset folder to the outside table, which has to climb through a
    // parent part.
    const std::string escape = std::filesystem::relative(outside.file("drop.bin"), dir_.name()).string();

    const struct {
        std::string name;
        bool dumped;
    } cases[] = {
        {"sub/drop.bin", true},
        {"sub/deeper/drop.bin", true},
        {"sub/../up.bin", false},      // a parent part
        {escape, false},               // a parent part that would leave the screenset
        {"/abs/drop.bin", false},      // absolute: read inside the screenset, but no dump
        {"elsewhere/drop.bin", false}, // a linked folder on the way
        {"linked.bin", false},         // a link at the dump itself
    };
    std::string config = "outputDropTable = true\n";
    for (const auto &c : cases)
        config += "dropFile = '" + c.name + "'\n";
    Screenset *s = nullptr;
    // The load succeeds although five of the seven dumps are refused: a refused dump is traced and
    // does not end the load.
    ASSERT_EQ(load(config, &s), TesseraOk);
    giveBackLocked(s);

    const std::string trace = library_.traceText();
    for (const auto &c : cases) {
        const std::string dump = dir_.file(c.name + ".txt");
        // A refusal must appear once and name the full dump path, which ties the trace line to its
        // case.
        const auto refusal = traceLines(trace, "Failed to open file for output: '" + dump + "'");
        if (c.dumped) {
            EXPECT_EQ(readFile(dump), dumpText(threeLevelTable())) << c.name;
            EXPECT_TRUE(refusal.empty()) << c.name;
        } else {
            EXPECT_EQ(refusal.size(), 1u) << c.name;
        }
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("up.bin.txt")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("abs/drop.bin.txt")));
    // Both the escaping name and the linked folder would put their dump at this path, so one check
    // covers the two.
    EXPECT_FALSE(std::filesystem::exists(outside.file("drop.bin.txt")));
    EXPECT_EQ(readFile(outside.file("victim.txt")), "keep");
}

} // namespace
} // namespace tessera::testing
