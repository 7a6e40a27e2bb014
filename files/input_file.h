#pragma once
// The one way the tool's commands read files: whole, up to a size cap per
// kind of input, and never a directory. Every file read is noted, so that no
// output of the same run can replace it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "files/toml_bounds.h"

// A kind of input: its name in messages and the most bytes it may take.
struct InputKind {
    const char* what;
    size_t maxBytes;
};

// 64 MiB: an image of about 13 million note events, 200 times the built-in
// song's size; MIDI files of that size are already rare.
constexpr InputKind kSongImageInput{"song image", size_t{64} << 20};
constexpr InputKind kMidiFileInput{"MIDI file", size_t{64} << 20};
constexpr InputKind kBankInput{"patch bank", kMaxTomlBytes};

// Whether `size` bytes of a kind could be read back; if not, `error` says
// "WHAT takes N bytes, more than the M MiB a KIND may take".
bool inputFits(const InputKind& kind, size_t size, const std::string& what, std::string& error);

// Reads the whole file at `path` (a regular file, FIFO or character device).
// On failure returns false with one message "PATH: what".
bool inputRead(const std::string& path, const InputKind& kind, std::vector<uint8_t>& bytes, std::string& error);
