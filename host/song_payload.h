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

enum class PayloadStatus { Found, Missing, Damaged };

// Finds the payload at the end of `size` bytes (a whole file, or its last
// bytes). Missing when there is no mark; Damaged, with a message, when the
// sizes, the checksum, the song image or the credit do not hold.
PayloadStatus payloadParse(const uint8_t* bytes, size_t size, SongPayload& payload, std::string& error);

// The same on the file at `path`, reading only its trailer and what the
// trailer points to (a failed read is Damaged, with the reason).
PayloadStatus payloadRead(const std::string& path, SongPayload& payload, std::string& error);
