#pragma once
// Places a song's events on the MIDI clock. The player rounds every span
// between two steps down to whole sample frames (song_steps.h), so a song
// with many steps plays fast: at 960 ticks a quarter and 120 bpm a tick is
// 22.97 frames, played as 22. Walking the player's own arithmetic
// (playerSpan), each event time goes to the tick of a finer grid (the
// division times a whole factor, so that a tick lasts at most 16 frames)
// whose step lands nearest the frame the score's tempo map gives it, counted
// from the first event at 44100 Hz. The error stays below half a tick plus a
// frame, 0.2 ms, over the whole song; the order of events never changes, and
// times closer than half a tick may share one.
#include <cstdint>

#include "songs/song_builder.h"

struct ClockPlacement {
    uint32_t factor = 1;       // image ticks per score tick
    uint64_t worstFrames = 0;  // the largest distance of a step from its frame
};

// Moves the ticks of the channels with notes and of the global events of
// `song` (ticks below 2^32, tempos within the player's limit) and multiplies
// its timeDivision; a factor that would pass the player's limits (2^32 - 1
// ticks, deltas of 2^24 - 1, timeDivision * 10000 below 2^32) is lowered, to
// 1 at least.
ClockPlacement midiClockPlace(SongData& song);
