// The beat position table: one entry per eighth of a quarter note from the
// song's start to its length, with its time in tick-rate units and its bar
// and step, computed from the global event list alone.
#include <cmath>
#include <cstdlib>

#include "player/player.h"

namespace {

// E = sum of (d_i * 8) div timeDivision + ((songLength - T) * 8) div
// timeDivision + 1, every term in 32-bit unsigned arithmetic on its own.
uint32_t beatEntryCount(const SongIndex& s, const GlobalReader& g) {
    uint32_t entries = 0, last = 0;
    for (uint32_t i = 0; i < g.count; ++i) {
        entries += g.delta(i) * 8u / s.timeDivision;
        last += g.delta(i);
    }
    return entries + (s.songLength - last) * 8u / s.timeDivision + 1u;
}

}  // namespace

uint32_t playerBuildBeatTable(BeatEntry** table) {
    if (table == nullptr) return 0;
    *table = nullptr;
    const Player& p = playerInstance();
    if (p.ready.load() == 0) return 0;
    const SongIndex& s = p.song;
    const GlobalReader g{s.globalEvents, s.globalEventCount};
    const uint32_t count = beatEntryCount(s, g);
    if (count > kMaxBeatEntries) return 0;
    auto* entries = static_cast<BeatEntry*>(std::malloc(sizeof(BeatEntry) * static_cast<size_t>(count)));
    if (entries == nullptr) return 0;

    uint32_t next = 0, last = 0, stepsPerBar = 32, tempo = 500000, bar = 0, step = 0;
    double sum = 0.0;
    for (uint32_t j = 0; j < count; ++j) {
        if (next < g.count) {
            const uint32_t at = last + g.delta(next);
            if ((s.timeDivision * j) >> 3 >= at) {
                // A denominator of 0 has no steps per bar; the bar keeps its own.
                if (g.denominator(next) != 0) stepsPerBar = g.numerator(next) * 32u / g.denominator(next);
                tempo = g.tempo(next);
                ++next;
                last = at;
                // A signature that leaves the current step past its bar's end
                // starts a new bar here, so the bar count keeps moving.
                if (step != 0 && step >= stepsPerBar) {
                    step = 0;
                    ++bar;
                }
            }
        }
        entries[j].time = static_cast<uint32_t>(std::fmod(sum, 4294967296.0));
        entries[j].position = bar * 65536u + step * 256u + stepsPerBar;
        if (++step == stepsPerBar) {
            step = 0;
            ++bar;
        }
        sum += static_cast<double>(static_cast<uint32_t>(p.tickRate) * tempo) * 0.000000125;
    }
    *table = entries;
    return count;
}
