// tessera qa and tessera install: the library's QA runner driven line by line, so that a failed line is
// reported with its number, what it expected and what came; and the calibration package installer,
// with what it installed and backed up, or what is wrong, in words.
#include <minizip/unzip.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>

#include "cli_common.h"
#include "commands.h"
#include "result_names.h"
#include "tessera.h"

namespace tessera::cli {
namespace {

// Implements two subcommands, one running a QA script and one installing a calibration package.
// Each registration function ties command-line options to an options struct and sets a callback
// that passes it to runQa or runInstall. runQa feeds the script to the library line by line,
// carries settings over in one context and works out why a line failed from what the library left
// there. runInstall reads the package first, then compares the folder's state before and after the
// library call to tell what was installed. Failures leave both as exceptions.
struct QaOptions {
    std::string script;
};

struct InstallOptions {
    std::string screenset;
    std::string package;
    bool web = false;
};

// A script line as the runner reads it: line ends dropped, leading blanks skipped.
std::string cleanedLine(const std::string &line) {
    std::string text;
    for (char c : line)
        if (c != '\r' && c != '\n') text.push_back(c);
    // A line of nothing but blanks becomes empty, which runQa skips like a comment.
    const size_t start = text.find_first_not_of(" \t");
    return start == std::string::npos ? std::string() : text.substr(start);
}

long leadingInteger(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    // Stops at the first character that is no digit, so "12 ms" gives 12; text without a leading
    // number gives 0.
    return std::strtol(text.c_str() + i, nullptr, 10);
}

// A setting line: the first of the runner's three words found in the line decides.
void applySetting(const std::string &line, QaContext &context, int &verbose) {
    // The caller has made sure that there is a '='. For "verbose = 2" the value is " 2" and then
    // "2"; a value of spaces only is erased whole, because find_first_not_of returns npos.
    std::string value = line.substr(line.find('=') + 1);
    value.erase(0, value.find_first_not_of(' '));
    if (line.find("verbose") != std::string::npos) {
        verbose = static_cast<int>(leadingInteger(value));
    } else if (line.find("timingRepeat") != std::string::npos) {
        context.timingRepeat = static_cast<int32_t>(leadingInteger(value));
    } else if (line.find("startup") != std::string::npos) {
        // The field has a fixed size: snprintf cuts a longer path and still terminates it.
        std::snprintf(context.startupFile, sizeof context.startupFile, "%s", value.c_str());
    }
}

// Empty fields are kept so that positions stay right: "a,,b" gives "a", "" and "b". There is at
// least one field, even for an empty line, so the first may be read without a check.
std::vector<std::string> fieldsOf(const std::string &line) {
    std::vector<std::string> fields;
    size_t from = 0;
    for (;;) {
        const size_t comma = line.find(',', from);
        fields.push_back(line.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
        if (comma == std::string::npos) return fields;
        from = comma + 1;
    }
}

// Why the runner refused to run a line, from the line itself.
std::string refusal(const std::string &line) {
    // The checks go from the line's basic form to its details, and the first that applies gives
    // the reason. Relative folders are tested from the script's folder, which runQa has entered by
    // then.
    const std::vector<std::string> fields = fieldsOf(line);
    if (fields.size() < 2 || fields[0].empty() || fields[1].empty())
        return "the line needs an expected outcome and a screenset folder";
    if (!isDirectory(fields[1])) return "the screenset folder '" + fields[1] + "' does not exist";
    if (fields.size() > 4 && leadingInteger(fields[4]) >= 6) return "pattern " + fields[4] + " is not one of 0 to 5";
    const std::string &expected = fields[0];
    if (expected.find('*') != std::string::npos && expected.find("0x") == std::string::npos &&
        expected.find(':') == std::string::npos) {
        // In a timing line the part after the star is itself a screenset folder, as in "2*other".
        const std::string other = expected.substr(expected.find('*') + 1);
        if (!isDirectory(other)) return "the screenset folder '" + other + "' does not exist";
    }
    return "the expected outcome is no checksum (0x...), error (CODE:Function) or timing (LIMIT*SCREENSET)";
}

std::string outcomeOf(const QaContext &context, bool timing) {
    // The error text comes first: when there is one, neither checksum nor time describes the
    // result.
    if (context.errorText[0] != '\0') return "error " + std::string(context.errorText);
    if (timing) return "a run under a millisecond, too short to time";
    return "checksum " + hex32(context.checksum);
}

void runQa(const QaOptions &o) {
    std::ifstream in(o.script, std::ios::binary);
    // Opened and read in full before the change of folder below, since the script's path may be
    // relative to the folder the command was started in.
    if (!in) throw CliError("cannot open '" + o.script + "': " + std::strerror(errno));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        // The runner reads at most 4095 characters at a time.
        do {
            // The do loop runs once even for an empty line, which keeps its place in the list so
            // that the numbers of later lines stay right.
            lines.push_back(line.substr(0, 4095));
            line.erase(0, std::min<size_t>(line.size(), 4095));
        } while (!line.empty());
    }
    // Relative screenset and start-up paths are the script's own: they are found from its folder.
    const std::filesystem::path folder = std::filesystem::path(o.script).parent_path();
    if (!folder.empty() && chdir(folder.c_str()) != 0)
        throw CliError("cannot enter the script's folder '" + folder.string() + "': " + std::strerror(errno));

    const auto start = std::chrono::steady_clock::now();
    QaContext context;
    // Clears the whole context once. Settings made by script lines then stay in force for the
    // tests that follow; only the result fields are reset before each test.
    std::memset(&context, 0, sizeof context);
    int verbose = 0;
    int passed = 0, failed = 0;
    for (size_t n = 0; n < lines.size(); ++n) {
        const std::string text = cleanedLine(lines[n]);
        if (text.empty() || text[0] == '#') continue;
        if (text.find('=') != std::string::npos) {
            applySetting(text, context, verbose);
            continue;
        }
        // The results are reported here, with their line numbers, not by the runner.
        context.verbose = 0;
        context.errorText[0] = '\0';
        context.checksum = 0;
        // A negative time marks a test that has not run. If it is still there after the call and
        // there is no error text, the line was refused rather than failed.
        context.elapsed = -1.0;
        // Pushes out what has been reported so far before the library takes over, so that it is
        // not held back whatever the call does.
        std::fflush(stdout);
        const bool ok = tsQASingleTest(text.c_str(), &context) != 0;
        const std::string expected = text.substr(0, text.find(','));
        // The star alone does not make a timing test: an expected checksum or CODE:Function error
        // takes precedence over it.
        const bool timing = expected.find("0x") == std::string::npos && expected.find(':') == std::string::npos &&
                            expected.find('*') != std::string::npos;
        if (ok) {
            ++passed;
            if (verbose >= 2)
                std::printf("%s:%zu: passed: %s\n", o.script.c_str(), n + 1,
                            timing ? "timing" : outcomeOf(context, false).c_str());
            continue;
        }
        ++failed;
        const bool ran = context.elapsed >= 0.0 || context.errorText[0] != '\0';
        if (!ran)
            std::printf("%s:%zu: not run: %s\n", o.script.c_str(), n + 1, refusal(text).c_str());
        else
            std::printf("%s:%zu: expected %s, got %s\n", o.script.c_str(), n + 1, expected.c_str(),
                        outcomeOf(context, timing).c_str());
    }
    // A start-up that failed part-way leaves the library started.
    TesseraShutdown();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s: %d passed, %d failed in %s s\n", o.script.c_str(), passed, failed,
                formatFixed(seconds, 1).c_str());
    // Thrown after the summary is printed, so the counts appear and the command still ends as
    // failed.
    if (failed > 0)
        throw CliError("'" + o.script + "': " + std::to_string(failed) + " of " + std::to_string(passed + failed) +
                       " tests failed");
}

// What the package holds, read before it is installed: its entries, and the calibration method its
// config.txt declares.
struct PackageContents {
    bool zip = false;
    std::vector<std::string> entries;
    bool hasConfig = false;
    std::string method; // the declared method, empty when none is found
    bool methodIsText = true;
};

// unique_ptr does not call its deleter for a null pointer, so unzClose sees only handles that were
// opened.
struct ZipClose {
    void operator()(void *zip) const { unzClose(zip); }
};

// The top-level calibrationMethod of a TOML text: the key before any table header.
void readMethod(const std::string &text, PackageContents &contents) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        const size_t start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        // Keys after a table header belong to that table, so the search ends here and leaves the
        // method empty if it was not found.
        if (line[start] == '[') return;
        const size_t equals = line.find('=');
        if (equals == std::string::npos) continue;
        std::string key = line.substr(start, equals - start);
        // Cuts the blanks between key and '='. For a key that is empty npos + 1 wraps to 0, and
        // the erase is harmless.
        key.erase(key.find_last_not_of(" \t") + 1);
        if (key != "calibrationMethod") continue;
        std::string value = line.substr(equals + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        value.erase(value.find_last_not_of(" \t\r") + 1);
        // A value in matching quotes is a text: "Web" in quotes gives Web. Anything else, such as
        // a bare 3, is kept as written and flagged, so that installFailure can quote it and say
        // what is wrong.
        if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0]) {
            contents.method = value.substr(1, value.size() - 2);
        } else {
            contents.method = value;
            contents.methodIsText = false;
        }
        return;
    }
}

