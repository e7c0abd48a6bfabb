// TesseraInstallUcpPackage on archives built with zip.h: statuses, the method check, the merged
// config.txt, backups, modification times and the entries that are never written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <set>

#include "frame/tessera.h"
#include "package_test_support.h"

namespace tessera::packagetest {
namespace {

namespace fs = std::filesystem;

// Zip archives built by the tests are installed into a temporary screenset directory, and the
// returned status and the files left on disk are compared with what is expected. SetUp writes this
// text to config.txt, so finding it again, there or in config.txt.bak, shows that the old settings
// survived byte for byte. install() writes package.zip and calls the installer in one step; tests
// that must patch the archive or change process limits in between do the two steps themselves.
// Refusals are checked by listing the directory as well as by status, so a stray file fails the
// test too.
const std::string kScreensetConfig = "# screenset settings\n"
                                     "screenType = \"Vitra\"\n"
                                     "gamma = 1.5\n"
                                     "\n"
                                     "[calibration]\n"
                                     "table = \"old.txt\"   # replaced by packages\n"
                                     "keep = 3\n";

// The method goes between the quotes unescaped. The text ends in a line feed and opens no table,
// so callers can append further top-level settings, as in packageConfig("Mixed") + "gamma =
// 2.2\n".
std::string packageConfig(const std::string &method) { return "calibrationMethod = \"" + method + "\"\n"; }

// The screenset is a subdirectory of the temporary root, next to package.zip and the files made
// with outside(). A write that climbs one level out of the screenset therefore still lands where a
// test can see it.
class PackageInstaller : public ::testing::Test {
  protected:
    // GoogleTest runs this before each test, but the loops that remove the screenset also call it
    // by hand to start a row afresh. It must therefore not depend on being the first call;
    // package.zip may already exist beside the directory.
    void SetUp() override {
        fs::create_directory(screenset());
        writeFile(config(), kScreensetConfig);
    }

    std::string screenset() const { return root_.file("screenset"); }
    std::string inScreenset(const std::string &name) const { return screenset() + "/" + name; }
    std::string config() const { return inScreenset("config.txt"); }
    std::string package() const { return root_.file("package.zip"); }
    std::string outside(const std::string &name) const { return root_.file(name); }

    // package.zip is created anew on each call, so one test can install several times without
    // entries of an earlier archive remaining.
    int32_t install(const std::vector<ZipEntry> &entries, bool web = false) {
        writeZip(package(), entries);
        return TesseraInstallUcpPackage(screenset().c_str(), package().c_str(), web ? 1 : 0);
    }

    // Lists one level only: a subdirectory appears under its own name and its contents do not, so
    // files below it need a check of their own.
    std::set<std::string> screensetFiles() const {
        std::set<std::string> names;
        for (const auto &entry : fs::directory_iterator(screenset()))
            names.insert(entry.path().filename().string());
        return names;
    }

    // The state every refused installation must leave: config.txt as it was, nothing added.
    void expectUntouched() const {
        // readIfExists returns an optional, so a deleted config.txt compares unequal here just as
        // changed text does.
        EXPECT_EQ(readIfExists(config()), kScreensetConfig);
        EXPECT_EQ(screensetFiles(), std::set<std::string>{"config.txt"});
    }

