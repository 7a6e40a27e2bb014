#pragma once
// Loading song images for the tool: from a file (validated against its
// length) or the song built into the program.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct LoadedSong {
    std::vector<uint8_t> bytes;  // the image; stays in place while the player uses it
    std::string name;            // the path, or "built-in song"
    // A compiled score's patch name per channel (its first program change);
    // empty for images, which carry no names.
    std::array<std::string, 16> channelPatches{};
};

// Registers the image that an empty path stands for (the program's own song).
void songSetBuiltIn(const uint8_t* image, size_t size);

// Reads and validates `path` (empty: the built-in song, validated the same
// way). On failure returns false with one message naming the file, the byte
// offset and what is wrong; a MIDI file is named as such, with the command
// that makes a song of it.
bool songLoad(const std::string& path, LoadedSong& song, std::string& error);
