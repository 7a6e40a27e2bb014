/*
 * Decides when a watched bank file has settled and reads it in one piece under a time limit. Polls
 * compare stamps of device, inode, size and modification time; the stamp a poll settles on is what
 * the read expects. The read checks that stamp on the open descriptor before and after taking the
 * bytes, so a file altered in between is reported as changing rather than returned half written.
 */
#include "plugin/bank_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/input_file.h"

namespace {

FileStamp stampOf(const struct stat& st) {
    FileStamp s;
    s.exists = true;
    s.device = st.st_dev;
    s.inode = st.st_ino;
    s.size = st.st_size;
    s.modified = st.st_mtim;
    return s;
}

// "PATH: is a FIFO, not a patch bank file", and the like; empty for a
// regular file.
std::string notRegular(const std::string& path, mode_t mode) {
    const char* kind = S_ISREG(mode)    ? nullptr
                       : S_ISDIR(mode)  ? "a directory"
                       : S_ISFIFO(mode) ? "a FIFO"
                       : S_ISCHR(mode)  ? "a character device"
                       : S_ISBLK(mode)  ? "a block device"
                       : S_ISSOCK(mode) ? "a socket"
                                        : "not a regular file";
    if (!kind) return {};
    return path + ": is " + kind + ", not a " + kBankInput.what + " file";
}

// Reads `size` bytes and looks for one more, in pieces, until `deadline`.
// Returns the bytes read, or -1 with errno set; -2 when time ran out.
ssize_t readPieces(int fd, std::string& text, size_t size, std::chrono::steady_clock::time_point deadline) {
    constexpr size_t kPiece = 64 * 1024;
    // The extra byte exposes growth: a 100-byte file that gained data yields 101 here, which no
    // longer matches the expected size.
    text.resize(size + 1);
    size_t have = 0;
    while (have < text.size()) {
        // Checked before each piece, so time is measured between reads; an interrupted read also
        // passes here again before it is retried.
        if (std::chrono::steady_clock::now() >= deadline) return -2;
        const ssize_t n = ::read(fd, text.data() + have, std::min(kPiece, text.size() - have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return -1;
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    text.resize(have);
    return static_cast<ssize_t>(have);
}

}  // namespace

bool FileStamp::operator==(const FileStamp& o) const {
    return exists == o.exists && device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
}

FileStamp fileStampOf(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return {};
    return stampOf(st);
}

// True once two polls in a row see the same stamp and it is not the one already taken. With A
// taken, polls of B, B give false, then true, and it stays true until the taken stamp is updated.
bool bankWatchPoll(BankWatch& w, const FileStamp& now) {
    const bool steady = w.seenValid && w.seen == now;
    w.seen = now;
    w.seenValid = true;
    return steady && !(w.takenValid && w.taken == now);
}

std::string bankFileTooSlow(const std::string& path, std::chrono::nanoseconds limit) {
    return path + ": reading took longer than " +
           std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(limit).count()) +
           " ms and was abandoned";
}

BankRead bankFileRead(const std::string& path, const FileStamp& expected, std::chrono::nanoseconds limit,
                      std::string& text, std::string& error) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    text.clear();
    // Refused before it is opened: opening a device can act on it.
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) {
        error = notRegular(path, st.st_mode);
        return BankRead::Failed;
    }
    // O_NONBLOCK keeps the open from waiting for a writer if a FIFO has replaced the file since
    // the stat above.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return BankRead::Failed;
    }
    // Branches that set no result leave it at Changing, with the error text untouched.
    BankRead result = BankRead::Changing;
    ssize_t got = 0;
    if (::fstat(fd, &st) != 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        result = BankRead::Failed;
    } else if (!S_ISREG(st.st_mode)) {  // replaced between the two looks
        error = notRegular(path, st.st_mode);
        result = BankRead::Failed;
    } else if (!(stampOf(st) == expected) || st.st_size == 0) {
        // changed since the polls saw it, or being written
    } else if (static_cast<uint64_t>(st.st_size) > kBankInput.maxBytes) {
        error = path + ": larger than " + std::to_string(kBankInput.maxBytes >> 20) + " MiB, the most a " +
                kBankInput.what + " may take";
        result = BankRead::Failed;
    } else if ((got = readPieces(fd, text, static_cast<size_t>(st.st_size), deadline)) == -2) {
        error = bankFileTooSlow(path, limit);
        result = BankRead::Failed;
    } else if (got < 0) {
        error = path + ": cannot read: " + std::strerror(errno);
        result = BankRead::Failed;
    } else if (got == st.st_size && ::fstat(fd, &st) == 0 && stampOf(st) == expected) {
        // Needs exactly the expected byte count and an unchanged stamp. The count is compared
        // first, because the second fstat overwrites st.
        result = BankRead::Whole;
    }
    ::close(fd);
    // Partial bytes are dropped, so the text holds data only when the result is Whole.
    if (result != BankRead::Whole) text.clear();
    return result;
}