    TempDir root_;
};

TEST_F(PackageInstaller, RefusesBadArgumentsAndArchives) {
    // The text begins with PK, as zip records do, but has no archive structure behind it, so
    // looking at the first two letters is not enough to accept it.
    writeFile(outside("not-a-zip.zip"), "PK this is only text\n");
    writeFile(outside("plain-file"), "x");
    writeZip(outside("empty.zip"), {});
    // A package that would install, so that in the directory rows the directory is the only thing
    // at fault.
    writeZip(package(), {{"config.txt", packageConfig("Table")}, {"data.bin", "d"}});
    struct Case {
        const char *name;
        std::string dir;
        std::string path;
        // A std::string cannot stand for a null pointer, as c_str() always returns a valid one.
        // The flags make the call pass nullptr, and the empty string in such a row is unused.
        bool nullDir, nullPath;
        int32_t status;
    };
    const Case cases[] = {
        {"null directory", "", package(), true, false, TesseraErrUnsupported},
        {"null package", screenset(), "", false, true, TesseraErrUnsupported},
        {"missing directory", outside("nowhere"), package(), false, false, TesseraErrInstallFailed},
        {"directory is a file", outside("plain-file"), package(), false, false, TesseraErrInstallFailed},
        {"missing package", screenset(), outside("missing.zip"), false, false, TesseraErrInstallFailed},
        {"not a zip archive", screenset(), outside("not-a-zip.zip"), false, false, TesseraErrInstallFailed},
        {"archive without entries", screenset(), outside("empty.zip"), false, false, TesseraErrInstallFailed},
        {"package path too long", screenset(), std::string(1024, 'p'), false, false, TesseraErrInstallFailed},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(
            TesseraInstallUcpPackage(c.nullDir ? nullptr : c.dir.c_str(), c.nullPath ? nullptr : c.path.c_str(), 0),
            c.status)
            << c.name;
        // The screenset is shared by the rows, so it is checked after each one; damage is then
        // reported next to the row that caused it.
        expectUntouched();
    }
}

TEST_F(PackageInstaller, ChecksTheDeclaredMethodAgainstTheKindOfInstallation) {
    struct Case {
        std::string packageText;
        bool web;
        int32_t status;
    };
    // Table needs a plain installation, Web a web one, and Mixed passes as both. The value is
    // compared with case, so "table" is refused, and it must be a string at top level: the number
    // 3 or the same key under [calibration] does not count. A config.txt without the key, or one
    // that does not parse, gives the same status.
    const Case cases[] = {
        {packageConfig("Table"), false, TesseraOk},
        {packageConfig("Web"), true, TesseraOk},
        {packageConfig("Mixed"), false, TesseraOk},
        {packageConfig("Mixed"), true, TesseraOk},
        {packageConfig("Table"), true, TesseraErrBadSetting},
        {packageConfig("Web"), false, TesseraErrBadSetting},
        {packageConfig("table"), false, TesseraErrBadSetting},
        {"calibrationMethod = 3\n", false, TesseraErrBadSetting},
        {"[calibration]\ncalibrationMethod = \"Table\"\n", false, TesseraErrBadSetting},
        {"gamma = 2.0\n", false, TesseraErrBadSetting},
        {"calibrationMethod = \n", false, TesseraErrBadSetting},
    };
    for (const Case &c : cases) {
        // An accepted row leaves a merged config.txt, a backup and data.bin behind, which would
        // break expectUntouched in a later row.
        fs::remove_all(screenset());
        SetUp();
        EXPECT_EQ(install({{"config.txt", c.packageText}, {"data.bin", "data"}}, c.web), c.status)
            << c.packageText << " web=" << c.web;
        if (c.status != TesseraOk) {
            // The method is judged before anything is written: a refusal leaves neither a backup
            // nor data.bin.
            expectUntouched();
        } else {
            EXPECT_EQ(readIfExists(inScreenset("config.txt.bak")), kScreensetConfig);
            EXPECT_EQ(readIfExists(inScreenset("data.bin")), "data");
        }
    }
}

TEST_F(PackageInstaller, MergesThePackageSettingsAndRewritesConfig) {
    // Covers the three outcomes of a merge: gamma and calibration.table are replaced, dotGain and
    // calibration.added are new, and screenType and calibration.keep exist only in the screenset
    // and must survive. The [calibration] tables are joined key by key, not swapped whole.
    const std::string packageText = "calibrationMethod = \"Table\"\n"
                                    "gamma = 2\n"
                                    "dotGain = 0.25\n"
                                    "[calibration]\n"
                                    "table = \"new.txt\"\n"
                                    "added = true\n";
    ASSERT_EQ(install({{"config.txt", packageText}, {"cal.txt", "0 0\n1 1\n"}}), TesseraOk);
    // The file is written from the merged tree, not edited in place: keys come out sorted, plain
    // values precede the table, and comments are gone. The float 0.25 is printed as 0.250000,
    // while gamma takes the package's integer type and prints as 2.
    EXPECT_EQ(readIfExists(config()), "calibrationMethod = \"Table\"\n"
                                      "dotGain = 0.250000\n"
                                      "gamma = 2\n"
                                      "screenType = \"Vitra\"\n"
                                      "\n"
                                      "[calibration]\n"
                                      "added = true\n"
                                      "keep = 3\n"
                                      "table = \"new.txt\"\n"
                                      "\n");
    EXPECT_EQ(readIfExists(inScreenset("config.txt.bak")), kScreensetConfig);
    EXPECT_EQ(readIfExists(inScreenset("cal.txt")), "0 0\n1 1\n");
    // The exact set of names also shows that no temporary file stays behind.
    EXPECT_EQ(screensetFiles(), (std::set<std::string>{"config.txt", "config.txt.bak", "cal.txt"}));
}

TEST_F(PackageInstaller, RefusesAScreensetConfigThatIsMissingOrInvalid) {
    fs::remove(config());
    // A valid config.txt in the package does not replace a missing one: the installation is
    // refused and data.bin is not copied either.
    EXPECT_EQ(install({{"config.txt", packageConfig("Table")}, {"data.bin", "d"}}), TesseraErrBadSetting);
    EXPECT_TRUE(screensetFiles().empty());

    writeFile(config(), "broken = \n");
    EXPECT_EQ(install({{"config.txt", packageConfig("Table")}, {"data.bin", "d"}}), TesseraErrBadSetting);
    EXPECT_EQ(readIfExists(config()), "broken = \n");
    // Unlike a refused method, this refusal leaves a backup, because the old file is copied before
    // its text is found to be invalid.
    EXPECT_EQ(readIfExists(inScreenset("config.txt.bak")), "broken = \n");
    EXPECT_EQ(screensetFiles(), (std::set<std::string>{"config.txt", "config.txt.bak"}));
}

TEST_F(PackageInstaller, ReportsAConfigBackupThatCannotBeWritten) {
    // A directory that already holds the backup's name makes writing that file impossible. Neither
    // the new settings nor data.bin may follow when the old settings could not be saved.
    fs::create_directory(inScreenset("config.txt.bak"));
    EXPECT_EQ(install({{"config.txt", packageConfig("Table")}, {"data.bin", "d"}}), 1);
    EXPECT_EQ(readIfExists(config()), kScreensetConfig);
    EXPECT_FALSE(fs::exists(inScreenset("data.bin")));
}

// The new config.txt is larger than the old one; a file size limit between the two lets the
// backup through and stops the new text, which must leave config.txt whole.
TEST_F(PackageInstaller, KeepsConfigWholeWhenTheNewTextCannotBeWritten) {
    // The archive is written before the limit is set, since its own headers would exceed it. The
    // extra line alone adds 211 bytes (9 + 200 + 2), so the merged text is sure to be longer than
    // the old one.
    writeZip(package(), {{"config.txt", packageConfig("Table") + "extra = \"" + std::string(200, 'x') + "\"\n"},
                         {"data.bin", "d"}});
    struct sigaction ignore {
    }, previousAction{};
    // By default SIGXFSZ ends the process when a write passes the size limit; ignored, it lets the
    // write fail with an error the installer can report.
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGXFSZ, &ignore, &previousAction);
    rlimit previousLimit{};
    getrlimit(RLIMIT_FSIZE, &previousLimit);
    rlimit limit = previousLimit;
    // The old text is 121 bytes, so a backup of exactly that size still fits and the longer new
    // text does not. Only the soft limit is lowered, which lets the test raise it again without
    // privileges.
    limit.rlim_cur = kScreensetConfig.size();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    const int32_t status = TesseraInstallUcpPackage(screenset().c_str(), package().c_str(), 0);
    // The limit holds for the whole process, so it is lifted before the checks, which may
    // themselves produce output.
    setrlimit(RLIMIT_FSIZE, &previousLimit);
    sigaction(SIGXFSZ, &previousAction, nullptr);

