/*
 * Appends a song and its credit to a program as one checksummed block and finds them again by
 * working back from the end. payloadBuild writes the layout and payloadFind checks it;
 * payloadParse reaches payloadFind with bytes in memory, payloadRead through payloadLoad with a
 * file. payloadFind and payloadLoad hand out pointers into the searched bytes, which payloadParse
 * and payloadRead turn into copies. payloadCreditFits holds the credit rules both for checking a
 * credit by itself and for one just found.
 */
#include "host/song_payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/bytes.h"
#include "host/crc32.h"
#include "player/song_image.h"

namespace {

constexpr size_t kMarkSize = sizeof kPayloadMark - 1;
// Ties the trailer to four 32-bit words plus the mark, since the offsets 0, 4, 8, 12 and 16 are
// written out as numbers below.
static_assert(kMarkSize == 16 && kPayloadTrailer == 16 + kMarkSize);

void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

// The length of the UTF-8 sequence at s[i] of n bytes, or 0 if it is not a
// valid one (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8Length(const char* s, size_t n, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = at(i);
    if (c < 0x80) return 1;
    size_t len;
    unsigned cp;
    // C0 and C1 could start only overlong forms and 80 to BF only continue a sequence, so they
    // fall through to 0.
    if (c >= 0xC2 && c <= 0xDF) len = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) len = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) len = 4, cp = c & 0x07;
    else return 0;
    // Must come before the loop, which would otherwise read past the end when the last sequence is
    // cut short.
    if (i + len > n) return 0;
    for (size_t k = 1; k < len; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes 0x2, 0x82, 0x20AC.
        cp = cp << 6 | (at(i + k) & 0x3F);
    }
    // Two-byte forms need no test, as C2 already gives at least 0x80. E0 80 80 comes to 0 and is
    // refused here, and F4 90 80 80 to 0x110000.
    const bool overlong = (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return len;
}

// Steps by whole sequences, so the byte number in a message, counted from 0, is where the bad
// sequence starts. Zero bytes pass; a caller that needs text must test for that itself.
bool checkText(const char* s, size_t n, const char* what, size_t limit, bool breaks, char* error, size_t errorSize) {
    if (n > limit) {
        std::snprintf(error, errorSize, "%s is %zu bytes long; at most %zu fit", what, n, limit);
        return false;
    }
    for (size_t i = 0; i < n;) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool allowedControl = breaks && (c == '\n' || c == '\t');
        if ((c < 0x20 && !allowedControl) || c == 0x7F) {
            std::snprintf(error, errorSize, "%s: byte %zu is a control character%s", what, i,
                          breaks ? " (only line breaks and tabs may stand in it)" : "");
            return false;
        }
        const size_t len = utf8Length(s, n, i);
        if (len == 0) {
            std::snprintf(error, errorSize, "%s: byte %zu is not valid UTF-8", what, i);
            return false;
        }
        i += len;
    }
    return true;
}

}  // namespace

bool payloadCreditFits(const char* caption, size_t captionSize, const char* text, size_t textSize, char* error,
                       size_t errorSize) {
    // The credit text goes first, so its message wins when both parts are wrong. It may be empty,
    // unlike the caption.
    if (!checkText(text, textSize, "the credit", kTextLimit, true, error, errorSize)) return false;
    if (captionSize == 0) {
        std::snprintf(error, errorSize, "the caption is empty");
        return false;
    }
    return checkText(caption, captionSize, "the caption", kCaptionLimit, false, error, errorSize);
}

bool payloadCheckCredit(const std::string& caption, const std::string& text, std::string& error) {
    char message[kPayloadErrorSize];
    if (payloadCreditFits(caption.data(), caption.size(), text.data(), text.size(), message, sizeof message))
        return true;
    error = message;
    return false;
}

std::vector<uint8_t> payloadBuild(const std::vector<uint8_t>& song, const std::string& caption,
                                  const std::string& text) {
    std::vector<uint8_t> out(song);
    out.insert(out.end(), caption.begin(), caption.end());
    out.insert(out.end(), text.begin(), text.end());
    // Taken before the sizes are appended, so it covers the three parts alone, the same range
    // payloadFind sums. Parts of 100, 5 and 20 bytes give a checksum over 125 bytes and a result
    // of 157.
    const uint32_t crc = crc32Of(out.data(), out.size());
    putLe32(out, static_cast<uint32_t>(song.size()));
    putLe32(out, static_cast<uint32_t>(caption.size()));
    putLe32(out, static_cast<uint32_t>(text.size()));
    putLe32(out, crc);
    out.insert(out.end(), kPayloadMark, kPayloadMark + kMarkSize);
    return out;
}

