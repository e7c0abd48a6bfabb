// Outputs that never leave a half-written file: everything is written to a temporary file in the
// target's folder, which replaces the target by one rename when it is complete. A run that fails, is
// interrupted or is killed leaves the old target as it was.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tessera::cli {

// Device and inode of an existing file, which tell two spellings of one file apart from two files.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool exists = false;
};
FileIdentity identityOf(const std::string &path);

// Checks, before any work, that `target` can be written: its folder exists and is writable, it is not a
// folder, and it is none of the files in `inputs` (named `inputNames` in the message). `role` names the
// output in messages ("OUTPUT", "--preview"). "-" (standard output) always passes.
void checkOutputTarget(const std::string &role, const std::string &target, const std::vector<FileIdentity> &inputs,
                       const std::vector<std::string> &inputNames);

class OutputFile {
  public:
    // Creates the temporary file beside `target` ("-": standard output, written directly).
    explicit OutputFile(const std::string &target);
    // Removes the temporary file unless commit() has run.
    ~OutputFile();
    OutputFile(const OutputFile &) = delete;
    OutputFile &operator=(const OutputFile &) = delete;

    bool toStandardOutput() const { return temp_.empty(); }
    const std::string &target() const { return target_; }
    // The temporary file's path, for messages.
    const std::string &writePath() const { return temp_; }
    // The temporary file, open for writing, handed to the writer, which closes it. The file is written
    // through the descriptor it was created with: reopening it with truncation would make some file
    // systems write it out on close, before it replaces the target.
    int takeDescriptor();
    // Allocates room for `bytes` on the disk before the file is written (its size stays 0), so that
    // the blocks need not be found while the file replaces the target: on a file system that
    // allocates late, replacing a file by rename first allocates every block of the new one. Best
    // effort: where the file system cannot, nothing changes. Only for a size known in advance, never
    // above the file's final size.
    void reserve(uint64_t bytes);
    // Replaces the target with the complete temporary file.
    void commit();

  private:
    std::string target_;
    std::string final_;
    std::string temp_;
    int slot_ = -1;
    int fd_ = -1;
    bool committed_ = false;
};

} // namespace tessera::cli
