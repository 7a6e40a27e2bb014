#pragma once
// Reads a song image back into the builder's SongData: the inverse of
// songBuild. A SpeechTexts block in another layout than speechTextsBuild's
// is kept as it stands beside its texts, and so are bytes behind it.
#include <cstdint>
#include <string>
#include <vector>

#include "songs/song_builder.h"

// Parses `image`, checking every count, size and offset against its length
// (so any bytes are safe). `song.songLength` receives the header value as it
// is. Fails with a message naming the byte offset of the first problem.
bool songParse(const std::vector<uint8_t>& image, SongData& song, std::string& error);

// The texts of a SpeechTexts block of 1 to 8191 bytes, read as the player
// reads them, and the offset of each. Fails when the count or an offset
// does not fit the block or a text has no zero byte before its end.
bool speechTextsSplit(const std::vector<uint8_t>& block, std::vector<std::string>& texts,
                      std::vector<uint32_t>& offsets, std::string& error);

// songBuild with the header's songLength written exactly as `song` holds
// it, 0 included (songBuild itself writes the last event tick for 0).
std::vector<uint8_t> songBuildExact(const SongData& song);
