#pragma once
// Rendering a song through the player into an audio file, shared by the
// render, say and audition commands.
#include <cstdint>
#include <string>

#include "tools/lib/song_file.h"

// Half an hour: longer than nearly any song (the built-in one takes under
// three minutes), 318 MB of 16-bit stereo at 44100 Hz. A song that plays on
// past its last event (a huge songLength, endless tails) stops here.
constexpr double kMaxRenderSeconds = 1800.0;

struct RenderOptions {
    std::string out;
    int32_t rate = 44100;
    int32_t from = 0;
    double seconds = -1.0;                  // < 0: until the song has ended and faded out
    double maxSeconds = kMaxRenderSeconds;  // the most an open-ended render may take
    std::string format = "pcm16";
    uint32_t seed = 1;
    uint32_t chunk = 1024;
    float gain = 1.0f;         // applied to every sample before it is written and measured
    bool measureOnly = false;  // no output: only the levels
};

// The levels of what a render wrote (after its gain).
struct RenderLevels {
    uint64_t frames = 0;
    float peak = 0.0f;        // largest magnitude of any sample
    double sumSquares = 0.0;  // of every sample, both sides
    uint64_t over = 0;        // samples of magnitude above 1.0 (full scale)
    uint64_t firstOver = 0;   // frame of the first of them
};

// The gain factor of `db` decibels, 10^(db/20) in double rounded once to
// float, computed without the C library so the bytes do not depend on it.
float renderGainOf(double db);

// Peak and RMS in dBFS (-inf for silence).
double renderPeakDb(const RenderLevels& l);
double renderRmsDb(const RenderLevels& l);

// Plays the song from o.from and writes o.seconds of it (or, when o.seconds
// is negative, until it has ended and stayed below -90 dBFS for 2 seconds, at
// most 60 seconds past its end, and fails when that takes more than
// o.maxSeconds) to o.out. A progress line goes to stderr when it is a
// terminal. Returns false with a message on failure; the output is then left
// as it was.
// With `levels`, also measures what it writes.
bool renderSongToFile(const LoadedSong& song, const RenderOptions& o, std::string& error,
                      RenderLevels* levels = nullptr);