PackageContents readPackage(const std::string &path) {
    PackageContents contents;
    std::unique_ptr<void, ZipClose> zip(unzOpen(path.c_str()));
    // `zip` stays false for a file that cannot be opened as an archive, and runInstall reports
    // that.
    if (!zip) return contents;
    contents.zip = true;
    for (int status = unzGoToFirstFile(zip.get()); status == UNZ_OK; status = unzGoToNextFile(zip.get())) {
        char name[1024];
        unz_file_info info;
        // Ends the listing at an entry that cannot be read; the entries before it are kept.
        if (unzGetCurrentFileInfo(zip.get(), &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK) break;
        contents.entries.push_back(name);
        // Entry names include their folders, so only a config.txt at the top of the archive
        // matches.
        if (std::strcmp(name, "config.txt") != 0 || unzOpenCurrentFile(zip.get()) != UNZ_OK) continue;
        contents.hasConfig = true;
        std::string text;
        char chunk[8192];
        // Ends at 0, the end of the entry, or at a negative error code; the text read up to then
        // is searched either way.
        for (int got; (got = unzReadCurrentFile(zip.get(), chunk, sizeof chunk)) > 0;)
            text.append(chunk, static_cast<size_t>(got));
        unzCloseCurrentFile(zip.get());
        readMethod(text, contents);
    }
    return contents;
}

// Size, time and inode of every file of a folder, to see what an installation changed.
struct FileState {
    uintmax_t size = 0;
    int64_t modified = 0;
    int64_t changed = 0; // status change: every write moves it, whatever time the file is given
    ino_t inode = 0;
    bool operator==(const FileState &) const = default;
};

std::map<std::string, FileState> folderState(const std::string &folder) {
    std::map<std::string, FileState> files;
    std::error_code error;
    // With the error code, a folder that cannot be opened gives an empty map instead of an
    // exception. Subfolders are not entered.
    for (const auto &entry : std::filesystem::directory_iterator(folder, error)) {
        struct stat status {};
        if (stat(entry.path().c_str(), &status) != 0 || !S_ISREG(status.st_mode)) continue;
        // Times are joined into nanoseconds, so that two changes within one second still differ: 2
        // s and 5 ns become 2000000005.
        files[entry.path().filename().string()] = {
            static_cast<uintmax_t>(status.st_size),
            static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
            static_cast<int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec, status.st_ino};
    }
    return files;
}

std::string installFailure(const InstallOptions &o, const PackageContents &contents, int32_t result) {
    const std::string package = "'" + o.package + "'";
    // One result code covers several causes, so the contents read beforehand are used to tell them
    // apart. The order matters: a missing method and one that is no text are ruled out first, then
    // a mismatch with --web, then an unknown method. What remains is put down to the TOML itself.
    if (result == TesseraErrBadSetting) {
        if (contents.hasConfig && contents.method.empty())
            return "the config.txt of " + package + " declares no calibrationMethod (Table, Web or Mixed)";
        if (contents.hasConfig && !contents.methodIsText)
            return "the config.txt of " + package + " sets calibrationMethod to " + contents.method +
                   ", not a text: write \"Table\", \"Web\" or \"Mixed\"";
        if (contents.method == "Web" && !o.web) return package + " is a Web package: add --web";
        if (contents.method == "Table" && o.web) return package + " is a Table package: install it without --web";
        if (contents.hasConfig && contents.method != "Table" && contents.method != "Web" && contents.method != "Mixed")
            return "the config.txt of " + package + " declares calibrationMethod '" + contents.method +
                   "'; Table, Web and Mixed packages can be installed";
        if (!std::filesystem::exists(std::filesystem::path(o.screenset) / "config.txt"))
            return "screenset '" + o.screenset + "' has no config.txt to merge the package's settings into";
        return "the config.txt of " + package + " or of screenset '" + o.screenset +
               "' is not valid TOML; nothing was installed, config.txt is unchanged";
    }
    if (result == TesseraErrInstallFailed) return package + " is a damaged zip archive";
    if (result == TesseraErrNoMemory) return "config.txt.bak could not be written in '" + o.screenset + "'";
    if (result == TesseraErrWriteFailed) return "config.txt of '" + o.screenset + "' could not be opened for writing";
    return "installing " + package + " into '" + o.screenset + "': " + describeResult(result);
}

void runInstall(const InstallOptions &o) {
    if (!isDirectory(o.screenset)) throw UsageError("screenset folder '" + o.screenset + "' does not exist");
    {
        std::ifstream in(o.package, std::ios::binary);
        char magic[4] = {};
        in.read(magic, 4);
        // "PK\3\4" starts an archive with entries and "PK\5\6" one without any. The second is let
        // through here because an empty archive has a message of its own below. A file shorter
        // than four bytes fails the read.
        if (!in || (std::memcmp(magic, "PK\3\4", 4) != 0 && std::memcmp(magic, "PK\5\6", 4) != 0))
            throw CliError("'" + o.package + "' is not a zip archive");
    }
    const PackageContents contents = readPackage(o.package);
    if (!contents.zip) throw CliError("'" + o.package + "' is a damaged zip archive");
    if (contents.entries.empty()) throw CliError("'" + o.package + "' is an empty zip archive: nothing to install");

    // Has to be taken before the library call: the report is built from the differences to this
    // state.
    const auto before = folderState(o.screenset);
    const int32_t result = TesseraInstallUcpPackage(o.screenset.c_str(), o.package.c_str(), o.web ? 1 : 0);
    if (result != TesseraOk) throw CliError(installFailure(o, contents, result) + " (" + resultName(result) + ")");
    const auto after = folderState(o.screenset);

    std::vector<std::string> installed, backups, skipped;
    for (const auto &[name, state] : after) {
        const auto old = before.find(name);
        // Counts as changed when the file is new or when its size, a time or its inode differs.
        const bool changed = old == before.end() || !(old->second == state);
        if (!changed) continue;
        // A .bak file is a backup only if the file it is named after is there too: "curve.dat.bak"
        // needs "curve.dat". Otherwise it is treated as an ordinary installed file.
        const bool backup = name.size() > 4 && name.compare(name.size() - 4, 4, ".bak") == 0 &&
                            after.count(name.substr(0, name.size() - 4)) != 0;
        if (backup) {
            const std::string original = name.substr(0, name.size() - 4);
            backups.push_back(original + " as " + name);
            // A file is backed up right before it is replaced.
            if (original != "config.txt" && std::find(installed.begin(), installed.end(), original) == installed.end())
                installed.push_back(original);
        } else if (name != "config.txt" && std::find(installed.begin(), installed.end(), name) == installed.end()) {
            installed.push_back(name);
        }
    }
    // A name added through its backup may come out of order, so the list is sorted for the
    // message.
    std::sort(installed.begin(), installed.end());
    for (const std::string &entry : contents.entries) {
        if (entry == "config.txt") continue;
        if (std::find(installed.begin(), installed.end(), entry) == installed.end()) skipped.push_back(entry);
    }
    // When the package declares no method, the message reads "installed the calibration package".
    std::string message = "installed " + (contents.method.empty() ? std::string("the") : contents.method) +
                          " calibration package " + o.package + " into " + o.screenset + ": ";
    message += installed.empty() ? "no data files" : wordList(installed, "and");
    message +=
        contents.hasConfig ? "; its settings merged into config.txt" : "; config.txt unchanged (the package has none)";
    message += backups.empty() ? "; nothing backed up" : "; backed up " + wordList(backups, "and");
    std::printf("%s\n", message.c_str());
    if (!skipped.empty())
        std::printf("not installed (a folder the screenset lacks, a name outside it, or a file that cannot be "
                    "written): %s\n",
                    wordList(skipped, "and").c_str());
}

} // namespace