    EXPECT_EQ(status, TesseraErrWriteFailed);
    EXPECT_EQ(readIfExists(config()), kScreensetConfig);
    EXPECT_EQ(readIfExists(inScreenset("config.txt.bak")), kScreensetConfig);
    EXPECT_EQ(screensetFiles(), (std::set<std::string>{"config.txt", "config.txt.bak"}));
}

TEST_F(PackageInstaller, BacksUpReplacedFilesAndASecondInstallationBacksUpTheFirst) {
    writeFile(inScreenset("data.bin"), "original");
    const std::vector<ZipEntry> entries = {{"config.txt", packageConfig("Mixed") + "gamma = 2.2\n"},
                                           {"data.bin", "from package"}};
    ASSERT_EQ(install(entries), TesseraOk);
    // Kept as the reference for the second run: merging the same package into its own result must
    // give the same text again.
    const std::optional<std::string> firstConfig = readIfExists(config());
    EXPECT_EQ(readIfExists(inScreenset("config.txt.bak")), kScreensetConfig);
    EXPECT_EQ(readIfExists(inScreenset("data.bin")), "from package");
    EXPECT_EQ(readIfExists(inScreenset("data.bin.bak")), "original");

    writeFile(inScreenset("data.bin"), "edited after the first installation");
    // The Mixed method lets the same entries be installed as a web package this time.
    ASSERT_EQ(install(entries, true), TesseraOk);
    EXPECT_EQ(readIfExists(config()), firstConfig);
    // There is one backup per file and it is overwritten, so the settings from before the first
    // installation are no longer on disk.
    EXPECT_EQ(readIfExists(inScreenset("config.txt.bak")), firstConfig);
    EXPECT_EQ(readIfExists(inScreenset("data.bin.bak")), "edited after the first installation");
}

TEST_F(PackageInstaller, SetsModificationTimesFromTheArchive) {
    ZipEntry entry{"dated.bin", "payload"};
    // The second is even because zip times have a resolution of two seconds; 7 could not be
    // compared exactly.
    entry.year = 2003, entry.month = 4, entry.day = 5, entry.hour = 6, entry.minute = 7, entry.second = 8;
    ASSERT_EQ(install({entry}), TesseraOk);
    std::tm local{};
    // struct tm counts years from 1900 and months from 0, so April is 3. Zip times carry no zone
    // and are taken as local time, and tm_isdst = -1 leaves the choice of summer time to mktime.
    local.tm_year = 2003 - 1900, local.tm_mon = 3, local.tm_mday = 5;
    local.tm_hour = 6, local.tm_min = 7, local.tm_sec = 8, local.tm_isdst = -1;
    struct stat status {};
    ASSERT_EQ(::stat(inScreenset("dated.bin").c_str(), &status), 0);
    EXPECT_EQ(status.st_mtime, std::mktime(&local));
}

TEST_F(PackageInstaller, InstallsDataFilesWithoutConfigAndLeavesConfigAlone) {
    fs::create_directory(inScreenset("tables"));
    // Without a config.txt there is no declared method to check, so the web flag makes no
    // difference to the result. The tables directory is made beforehand because entries below a
    // missing directory are not written.
    ASSERT_EQ(install({{"a.bin", "A"}, {"tables/b.txt", "B"}}, true), TesseraOk);
    EXPECT_EQ(readIfExists(config()), kScreensetConfig);
    EXPECT_FALSE(fs::exists(inScreenset("config.txt.bak")));
    EXPECT_EQ(readIfExists(inScreenset("a.bin")), "A");
    EXPECT_EQ(readIfExists(inScreenset("tables/b.txt")), "B");
}

TEST_F(PackageInstaller, NeverWritesOutsideTheScreensetDirectory) {
    fs::create_directory(inScreenset("existing"));
    fs::create_directory(outside("elsewhere"));
    const std::string absolute = outside("absolute.txt");
    // Unsuitable entries are skipped one by one while the installation as a whole succeeds, so the
    // two good names among them must still arrive. In existing/../../escape.txt the first .. only
    // cancels existing and the second leaves the screenset; the backslash forms are the same paths
    // in Windows spelling.
    const std::vector<ZipEntry> entries = {
        {"../escape.txt", "x"},    {"existing/../../escape.txt", "x"},
        {"..\\escape.txt", "x"},   {"existing\\..\\..\\escape.txt", "x"},
        {absolute, "x"},           {"C:drive.txt", "x"},
        {"missing/file.txt", "x"}, {"existing/", ""},
        {"nul_name.txt", "x"},     {"existing/ok.txt", "copied"},
        {"plain.txt", "copied"},
    };
    writeZip(package(), entries);
    // Both names are 12 bytes long, which keeps the archive's offsets valid. The explicit length
    // is needed because a std::string made from the literal alone would stop at the NUL and hold
    // just "nul".
    patchBytes(package(), "nul_name.txt", std::string("nul\0name.txt", 12));
    ASSERT_EQ(TesseraInstallUcpPackage(screenset().c_str(), package().c_str(), 0), TesseraOk);

    EXPECT_EQ(readIfExists(inScreenset("existing/ok.txt")), "copied");
    EXPECT_EQ(readIfExists(inScreenset("plain.txt")), "copied");
    EXPECT_EQ(screensetFiles(), (std::set<std::string>{"config.txt", "existing", "plain.txt"}));
    std::set<std::string> rootNames;
    // Files that escaped would land in the root, as escape.txt or absolute.txt, so the root must
    // hold only what the test put there.
    for (const auto &entry : fs::directory_iterator(root_.path()))
        rootNames.insert(entry.path().filename().string());
    EXPECT_EQ(rootNames, (std::set<std::string>{"screenset", "package.zip", "elsewhere"}));
    EXPECT_TRUE(fs::is_empty(outside("elsewhere")));
}

TEST_F(PackageInstaller, NeverWritesThroughSymbolicLinks) {
    writeFile(outside("victim.txt"), "victim");
    writeFile(outside("victim-backup.txt"), "victim backup");
    fs::create_directory(outside("elsewhere"));
    fs::create_symlink(outside("victim.txt"), inScreenset("linked.txt"));
    writeFile(inScreenset("real.txt"), "real");
    // real.txt is an ordinary file, but replacing it requires a backup, and the backup's name is a
    // link. The entry has to be skipped altogether, which is why real.txt keeps its old contents
    // below.
    fs::create_symlink(outside("victim-backup.txt"), inScreenset("real.txt.bak"));
    fs::create_directory_symlink(outside("elsewhere"), inScreenset("linkdir"));

    ASSERT_EQ(install({{"linked.txt", "x"}, {"real.txt", "x"}, {"linkdir/new.txt", "x"}}), TesseraOk);
    EXPECT_EQ(readIfExists(outside("victim.txt")), "victim");
    EXPECT_TRUE(fs::is_symlink(inScreenset("linked.txt")));
    EXPECT_EQ(readIfExists(inScreenset("real.txt")), "real");
    EXPECT_EQ(readIfExists(outside("victim-backup.txt")), "victim backup");
    EXPECT_TRUE(fs::is_empty(outside("elsewhere")));
}

TEST_F(PackageInstaller, RefusesLinkedConfigFiles) {
    // The link target holds valid settings, so the refusal comes from the link and not from the
    // text. It also lets config() be compared with the same constant whether it is the link or the
    // real file.
    writeFile(outside("victim.txt"), kScreensetConfig);
    for (const char *linked : {"config.txt", "config.txt.bak"}) {
        fs::remove_all(screenset());
        SetUp();
        // For config.txt.bak there is nothing to remove yet; fs::remove then returns false and
        // does not throw.
        fs::remove(inScreenset(linked));
        fs::create_symlink(outside("victim.txt"), inScreenset(linked));
        EXPECT_EQ(install({{"config.txt", packageConfig("Table")}, {"data.bin", "d"}}), TesseraErrBadSetting) << linked;
        EXPECT_EQ(readIfExists(outside("victim.txt")), kScreensetConfig) << linked;
        EXPECT_EQ(readIfExists(config()), kScreensetConfig) << linked;
        // When linked is config.txt the two names collapse into one element of the set, so the
        // same line serves both rounds.
        EXPECT_EQ(screensetFiles(), (std::set<std::string>{"config.txt", linked})) << linked;
        EXPECT_TRUE(fs::is_symlink(inScreenset(linked))) << linked;
    }
}

} // namespace
} // namespace tessera::packagetest
