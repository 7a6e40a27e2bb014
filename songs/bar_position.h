#pragma once
// Bars and beats of song times, from the player's beat table (one entry per
// 32nd note: its time and bar << 16 | step << 8 | steps per bar).
#include <cstdint>

#include "player/player.h"

struct BarBeat {
    uint32_t bar;   // from 1
    uint32_t beat;  // from 1, in quarter notes (the table does not keep the signature's note value)
};

// The bar and beat at `time` (in the table's tick-rate units); bar 1, beat 1
// before the first entry or for an empty table.
BarBeat barBeatAt(const BeatEntry* table, uint32_t count, uint32_t time);

// The start time of the bar `bars` away from the one at `time` (negative:
// back), kept within the first and the last bar of the table.
uint32_t barStartFrom(const BeatEntry* table, uint32_t count, uint32_t time, int32_t bars);
