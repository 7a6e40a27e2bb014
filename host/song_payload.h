#pragma once
// The song of a packed program: a song image and its credit, appended behind
// the bytes of a finished program and found again from the end of the file.
//
//   program | song image | caption | text | trailer (32 bytes)
//
// The trailer holds the sizes of the three parts and the CRC-32 of their
// bytes (each 32-bit little-endian), then the 16-byte mark kPayloadMark.
// The program's own loader ignores whatever follows its last segment, so the
// result is an ordinary executable that reads its song from itself.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

constexpr size_t kPayloadTrailer = 32;
constexpr char kPayloadMark[17] = "pianola song 1\n";  // 16 bytes, no zero
constexpr uint32_t kPayloadSongLimit = 1u << 28;
constexpr size_t kCaptionLimit = 200;  // bytes of UTF-8
constexpr size_t kTextLimit = 2000;

struct SongPayload {
    std::vector<uint8_t> song;  // a validated song image
    std::string caption, text;  // the credit box's title and message
};

// Checks a credit the box can show: valid UTF-8, within the limits, no
// control characters (the text may hold line breaks and tabs), a caption
// that is not empty. On failure names the part and what is wrong.
bool payloadCheckCredit(const std::string& caption, const std::string& text, std::string& error);

// The bytes to append to a program. The song and credit must have passed
// songValidate and payloadCheckCredit.
std::vector<uint8_t> payloadBuild(const std::vector<uint8_t>& song, const std::string& caption,
                                  const std::string& text);

// Unreadable: the file itself could not be opened or read (say /proc is
// not mounted, or memory ran out), which says nothing about the song in it.
enum class PayloadStatus { Found, Missing, Damaged, Unreadable };

// Room for the longest message of payloadFind and payloadCreditFits.
constexpr size_t kPayloadErrorSize = 320;

// The parts of a found payload, where they lie in the bytes searched.
struct PayloadView {
    const uint8_t* song;
    uint32_t songSize;
    const char* caption;
    uint32_t captionSize;
    const char* text;
    uint32_t textSize;
};

// payloadCheckCredit and payloadParse without the C++ library's strings and
// without copies (for the small program): the message goes into error.
bool payloadCreditFits(const char* caption, size_t captionSize, const char* text, size_t textSize, char* error,
                       size_t errorSize);
PayloadStatus payloadFind(const uint8_t* bytes, size_t size, PayloadView& view, char* error, size_t errorSize);
// payloadRead likewise: the trailer and what it points to go into one block
// from malloc that the view points into; the caller frees *block (null
// where nothing was read) or keeps it for as long as it uses the view.
PayloadStatus payloadLoad(const char* path, PayloadView& view, uint8_t** block, char* error, size_t errorSize);

// Finds the payload at the end of `size` bytes (a whole file, or its last
// bytes). Missing when there is no mark; Damaged, with a message, when the
// sizes, the checksum, the song image or the credit do not hold.
PayloadStatus payloadParse(const uint8_t* bytes, size_t size, SongPayload& payload, std::string& error);

// The same on the file at `path`, reading only its trailer and what the
// trailer points to (a failed open or read is Unreadable, with the reason).
PayloadStatus payloadRead(const std::string& path, SongPayload& payload, std::string& error);
