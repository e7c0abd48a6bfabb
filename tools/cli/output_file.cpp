// Temporary outputs and their removal when the run ends early, also by SIGINT, SIGTERM or SIGHUP:
// a small table of temporary paths that the signal handler can unlink without allocating.
#include "output_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstring>
#include <filesystem>

#include "cli_common.h"

namespace tessera::cli {
namespace {

// Writes each output to a temporary file beside its target and renames it over the target once
// complete. Constructing an OutputFile resolves the target, installs the signal handlers and
// claims a slot in a fixed table; commit() renames, and the destructor unlinks what was not
// committed. That table is shared with the signal handler, so a slot is filled before its file
// exists and freed only after the file has been renamed or unlinked. writeWholeFile shows the full
// order of calls: construct, take the descriptor, write, close, commit.
constexpr int kSlots = 8;
constexpr size_t kPathCapacity = 4096;
char pendingPaths[kSlots][kPathCapacity];
// A non-zero flag means that the path in the same slot may name a file to unlink. sig_atomic_t
// lets the handler read it while the main code is changing it.
volatile sig_atomic_t pendingUsed[kSlots];

// Calls only unlink, signal and raise, which are async-signal-safe. Restoring the default action
// before raising again makes the process end by the signal itself, so a parent sees the real
// cause.
void removePendingAndDie(int signalNumber) {
    for (int i = 0; i < kSlots; ++i)
        if (pendingUsed[i]) unlink(pendingPaths[i]);
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);
}

void installHandlers() {
    static bool installed = false;
    if (installed) return;
    installed = true;
    for (int signalNumber : {SIGINT, SIGTERM, SIGHUP}) {
        struct sigaction action {};
        action.sa_handler = removePendingAndDie;
        sigemptyset(&action.sa_mask);
        sigaction(signalNumber, &action, nullptr);
    }
}

// Creates a temporary file from `pattern` (ending in XXXXXX) in a free slot of the table, so that the
// handler knows its name from the moment it exists; returns the slot, or -1 with the file not created.
int createPending(const std::string &pattern, std::string &path, int &fd) {
    // The terminating NUL needs a place too, so the longest pattern that fits has 4095 characters.
    if (pattern.size() >= kPathCapacity) return -1;
    for (int i = 0; i < kSlots; ++i) {
        if (pendingUsed[i]) continue;
        std::memcpy(pendingPaths[i], pattern.c_str(), pattern.size() + 1);
        // The slot is marked before mkstemp runs, since a signal just after the file is created
        // must already find it. mkstemp replaces the X's in the table's own copy, so the handler
        // sees the final name.
        pendingUsed[i] = 1;
        fd = mkstemp(pendingPaths[i]);
        if (fd < 0) {
            pendingUsed[i] = 0;
            return -1;
        }
        path = pendingPaths[i];
        return i;
    }
    return -1;
}

// A slot of -1 is accepted: standard output has none, and commit() has already given its slot
// back.
void releasePending(int slot) {
    if (slot >= 0) pendingUsed[slot] = 0;
}

std::string folderOf(const std::string &path) {
    const std::string parent = std::filesystem::path(path).parent_path().string();
    // A bare name such as "out.png" has no parent, so its temporary file goes to
    // "./out.png.tessera-XXXXXX".
    return parent.empty() ? std::string(".") : parent;
}

// The file a target names: a symbolic link is followed so that the file it points to is replaced, not
// the link.
std::string finalPath(const std::string &target) {
    struct stat link {};
    if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        std::error_code error;
        const auto resolved = std::filesystem::weakly_canonical(target, error);
        if (!error) return resolved.string();
    }
    return target;
}

// An existing target passes its permission bits on to its replacement. A new file gets what a
// plain create would give: with umask 022 that is 0644. The mask can only be read by setting it,
// hence the second call that puts it back.
mode_t modeForNewFile(const std::string &path) {
    struct stat existing {};
    if (stat(path.c_str(), &existing) == 0) return existing.st_mode & 07777;
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

} // namespace

FileIdentity identityOf(const std::string &path) {
    FileIdentity identity;
    struct stat status {};
    if (path != "-" && stat(path.c_str(), &status) == 0) {
        identity.device = status.st_dev;
        identity.inode = status.st_ino;
        identity.exists = true;
    }
    return identity;
}

