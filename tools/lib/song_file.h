#pragma once
// Loading song images for the tool: from a file (validated against its
// length) or the song built into the program.
#include <cstdint>
#include <string>

#include "player/playback.h"  // LoadedSong

// Registers the image that an empty path stands for (the program's own song).
void songSetBuiltIn(const uint8_t* image, size_t size);

// Reads and validates `path` (empty: the built-in song, validated the same
// way). On failure returns false with one message naming the file, the byte
// offset and what is wrong; a MIDI file is named as such, with the command
// that makes a song of it.
bool songLoad(const std::string& path, LoadedSong& song, std::string& error);
