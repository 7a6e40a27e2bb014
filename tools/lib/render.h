#pragma once
// Rendering a song through the player into a WAV file, shared by the
// render, say and audition commands.
#include <cstdint>
#include <string>

#include "tools/lib/song_file.h"

struct RenderOptions {
    std::string out;
    int32_t rate = 44100;
    int32_t from = 0;
    double seconds = -1.0;  // < 0: until the song has ended and faded out
    std::string format = "pcm16";
    uint32_t seed = 1;
    uint32_t chunk = 1024;
};

// Plays the song from o.from and writes o.seconds of it (or, when o.seconds
// is negative, until it has ended and stayed below -90 dBFS for 2 seconds, at
// most 60 seconds past its end) to o.out. A progress line goes to stderr
// when it is a terminal. Returns false with a message on failure; no output
// file is left behind then.
bool renderSongToWav(const LoadedSong& song, const RenderOptions& o, std::string& error);
