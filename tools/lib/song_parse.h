#pragma once
// Reads a song image back into the builder's SongData: the inverse of
// songBuild for every image in the layout songBuild writes.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/song_builder.h"

// Parses `image`, checking every count, size and offset against its length
// (so any bytes are safe). `song.songLength` receives the header value as it
// is. Fails with a message naming the byte offset of the first problem.
bool songParse(const std::vector<uint8_t>& image, SongData& song, std::string& error);

// songBuild with the header's songLength written exactly as `song` holds
// it, 0 included (songBuild itself writes the last event tick for 0).
std::vector<uint8_t> songBuildExact(const SongData& song);
