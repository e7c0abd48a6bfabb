// The screenset registry: slot choice, hits by name, hold counts, least-recently-released eviction,
// failed loads, and file reads per load; and loaded screensets reached through the exported requests.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "frame/context.h"
#include "screenset/screenset.h"
#include "screenset_fixture.h"

namespace tessera::testing {
namespace {

// Drives the registry from two sides: directly through acquireLocked, giveBackLocked and
// unloadLocked, and through the exported requests, which take a directory name. Tests write
// config.txt and data files into a ScreensetDir, acquire it by name, then judge the outcome from
// the record's fields, the trace text and the file-open counts. A successful acquire adds a hold,
// and a screenset given back stays loaded for later hits until it is evicted or unloaded. Tests
// that look for unreleased memory therefore give back first, unload next and read the trace last.
// Those based on ScreensetTest start with the open counts reset.
constexpr const char *kQuantize = "screenType = 'Quantize'\nmaxDrops = 3\n";

// Slot index by pointer difference, so the pointer must lie within the context's screensets array.
int64_t slotOf(const Screenset *s) { return s - libraryContext->screensets; }

// The filter text ends in a slash, so it picks up both "Loading screenset /..." and "Unloading
// screenset /..." for directories given by absolute path.
std::vector<std::string> registryLines(const std::string &trace) { return traceLines(trace, "screenset /"); }

class Registry : public ScreensetTest {
  protected:
    // Three slots, numbered 0 to 2, which is why the first load is expected in slot 2 and the next
    // new name in slot 1.
    Registry() : ScreensetTest(std::string(kPlainFiles) + "maxScreensets = 3\n") {}
};

// The hit is proved by the same pointer coming back with a hold count of 2. While held, the record
// keeps a useStamp of 0; the stamps compared at the end come from the releases.
TEST_F(Registry, FirstLoadTakesTheHighestSlotAndBothSpellingsOfTheNameHit) {
    Screenset *a = nullptr;
    Screenset *b = nullptr;
    dir_.config(kQuantize);
    ASSERT_EQ(acquireLocked(dir_.name(), &a), TesseraOk);
    EXPECT_EQ(slotOf(a), 2);
    EXPECT_EQ(a->directory, dir_.name());
    // The directory name ends in a slash; dropping that last character gives the second spelling,
    // which must still find the same record.
    const std::string bare = dir_.name().substr(0, dir_.name().size() - 1);
    ASSERT_EQ(acquireLocked(bare, &b), TesseraOk);
    EXPECT_EQ(b, a);
    EXPECT_EQ(a->refCount, 2u);
    EXPECT_EQ(a->useStamp, 0);

    // The same directory under another spelling is another screenset.
    const std::string dotted = bare.substr(0, bare.rfind('/')) + "/." + bare.substr(bare.rfind('/'));
    // Names are matched as text and not resolved as paths: "/x/./y" leads to the same directory as
    // "/x/y" yet loads a second record. The slash missing from the request shows up in the trace.
    ASSERT_EQ(acquireLocked(dotted, &b), TesseraOk);
    EXPECT_EQ(slotOf(b), 1);
    EXPECT_EQ(registryLines(library_.traceText()),
              (std::vector<std::string>{"Loading screenset " + dir_.name(), "Loading screenset " + dotted + "/"}));
    // One release for each acquire: a was acquired twice. Its count reaches 0 before b's does, so
    // b must end with the later stamp.
    giveBackLocked(a);
    giveBackLocked(a);
    giveBackLocked(b);
    EXPECT_EQ(a->refCount, 0u);
    EXPECT_GT(b->useStamp, a->useStamp);
}

// With two slots, the third directory forces out a, the first one released. Asking for a again
// then forces out b, since c was released after it.
TEST(RegistryEviction, EvictsTheScreensetReleasedLongestAgo) {
    StartedLibrary library(std::string(kTraceToFile) + "maxScreensets = 2\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    ScreensetDir a, b, c;
    for (const ScreensetDir *d : {&a, &b, &c})
        d->config(kQuantize);
    Screenset *s = nullptr;
    for (const ScreensetDir *d : {&a, &b, &c, &a}) {
        ASSERT_EQ(acquireLocked(d->name(), &s), TesseraOk);
        // Releasing inside the loop leaves both slots without holds, so the next new name can
        // evict one of them.
        giveBackLocked(s);
    }
    // Four loads have taken place, and a's second load gets id 4 instead of its earlier one.
    EXPECT_EQ(s->id, 4u); // a reload never reuses an id
    EXPECT_EQ(registryLines(library.traceText()),
              (std::vector<std::string>{"Loading screenset " + a.name(), "Loading screenset " + b.name(),
                                        "Unloading screenset " + a.name(), "Loading screenset " + c.name(),
                                        "Unloading screenset " + b.name(), "Loading screenset " + a.name()}));
}

// The refused request must leave the held record untouched, both its directory and its count of 1.
// Once that hold is given back, the same request succeeds in the single slot.
TEST(RegistryEviction, HeldScreensetsAreNeverEvicted) {
    StartedLibrary library("maxScreensets = 1\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    ScreensetDir a, b;
    a.config(kQuantize);
    b.config(kQuantize);
    Screenset *held = nullptr;
    Screenset *other = nullptr;
    ASSERT_EQ(acquireLocked(a.name(), &held), TesseraOk);
    EXPECT_EQ(acquireLocked(b.name(), &other), TesseraErrCacheFull);
    EXPECT_EQ(held->directory, a.name());
    EXPECT_EQ(held->refCount, 1u);
    giveBackLocked(held);
    ASSERT_EQ(acquireLocked(b.name(), &other), TesseraOk);
    giveBackLocked(other);
}

// Zero slots is an accepted setting: start-up succeeds and the refusal comes with the first
// acquire, under the same code as a registry full of held screensets.
TEST(RegistryEviction, NoSlotsMeansNoScreensets) {
    StartedLibrary library("maxScreensets = 0\n");
    ASSERT_EQ(library.startResult(), TesseraOk);
    ScreensetDir a;
    a.config(kQuantize);
    Screenset *s = nullptr;
    EXPECT_EQ(acquireLocked(a.name(), &s), TesseraErrCacheFull);
}

TEST_F(Registry, FailedLoadFreesItsSlotAndALaterRequestLoadsAfresh) {
    dir_.write("drop.bin", dropTable([](int, int) { return 1; }));
    const size_t mark = library_.traceText().size();
    Screenset *s = nullptr;
    // The unknown key stands last, so dropFile and screenType have already been handled when the
    // load fails, and whatever they allocated has to be released.
    EXPECT_EQ(load("dropFile = 'drop.bin'\n[0]\nscreenType = 'Quantize'\nmisspelt = 1\n", &s), TesseraErrUnknownKey);
    EXPECT_TRUE(unreleasedBlocks(traceSince(mark)).empty());
    // The directory, stamp and hold count are checked one by one because snapshot leaves them out;
    // it covers the fields that keys write.
    const auto fresh = std::make_unique<Screenset>();
    for (int i = 0; i < libraryContext->maxScreensets; ++i) {
        const Screenset &slot = libraryContext->screensets[i];
        EXPECT_STREQ(slot.directory, "");
        EXPECT_EQ(slot.useStamp, -1);
        EXPECT_EQ(slot.refCount, 0u);
        EXPECT_EQ(snapshot(slot), snapshot(*fresh));
    }
    // With config.txt gone, a leftover entry from the failed load would show as a hit. The
    // missing-file code proves that the request went back to the disk.
    std::remove(dir_.file("config.txt").c_str());
    EXPECT_EQ(acquireLocked(dir_.name(), &s), TesseraErrNoSettingsFile);

    ASSERT_EQ(load("dropFile = 'drop.bin'\n[0]\nscreenType = 'Quantize'\n", &s), TesseraOk);
    EXPECT_EQ(s->channels[0].screenType, ScreenTypeQuantize);
    EXPECT_EQ(slotOf(s), 2);
    giveBackLocked(s);
}

// One screenset that uses six files, with both calibration kinds, which is why the method is
// 'Mixed'. In channel 0 maxDrops precedes binfile, because a plane file is checked against the
// drop count when it is parsed.
TEST_F(Registry, LoadingReadsEachFileOnceAndAHitReadsNone) {
    PlaneBinShape plane;
    dir_.write("varian.bin", planeBinFile(plane));
    dir_.write("cell.txt", cellFile(2, 2, 4, {0, 1, 2, 3}, 2));
    dir_.write("drop.bin", dropTable([](int, int) { return 0; }));
    dir_.write("lin.txt", textTable(std::vector<float>(256, 0.5f)));
    dir_.write("web.bin", rawWebTable({std::vector<float>(256, 0.25f)}));
    const size_t mark = library_.traceText().size();
    Screenset *s = nullptr;
    ASSERT_EQ(load("maxChannel = 2\ncalibrationMethod = 'Mixed'\ndropFile = 'drop.bin'\n"
                   "[0]\nscreenType = 'Varian'\nmaxDrops = 1\nbinfile = 'varian.bin'\n"
                   "[1]\nscreenType = 'Vitra'\nmaxDrops = 1\ndropLevels = [0.0, 0.5, 0.5, 1.0]\n"
                   "binfile = 'cell.txt'\nlinData = 'lin.txt'\n"
                   "[2]\nscreenType = 'Corla'\nmaxDrops = 0\ndropLevels = [0.0, 1.0]\nwebData = 'web.bin'\n",
                   &s),
              TesseraOk);
    for (const char *file : {"config.txt", "varian.bin", "cell.txt", "drop.bin", "lin.txt", "web.bin"}) {
        EXPECT_EQ(openCount(dir_.file(file)), 1) << file;
    }
    // The sum over all files catches an open of some file that the list above does not name.
    EXPECT_EQ(totalOpenCount(), 6);
    EXPECT_EQ(s->channels[1].threshold.calibrationKind, CalibrationKindTable);
    EXPECT_EQ(s->channels[2].threshold.webTable[0], 256);
    giveBackLocked(s);

    Screenset *again = nullptr;
    ASSERT_EQ(acquireLocked(dir_.name(), &again), TesseraOk);
    EXPECT_EQ(again, s);
    EXPECT_EQ(totalOpenCount(), 6);
    giveBackLocked(again);

    // Giving back leaves the screenset loaded, so its blocks are released here, and the trace can
    // be checked for leftovers only afterwards.
    unloadLocked(s);
    EXPECT_TRUE(unreleasedBlocks(traceSince(mark)).empty());
}

TEST_F(Registry, RequestsReachTheLoadedChannels) {
    PlaneBinShape plane;
    // Input value 200 gives 0, 1, 0, 1 along the plane and other values give 0, so the pixels
    // below show that the right plane was read, position by position.
    plane.level = [](int k, int i) { return static_cast<uint8_t>(k == 200 ? i % 2 : 0); };
    dir_.write("varian.bin", planeBinFile(plane));
    dir_.config("maxChannel = 1\n[0]\nscreenType = 'Varian'\nmaxDrops = 1\nbinfile = 'varian.bin'\n"
                "[1]\nscreenType = 'Quantize'\nmaxDrops = 3\n");
    ScreenInfo info{};
    ASSERT_EQ(TesseraQueryScreen(dir_.name().c_str(), 1, &info), TesseraOk);
    EXPECT_EQ(info.screenType, ScreenTypeQuantize);
    EXPECT_EQ(info.maxDrops, 3u);
    // maxChannel is 1, which makes channel 2 the first one refused.
    EXPECT_EQ(TesseraQueryScreen(dir_.name().c_str(), 2, &info), TesseraErrBadChannel);

    uint8_t pixels[4] = {200, 200, 200, 200};
    RasterDescriptor raster{sizeof(RasterDescriptor), 4, 1, 4, 8, pixels};
    ScreenOptions options{};
    options.size = sizeof options;
    ASSERT_EQ(TesseraScreen(dir_.name().c_str(), &raster, &options), TesseraOk);
    EXPECT_EQ(pixels[0], 0);
    EXPECT_EQ(pixels[1], 1);
    EXPECT_EQ(pixels[2], 0);
    EXPECT_EQ(pixels[3], 1);
    // Two queries and one screening call share a single load.
    EXPECT_EQ(openCount(dir_.file("config.txt")), 1);
}

// Eight threads make up to 20 calls each, and the first ones compete to load the same directory.
// One open of config.txt and one registry line show that the others waited for that load or hit
// it.
TEST_F(Registry, ConcurrentRequestsLoadAScreensetOnce) {
    dir_.config(kQuantize);
    std::vector<std::thread> threads;
    // The start value of -1 lets the loop begin; a positive code ends that thread's loop and is
    // kept for the check after the join. Each thread writes its own element.
    std::vector<int32_t> results(8, -1);
    for (size_t t = 0; t < results.size(); ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 20 && results[t] <= 0; ++i) {
                // Filled afresh for each call, because screening overwrites the pixels in place.
                uint8_t pixels[8] = {0, 64, 128, 255, 0, 64, 128, 255};
                RasterDescriptor raster{sizeof(RasterDescriptor), 8, 1, 8, 8, pixels};
                ScreenOptions options{};
                options.size = sizeof options;
                results[t] = TesseraScreen(dir_.name().c_str(), &raster, &options);
                // Input 255 must quantize to 3, the maxDrops of the config; 100 marks any other
                // output.
                if (pixels[3] != 3) results[t] = 100;
            }
        });
    }
    for (std::thread &t : threads)
        t.join();
    for (int32_t r : results)
        EXPECT_EQ(r, TesseraOk);
    EXPECT_EQ(openCount(dir_.file("config.txt")), 1);
    EXPECT_EQ(registryLines(library_.traceText()).size(), 1u);
}

TEST_F(Registry, TheLongestNameJoinsTheLongestFileNameAndALongerFileNameIsRefused) {
    // The screenset directory named with "/." steps to the longest name a request accepts.
    std::string name = dir_.name().substr(0, dir_.name().size() - 1);
    // Each "/." adds two characters without leaving the directory. If one character is still
    // missing afterwards, the closing slash below supplies it, so the exact limit is reached
    // whether the gap is odd or even.
    while (name.size() + 2 <= kMaxScreensetNameLength)
        name += "/.";
    if (name.size() < kMaxScreensetNameLength) name += "/";
    ASSERT_EQ(name.size(), kMaxScreensetNameLength);
    const std::string longest(kMaxDataFileNameLength, 'd');
    dir_.write(longest, dropTable([](int, int) { return 1; }));
    const struct {
        std::string config;
        int32_t code;
    } cases[] = {
        {"dropFile = '" + longest + "'\n" + kQuantize, TesseraOk},
        {"dropFile = '" + longest + "d'\n" + kQuantize, TesseraErrBadSetting},
        {"calibrationMethod = 'Table'\n[0]\nlinData = '" + longest + "d'\n" + kQuantize, TesseraErrBadSetting},
    };
    // The first case fills both limits at once. The other two go one character over with the file
    // name, through dropFile and through linData, which needs the 'Table' method to be honoured.
    for (const auto &c : cases) {
        dir_.config(c.config);
        const size_t mark = library_.traceText().size();
        Screenset *s = nullptr;
        ASSERT_EQ(acquireLocked(name, &s), c.code) << c.config.substr(0, 30);
        if (c.code != TesseraOk) continue;
        // The padded name can end in "." or in "/", while the traced path has exactly one slash
        // before the file name.
        const std::string directory = name.back() == '/' ? name : name + "/";
        EXPECT_EQ(traceLines(traceSince(mark), "Parsing bin file: '" + directory + longest + "'").size(), 1u);
        giveBackLocked(s);
        // Without the unload, a later acquire of this name would hit the loaded record and not
        // read the config written for its case.
        unloadLocked(s);
    }
}

} // namespace
} // namespace tessera::testing