PayloadStatus payloadFind(const uint8_t* bytes, size_t size, PayloadView& view, char* error, size_t errorSize) {
    // The size test comes first because the mark's address is counted back from the end. Missing
    // leaves error unwritten.
    if (size < kPayloadTrailer || std::memcmp(bytes + size - kMarkSize, kPayloadMark, kMarkSize) != 0)
        return PayloadStatus::Missing;
    const uint8_t* trailer = bytes + size - kPayloadTrailer;
    const uint32_t songSize = readLe32(trailer), captionSize = readLe32(trailer + 4), textSize = readLe32(trailer + 8);
    // Added in 64 bits, as three 32-bit sizes can wrap and then seem to fit.
    const uint64_t total = uint64_t{songSize} + captionSize + textSize;
    if (songSize > kPayloadSongLimit || captionSize > kCaptionLimit || textSize > kTextLimit ||
        total > size - kPayloadTrailer) {
        std::snprintf(error, errorSize,
                      "its trailer gives sizes (song %u, caption %u, credit %u bytes) that do not fit the file",
                      songSize, captionSize, textSize);
        return PayloadStatus::Damaged;
    }
    // The parts end where the trailer begins, so the program's own length is not needed.
    const uint8_t* start = trailer - total;
    if (crc32Of(start, total) != readLe32(trailer + 12)) {
        std::snprintf(error, errorSize, "its checksum does not match its bytes");
        return PayloadStatus::Damaged;
    }
    SongFault fault;
    if (!songCheckImage(start, songSize, fault)) {
        std::snprintf(error, errorSize, "song image byte %u: %s", fault.offset, fault.message);
        return PayloadStatus::Damaged;
    }
    // The view is filled before the credit is checked, so it counts only when the status is Found.
    // Caption and text have no closing zero; use their sizes.
    view.song = start;
    view.songSize = songSize;
    view.caption = reinterpret_cast<const char*>(start + songSize);
    view.captionSize = captionSize;
    view.text = view.caption + captionSize;
    view.textSize = textSize;
    return payloadCreditFits(view.caption, captionSize, view.text, textSize, error, errorSize) ? PayloadStatus::Found
                                                                                               : PayloadStatus::Damaged;
}

PayloadStatus payloadParse(const uint8_t* bytes, size_t size, SongPayload& payload, std::string& error) {
    PayloadView view{};
    char message[kPayloadErrorSize];
    const PayloadStatus status = payloadFind(bytes, size, view, message, sizeof message);
    // A Missing result wrote no message, so the buffer must not be copied then.
    if (status == PayloadStatus::Damaged) error = message;
    if (status != PayloadStatus::Found) return status;
    payload.song.assign(view.song, view.song + view.songSize);
    payload.caption.assign(view.caption, view.captionSize);
    payload.text.assign(view.text, view.textSize);
    return status;
}

namespace {

// The last n bytes of the file of `size` bytes open at fd, into block.
bool readTail(int fd, uint64_t size, uint64_t n, uint8_t* block) {
    for (uint64_t got = 0; got < n;) {
        // pread may deliver less than asked, so the offset moves on with got. n must not exceed
        // size, or the offset would wrap.
        const ssize_t r = pread(fd, block + got, n - got, static_cast<off_t>(size - n + got));
        if (r < 0 && errno == EINTR) continue;
        // A result of 0 means the file ended early, perhaps cut since its size was taken; without
        // this the loop would not end.
        if (r <= 0) return false;
        got += static_cast<uint64_t>(r);
    }
    return true;
}

}  // namespace

PayloadStatus payloadLoad(const char* path, PayloadView& view, uint8_t** block, char* error, size_t errorSize) {
    *block = nullptr;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        // The reason is formatted before close, which may change errno.
        std::snprintf(error, errorSize, "%s: cannot open: %s", path, std::strerror(errno));
        if (fd >= 0) close(fd);
        return PayloadStatus::Unreadable;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // The trailer first; then as much as its sizes ask for, within bounds,
    // so a damaged trailer never makes this read the whole file.
    uint8_t trailer[kPayloadTrailer];
    PayloadStatus status = PayloadStatus::Missing;
    if (size >= kPayloadTrailer && !readTail(fd, size, kPayloadTrailer, trailer)) {
        std::snprintf(error, errorSize, "%s: read error: %s", path, std::strerror(errno));
        status = PayloadStatus::Unreadable;
    } else if (size >= kPayloadTrailer && std::memcmp(trailer + 16, kPayloadMark, kMarkSize) == 0) {
        // Clamping limits only the read; payloadFind sees the unclamped sizes and reports them as
        // Damaged.
        const uint64_t want = kPayloadTrailer + std::min<uint64_t>(readLe32(trailer), kPayloadSongLimit) +
                              std::min<uint64_t>(readLe32(trailer + 4), kCaptionLimit) +
                              std::min<uint64_t>(readLe32(trailer + 8), kTextLimit);
        // With sizes claiming 1000 bytes in a 500-byte file, n is 500 and payloadFind finds only
        // 468 before the trailer.
        const uint64_t n = std::min(size, want);
        *block = static_cast<uint8_t*>(std::malloc(n));
        if (*block == nullptr) {
            std::snprintf(error, errorSize, "%s: no memory for its %llu last bytes", path,
                          static_cast<unsigned long long>(n));
            status = PayloadStatus::Unreadable;
        } else if (!readTail(fd, size, n, *block)) {
            std::snprintf(error, errorSize, "%s: read error: %s", path, std::strerror(errno));
            status = PayloadStatus::Unreadable;
        } else {
            // On Damaged, too, the block stays allocated for the caller to free.
            status = payloadFind(*block, n, view, error, errorSize);
        }
    }
    close(fd);
    return status;
}

PayloadStatus payloadRead(const std::string& path, SongPayload& payload, std::string& error) {
    PayloadView view{};
    uint8_t* block = nullptr;
    char message[kPayloadErrorSize];
    const PayloadStatus status = payloadLoad(path.c_str(), view, &block, message, sizeof message);
    if (status == PayloadStatus::Damaged || status == PayloadStatus::Unreadable) error = message;
    if (status == PayloadStatus::Found) {
        payload.song.assign(view.song, view.song + view.songSize);
        payload.caption.assign(view.caption, view.captionSize);
        payload.text.assign(view.text, view.textSize);
    }
    // Comes after the copies, as the view points into the block. It is null when nothing was
    // allocated, which free accepts.
    std::free(block);
    return status;
}
