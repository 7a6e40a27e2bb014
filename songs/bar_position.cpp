/*
 * Finds the beat table's entry for a time by binary search and unpacks its bar and beat, or moves
 * some bars away and returns that bar's start. The table must be sorted by time, and for
 * barStartFrom by bar as well. Both functions deal with an empty table first, because entryAt
 * returns 0 even when there is no entry 0.
 */
#include "songs/bar_position.h"

#include <algorithm>

namespace {

// Index of the last entry at or before `time`, or 0.
uint32_t entryAt(const BeatEntry* table, uint32_t count, uint32_t time) {
    const BeatEntry* end = table + count;
    // This is the first entry later than `time`, so the one before it is wanted: with times 0, 10
    // and 20, time 10 gives index 1.
    const BeatEntry* after =
        std::upper_bound(table, end, time, [](uint32_t t, const BeatEntry& e) { return t < e.time; });
    return after == table ? 0 : static_cast<uint32_t>(after - table - 1);
}

uint32_t barOf(const BeatEntry& e) { return e.position >> 16; }

}  // namespace

BarBeat barBeatAt(const BeatEntry* table, uint32_t count, uint32_t time) {
    if (count == 0) return {1, 1};
    const BeatEntry& e = table[entryAt(table, count, time)];
    // Steps are 32nd notes, so a quarter-note beat is 8 of them.
    const uint32_t step = e.position >> 8 & 0xFF;
    // Bars and steps are stored from 0 and shown from 1: step 17 is 17 / 8 = 2, so beat 3.
    return {barOf(e) + 1, step / 8 + 1};
}

uint32_t barStartFrom(const BeatEntry* table, uint32_t count, uint32_t time, int32_t bars) {
    if (count == 0) return 0;
    // Signed 64-bit values keep a move back from wrapping: bar 1 with `bars` -3 gives -2, which is
    // clamped to 0.
    const int64_t current = barOf(table[entryAt(table, count, time)]);
    const int64_t last = barOf(table[count - 1]);
    const uint32_t target = static_cast<uint32_t>(std::clamp<int64_t>(current + bars, 0, last));
    // The first entry that has reached the target bar is the bar's start.
    const BeatEntry* first =
        std::lower_bound(table, table + count, target, [](const BeatEntry& e, uint32_t bar) { return barOf(e) < bar; });
    return first == table + count ? table[count - 1].time : first->time;
}