void checkOutputTarget(const std::string &role, const std::string &target, const std::vector<FileIdentity> &inputs,
                       const std::vector<std::string> &inputNames) {
    if (target == "-") return;
    if (target.empty()) throw UsageError(role + " is empty: name a file");
    const std::string path = finalPath(target);
    struct stat status {};
    if (stat(path.c_str(), &status) == 0) {
        if (S_ISDIR(status.st_mode)) throw UsageError(role + " '" + target + "' is a folder: name a file");
        for (size_t i = 0; i < inputs.size(); ++i) {
            // Hard links and differently spelled paths match as well, because names are not
            // compared.
            if (inputs[i].exists && inputs[i].device == status.st_dev && inputs[i].inode == status.st_ino)
                throw UsageError(role + " '" + target + "' is the same file as " + inputNames[i] +
                                 "; writing it would destroy what is read: choose another name");
        }
    }
    const std::string folder = folderOf(path);
    struct stat folderStatus {};
    if (stat(folder.c_str(), &folderStatus) != 0)
        throw UsageError("the folder '" + folder + "' of " + role + " '" + target + "' does not exist");
    if (!S_ISDIR(folderStatus.st_mode))
        throw UsageError("'" + folder + "' in " + role + " '" + target + "' is not a folder");
    // Creating the temporary file and renaming it both change the folder, so write and search
    // permission on the folder is what counts.
    if (access(folder.c_str(), W_OK | X_OK) != 0)
        throw UsageError("the folder '" + folder + "' of " + role + " '" + target +
                         "' cannot be written: " + std::strerror(errno));
}

OutputFile::OutputFile(const std::string &target) : target_(target) {
    if (target == "-") return;
    final_ = finalPath(target);
    const std::string name = std::filesystem::path(final_).filename().string();
    // Same folder means same file system, which rename needs.
    std::string pattern = folderOf(final_) + "/" + name + ".tessera-XXXXXX";
    installHandlers();
    const mode_t mode = modeForNewFile(final_);
    slot_ = createPending(pattern, temp_, fd_);
    if (slot_ < 0) throw CliError("cannot create a file beside '" + target + "': " + std::strerror(errno));
    // mkstemp creates the file with mode 0600, which would otherwise stay on the target after the
    // rename.
    fchmod(fd_, mode);
}

int OutputFile::takeDescriptor() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

// Unlinks before freeing the slot, so a signal between the two still finds the path.
OutputFile::~OutputFile() {
    if (fd_ >= 0) close(fd_);
    if (!committed_ && !temp_.empty()) unlink(temp_.c_str());
    releasePending(slot_);
}

void OutputFile::reserve(uint64_t bytes) {
    // Does nothing once takeDescriptor() has handed the descriptor over, so it has to be called
    // before that.
    if (fd_ < 0 || bytes == 0 || bytes > static_cast<uint64_t>(INT64_MAX)) return;
    (void)fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
}

void OutputFile::commit() {
    if (committed_ || temp_.empty()) {
        committed_ = true;
        return;
    }
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
    // When the rename fails, slot and temporary path stay set, and the destructor removes the
    // file.
    if (rename(temp_.c_str(), final_.c_str()) != 0)
        throw CliError("cannot replace '" + target_ + "': " + std::strerror(errno));
    committed_ = true;
    releasePending(slot_);
    slot_ = -1;
}

void writeWholeFile(const std::string &path, const std::string &bytes) {
    OutputFile output(path);
    if (output.toStandardOutput()) {
        if (std::fwrite(bytes.data(), 1, bytes.size(), stdout) != bytes.size() || std::fflush(stdout) != 0)
            throw CliError("cannot write to standard output");
        return;
    }
    std::FILE *file = fdopen(output.takeDescriptor(), "wb");
    if (file == nullptr) throw CliError("cannot create '" + path + "': " + std::strerror(errno));
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the stream is closed even after a short write;
    // it also flushes, so a full disk may show up only here.
    if (std::fclose(file) != 0 || !written) throw CliError("cannot write '" + path + "'");
    output.commit();
}

} // namespace tessera::cli
