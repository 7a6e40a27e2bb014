/*
 * Loads a song image into memory, from a path or from the image registered by songSetBuiltIn, and
 * validates it before reporting success. Both sources go through the same checks, and a failure
 * leaves one message in error.
 */
#include "tools/lib/song_file.h"

#include <cstring>

#include "files/input_file.h"
#include "player/song_image.h"

namespace {
// Only the pointer is kept, so the registered bytes must stay valid for as long as songLoad may be
// called with an empty path.
const uint8_t* gBuiltIn = nullptr;
size_t gBuiltInSize = 0;

// A Standard MIDI File starts with its header chunk.
bool isMidiFile(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0;
}
}  // namespace

void songSetBuiltIn(const uint8_t* image, size_t size) {
    gBuiltIn = image;
    gBuiltInSize = size;
}

bool songLoad(const std::string& path, LoadedSong& song, std::string& error) {
    if (path.empty()) {
        song.name = "built-in song";
        if (gBuiltIn == nullptr) {
            error = "no built-in song in this program: give a SONG";
            return false;
        }
        song.bytes.assign(gBuiltIn, gBuiltIn + gBuiltInSize);
    } else {
        song.name = path;
        if (!inputRead(path, kSongImageInput, song.bytes, error)) return false;
    }
    // Testing for MIDI comes before validation so that a score gets advice on what to do with it
    // instead of a byte offset.
    if (isMidiFile(song.bytes)) {
        error = song.name +
                ": a Standard MIDI File, not a song image: render and play take it as it is, and the other "
                "commands take the song compile makes of it, as in: pianola-tool compile " +
                song.name + " [BANK.toml] -o SONG.bin";
        return false;
    }
    const SongCheck check = songValidate(song.bytes.data(), static_cast<uint32_t>(song.bytes.size()));
    if (!check.ok) {
        error = song.name + ": byte " + std::to_string(check.offset) + ": " + check.message;
        return false;
    }
    return true;
}
