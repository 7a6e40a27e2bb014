#pragma once
// The one way the tool's commands write files, so that a run never destroys
// what the user has and never leaves debris.
//
// Where the bytes go is decided when the output is opened:
// - "-": standard output, written as a stream;
// - a path that names a descriptor of this process (/dev/stdout, /dev/fd/N,
//   /proc/self/fd/N and the like, also through a symbolic link): written as
//   a stream through that descriptor, so output appended to a file appends;
// - a path that does not exist, or a regular file (also through a symbolic
//   link, whose target is then the file replaced): a fresh temporary in the
//   same folder, created exclusively (never through a symbolic link) and
//   renamed over the path by commit(), so the old file stays whole until the
//   new one is complete;
// - an existing character device or FIFO (/dev/null, a pipe): written in
//   place, never replaced or removed;
// - anything else (a directory, a block device, a socket, a dangling link)
//   and any file this command reads (same device and inode) is refused.
// The temporary is removed when the run fails, when the OutputFile is
// destroyed without commit(), and on every signal that ends the process
// (SIGINT, SIGTERM, SIGXFSZ, ...).
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class OutputFile {
public:
    OutputFile() = default;
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    // Opens `path`. `mode` holds the permission bits of a new file, less the
    // umask; a replaced file keeps its own bits and gains the execute bits
    // of `mode`. On failure returns false with "PATH: what".
    bool open(const std::string& path, std::string& error, mode_t mode = 0644);
    // Appends bytes at the current position.
    bool write(const void* data, size_t size, std::string& error);
    // Moves to an absolute offset; only when seekable().
    bool seek(uint64_t offset, std::string& error);
    // False for standard output, pipes and terminals: bytes go out in order.
    bool seekable() const { return seekable_; }
    const std::string& path() const { return path_; }

    // Finishes the output: the temporary is flushed to disk and renamed into
    // place. Without commit() nothing is put in place.
    bool commit(std::string& error);
    // Drops an uncommitted output: removes the temporary (nothing else).
    void abandon();

private:
    friend bool outputCommitAll(const std::vector<OutputFile*>& outputs, std::string& error);
    bool finishTemporary(std::string& error);  // flush and close, before the rename
    bool openDescriptor(int fd, const std::string& name, std::string& error);
    std::string path_;    // as given, for messages
    std::string target_;  // the file the temporary replaces
    std::string temp_;    // empty when writing in place or to standard output
    int fd_ = -1;
    bool borrowed_ = false;  // fd_ is the caller's (standard output, /dev/fd/N): never closed
    int slot_ = -1;          // entry in the signal handler's list of temporaries
    bool seekable_ = false;
};

// Commits several outputs together: either all of them are put in place or
// none is changed (a file already renamed is put back when a later rename
// fails).
bool outputCommitAll(const std::vector<OutputFile*>& outputs, std::string& error);

// Writes a whole file through an OutputFile.
bool outputWriteFile(const std::string& path, const void* data, size_t size, std::string& error, mode_t mode = 0644);

// From now on every file the input reader opens is noted, and an output
// equal to one of them is refused. The tool's main turns this on: one run is
// one command, whose outputs must not replace its inputs.
void outputGuardInputs();
// Notes a file that this run reads (when guarding).
void outputNoteInput(dev_t device, ino_t inode);