void addQaCommand(CLI::App &app) {
    // The callback holds its own reference to the options, which keeps them alive after this
    // function returns, until parsing has filled them and the callback runs.
    auto o = std::make_shared<QaOptions>();
    CLI::App *cmd =
        app.add_subcommand("qa", "Run a QA script of checksum, error and timing tests (docs/qa-scripts.md)");
    cmd->add_option("SCRIPT", o->script,
                    "QA script file; its relative screenset and start-up paths are found from its own folder")
        ->required()
        ->check(CLI::ExistingFile);
    cmd->callback([o] { runQa(*o); });
}

void addInstallCommand(CLI::App &app) {
    auto o = std::make_shared<InstallOptions>();
    CLI::App *cmd = app.add_subcommand(
        "install", "Install a calibration package (zip) into a screenset (docs/calibration-packages.md)");
    // The folder gets no check from the parser; runInstall tests it and reports a missing one as a
    // usage error.
    cmd->add_option("SCREENSET", o->screenset, "Screenset folder")->required();
    cmd->add_option("PACKAGE", o->package, "Calibration package (a zip archive)")->required()->check(CLI::ExistingFile);
    cmd->add_flag("--web", o->web, "Install a Web (per-nozzle) or Mixed package; without it, a Table or Mixed package");
    cmd->callback([o] { runInstall(*o); });
}

} // namespace tessera::cli
