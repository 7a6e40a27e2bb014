/*
 * Packs a song and its credit into one checksummed block and finds that block again from the end
 * of a file. payloadBuild lays the parts out in front of a trailer; payloadRead fetches just
 * enough of a file's tail and hands it to payloadParse, which fills the SongPayload. Parsing goes
 * from the mark to the sizes, the checksum, the song image and last the credit, each step relying
 * on the ones before it.
 */
#include "host/song_payload.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "engine/bytes.h"
#include "player/song_image.h"

namespace {

constexpr size_t kMarkSize = sizeof kPayloadMark - 1;
static_assert(kMarkSize == 16 && kPayloadTrailer == 16 + kMarkSize);

// Low byte first on any machine: 0x01020304 goes out as 04 03 02 01.
void putLe32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

uint32_t crcOf(const uint8_t* bytes, size_t size) {
    return static_cast<uint32_t>(crc32_z(crc32_z(0, nullptr, 0), bytes, size));
}

// The length of the UTF-8 sequence at s[i], or 0 if it is not a valid one
// (overlong forms, surrogates and values above U+10FFFF included).
size_t utf8Length(const std::string& s, size_t i) {
    const auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    const unsigned c = at(i);
    if (c < 0x80) return 1;
    size_t n;
    unsigned cp;
    // C0 and C1 could only begin overlong two-byte forms, so refusing them here leaves just
    // lengths 3 and 4 for the overlong test below.
    if (c >= 0xC2 && c <= 0xDF) n = 2, cp = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) n = 3, cp = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) n = 4, cp = c & 0x07;
    else return 0;
    if (i + n > s.size()) return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((at(i + k) & 0xC0) != 0x80) return 0;
        // Each continuation byte adds six bits: C3 A9 gives 0x03, then 0x03 << 6 | 0x29 = 0xE9.
        cp = cp << 6 | (at(i + k) & 0x3F);
    }
    const bool overlong = (n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000);
    if (overlong || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return 0;
    return n;
}

// Steps from sequence to sequence and stops at the first fault; limit and reported position count
// bytes, not characters. An empty string passes, which is why the caption gets its own test for
// that.
bool checkText(const std::string& s, const char* what, size_t limit, bool breaks, std::string& error) {
    if (s.size() > limit) {
        error = std::string(what) + " is " + std::to_string(s.size()) + " bytes long; at most " +
                std::to_string(limit) + " fit";
        return false;
    }
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        const bool allowedControl = breaks && (c == '\n' || c == '\t');
        if ((c < 0x20 && !allowedControl) || c == 0x7F) {
            error = std::string(what) + ": byte " + std::to_string(i) + " is a control character" +
                    (breaks ? " (only line breaks and tabs may stand in it)" : "");
            return false;
        }
        const size_t n = utf8Length(s, i);
        if (n == 0) {
            error = std::string(what) + ": byte " + std::to_string(i) + " is not valid UTF-8";
            return false;
        }
        i += n;
    }
    return true;
}

}  // namespace

bool payloadCheckCredit(const std::string& caption, const std::string& text, std::string& error) {
    if (!checkText(text, "the credit", kTextLimit, true, error)) return false;
    if (caption.empty()) {
        error = "the caption is empty";
        return false;
    }
    return checkText(caption, "the caption", kCaptionLimit, false, error);
}

std::vector<uint8_t> payloadBuild(const std::vector<uint8_t>& song, const std::string& caption,
                                  const std::string& text) {
    std::vector<uint8_t> out(song);
    out.insert(out.end(), caption.begin(), caption.end());
    out.insert(out.end(), text.begin(), text.end());
    // Taken before the trailer is added, so the checksum covers the three parts but not their
    // sizes.
    const uint32_t crc = crcOf(out.data(), out.size());
    putLe32(out, static_cast<uint32_t>(song.size()));
    putLe32(out, static_cast<uint32_t>(caption.size()));
    putLe32(out, static_cast<uint32_t>(text.size()));
    putLe32(out, crc);
    out.insert(out.end(), kPayloadMark, kPayloadMark + kMarkSize);
    return out;
}

