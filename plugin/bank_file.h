#pragma once
// The chosen bank file as the plugin's worker sees it: only whole files are
// taken, and no file can hold the worker for long. A file is read when its
// stamp (device, inode, size, modification time) has stayed the same from
// one poll to the next, and the read counts only when the file still has
// that stamp before and after it. An empty file is one being written.
// Anything but a regular file is refused, and it is opened without waiting
// (a FIFO without a writer, a terminal), so it is never read at all.
#include <sys/types.h>

#include <chrono>
#include <string>

// What identifies one version of a file.
struct FileStamp {
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    struct timespec modified = {};

    bool operator==(const FileStamp& o) const;
};

// The stamp of the file at `path`; `exists` false when it cannot be seen.
FileStamp fileStampOf(const std::string& path);

// What the polls have seen of the chosen file.
struct BankWatch {
    FileStamp seen;  // at the last poll
    bool seenValid = false;
    FileStamp taken;  // the version last read, loaded or refused; not read again
    bool takenValid = false;
};

// Records the stamp of a poll; true when the file is to be read now: the
// same stamp as at the poll before, and not the version taken last.
bool bankWatchPoll(BankWatch& w, const FileStamp& now);

enum class BankRead {
    Whole,     // text holds the whole file
    Changing,  // empty, or changed since its stamp was taken: try again later
    Failed,    // refused or unreadable, with a message in `error`
};

// How long a read may take before it is abandoned.
constexpr std::chrono::milliseconds kBankReadLimit{1000};

// "PATH: reading took longer than LIMIT and was abandoned".
std::string bankFileTooSlow(const std::string& path, std::chrono::nanoseconds limit);

// Reads the bank file at `path` whole, if it still has the stamp `expected`
// before and after the read. A read that takes longer than `limit` is
// abandoned (Failed). Messages are "PATH: what".
BankRead bankFileRead(const std::string& path, const FileStamp& expected, std::chrono::nanoseconds limit,
                      std::string& text, std::string& error);
