/*
 * Loads one input into memory under a byte cap and reports failure through a message and a false
 * result. inputRead opens the path, lets fstat turn away directories and oversized regular files
 * before any data is read, then has readAll collect the bytes. The size is checked again
 * afterwards, and only a successful read is passed to outputNoteInput.
 */
#include "files/input_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/output_file.h"
#include "files/tool_activity.h"

namespace {

// Whole multiples of 2^20 print as MiB, so 64 << 20 gives "64 MiB"; other sizes print exactly, in
// bytes.
std::string sizeText(size_t bytes) {
    if (bytes % (size_t{1} << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
    return std::to_string(bytes) + " bytes";
}

// Returns false in every case, so the caller can set its result and the message in one assignment.
bool tooLarge(const std::string& path, const InputKind& kind, std::string& error) {
    error = path + ": larger than " + sizeText(kind.maxBytes) + ", the most a " + kind.what + " may take";
    return false;
}

// Reads to the end, but never more than limit + 1 bytes. A file of known
// size is read into room for just its bytes (and one more, to see it end);
// others grow by a MiB at a time.
bool readAll(int fd, size_t limit, size_t known, std::vector<uint8_t>& bytes) {
    size_t have = 0;
    bytes.resize(std::min(limit + 1, known + 1));
    for (;;) {
        if (have == bytes.size()) {
            if (have == limit + 1) break;  // more than a kind may take
            bytes.resize(std::min(limit + 1, have + (size_t{1} << 20)));
        }
        const ssize_t n = read(fd, bytes.data() + have, bytes.size() - have);
        // A signal arrived before any data was transferred, so the same read is repeated with have
        // unchanged.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return false;
        if (n == 0) break;
        have += static_cast<size_t>(n);
    }
    // Drops the zero-filled room that no read reached.
    bytes.resize(have);
    return true;
}

}  // namespace

bool inputFits(const InputKind& kind, size_t size, const std::string& what, std::string& error) {
    if (size <= kind.maxBytes) return true;
    error = what + " takes " + std::to_string(size) + " bytes, more than the " + sizeText(kind.maxBytes) + " a " +
            kind.what + " may take";
    return false;
}

bool inputRead(const std::string& path, const InputKind& kind, std::vector<uint8_t>& bytes, std::string& error) {
    const ToolActivity activity("reading " + path);
    bytes.clear();
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        error = path + ": cannot open: " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = fstat(fd, &st) == 0;
    if (!ok) {
        error = path + ": cannot read: " + std::strerror(errno);
    } else if (S_ISDIR(st.st_mode)) {
        error = path + ": is a directory, not a " + kind.what;
        ok = false;
    } else if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kind.maxBytes) {
        ok = tooLarge(path, kind, error);
    } else if (!readAll(fd, kind.maxBytes, S_ISREG(st.st_mode) ? static_cast<size_t>(st.st_size) : 0, bytes)) {
        error = path + ": cannot read: " + std::strerror(errno);
        ok = false;
    } else if (bytes.size() > kind.maxBytes) {
        ok = tooLarge(path, kind, error);
    }
    close(fd);
    if (!ok) {
        bytes.clear();
        return false;
    }
    outputNoteInput(st.st_dev, st.st_ino);
    return true;
}