PayloadStatus payloadParse(const uint8_t* bytes, size_t size, SongPayload& payload, std::string& error) {
    // The size test must come first: it keeps the mark's address inside the buffer and the
    // subtractions below from wrapping.
    if (size < kPayloadTrailer || std::memcmp(bytes + size - kMarkSize, kPayloadMark, kMarkSize) != 0)
        return PayloadStatus::Missing;
    const uint8_t* trailer = bytes + size - kPayloadTrailer;
    // Held in 64 bits so that the sum of three 32-bit sizes cannot wrap and slip past the bounds
    // test. With 100 bytes in hand 68 are left for the parts, so sizes 60, 5 and 4 are refused.
    const uint64_t songSize = readLe32(trailer), captionSize = readLe32(trailer + 4), textSize = readLe32(trailer + 8);
    const uint64_t total = songSize + captionSize + textSize;
    if (songSize > kPayloadSongLimit || captionSize > kCaptionLimit || textSize > kTextLimit ||
        total > size - kPayloadTrailer) {
        error = "its trailer gives sizes (song " + std::to_string(songSize) + ", caption " +
                std::to_string(captionSize) + ", credit " + std::to_string(textSize) +
                " bytes) that do not fit the file";
        return PayloadStatus::Damaged;
    }
    // Counted back from the trailer, so it makes no difference how much of the program stands in
    // front.
    const uint8_t* start = trailer - total;
    if (crcOf(start, total) != readLe32(trailer + 12)) {
        error = "its checksum does not match its bytes";
        return PayloadStatus::Damaged;
    }
    const SongCheck check = songValidate(start, static_cast<uint32_t>(songSize));
    if (!check.ok) {
        error = "song image byte " + std::to_string(check.offset) + ": " + check.message;
        return PayloadStatus::Damaged;
    }
    // Copies, because payloadRead's buffer is gone once it returns. The credit is checked after
    // this, so a Damaged result can leave the payload filled.
    payload.song.assign(start, start + songSize);
    payload.caption.assign(reinterpret_cast<const char*>(start + songSize), captionSize);
    payload.text.assign(reinterpret_cast<const char*>(start + songSize + captionSize), textSize);
    return payloadCheckCredit(payload.caption, payload.text, error) ? PayloadStatus::Found : PayloadStatus::Damaged;
}

PayloadStatus payloadRead(const std::string& path, SongPayload& payload, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || fstat(fd, &st) != 0) {
        // The message is built before close, which could change errno.
        error = path + ": cannot open: " + std::strerror(errno);
        if (fd >= 0) close(fd);
        return PayloadStatus::Damaged;
    }
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    // Replaces `into` with the file's last n bytes, looping because pread may return fewer than
    // asked. n must not exceed the file size, or the offset would fall before its start.
    const auto readTail = [&](uint64_t n, std::vector<uint8_t>& into) {
        into.resize(n);
        for (uint64_t got = 0; got < n;) {
            const ssize_t r = pread(fd, into.data() + got, n - got, static_cast<off_t>(size - n + got));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) return false;
            got += static_cast<uint64_t>(r);
        }
        return true;
    };
    // The trailer first; then as much as its sizes ask for, within bounds,
    // so a damaged trailer never makes this read the whole file.
    std::vector<uint8_t> tail;
    PayloadStatus status = PayloadStatus::Missing;
    bool read = readTail(std::min<uint64_t>(size, kPayloadTrailer), tail);
    if (read && tail.size() == kPayloadTrailer) {
        const uint8_t* t = tail.data();
        // Sizes of 1000, 20 and 100 ask for 1152 bytes. An oversized field is only clamped here;
        // payloadParse sees the real value and rejects it.
        const uint64_t want = kPayloadTrailer + std::min<uint64_t>(readLe32(t), kPayloadSongLimit) +
                              std::min<uint64_t>(readLe32(t + 4), kCaptionLimit) +
                              std::min<uint64_t>(readLe32(t + 8), kTextLimit);
        // Without the mark the tail stays at 32 bytes and payloadParse reports Missing.
        if (std::memcmp(t + 16, kPayloadMark, kMarkSize) == 0) read = readTail(std::min(size, want), tail);
    }
    if (!read) {
        error = path + ": read error: " + std::strerror(errno);
        status = PayloadStatus::Damaged;
    } else {
        status = payloadParse(tail.data(), tail.size(), payload, error);
    }
    close(fd);
    return status;
}
