#pragma once
// The steps the player's scheduler makes through a song at 44100 Hz, walked
// on the song's own bytes: what the compiler checks a song against and what
// the decompiler lists in a bank where the player's limits are passed.
#include <cstdint>
#include <functional>
#include <vector>

#include "songs/song_builder.h"

struct SongStep {
    uint32_t tick;        // the step's time (the player's currentTime)
    uint32_t blockBytes;  // its MIDI block with every event due, end byte included
    uint32_t next;        // the next step's time; 0xFFFFFFFF after the last step
    uint64_t frames;      // the span to the next step in sample frames, before the
                          // player counts it modulo 2^32 (0 after the last step)
};

// Calls `visit` for every step, in order. Times are counted modulo 2^32 as
// the player counts them, one global event is applied per step and a step
// sends every channel event due at its time, however long its block. Each
// step takes at least one event, so the walk ends.
void songWalk(const SongData& song, const std::function<void(const SongStep&)>& visit);

// A span the player counts modulo 2^32: d ticks last d * tempoFactor /
// tickDivisor frames, with tempoFactor = 441 * tempo and tickDivisor =
// timeDivision * 10000, both modulo 2^32; one of 2^32 - 1 frames or more
// is miscounted.
struct LongSpan {
    uint32_t tick;    // of the step at the span's end
    uint64_t frames;  // before the player counts them modulo 2^32
};
std::vector<LongSpan> songLongSpans(const SongData& song);

// The times of the steps whose events need a block above the player's 4096
// bytes (it sends them in several blocks at that time), in increasing order,
// each once.
std::vector<uint32_t> songSplitBlocks(const SongData& song);
