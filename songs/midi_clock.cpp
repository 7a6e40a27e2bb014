/*
 * Moves a song's events onto a finer tick grid so that the player's whole-frame steps stay close
 * to the score's real time. midiClockPlace gathers the distinct event times, lets factorFor choose
 * how much finer the grid is, then simulates the player from time to time, choosing at each the
 * tick that lands nearest. Only afterwards are the events and the time division rewritten.
 */
#include "songs/midi_clock.h"

#include <algorithm>
#include <vector>

#include "player/player.h"

namespace {

constexpr uint64_t kFramesPerTick = 16;  // at most, on the finer grid
constexpr uint64_t kMaxDelta = (1u << 24) - 1;

template <typename F>
void eachList(SongData& song, F f) {
    // Gathering and moving both go through here, so they skip the same channels and each moved
    // tick has a placement.
    for (ChannelData& c : song.channels) {
        if (c.notes.empty()) continue;
        f(c.notes);
        f(c.programs);
        f(c.bends);
        for (auto& list : c.controllers) f(list);
    }
}

// The largest factor the player's limits allow.
uint32_t factorFor(SongData& song, const std::vector<uint32_t>& ticks) {
    // The default tempo counts only if it is in force at the first event; otherwise 0 lets the
    // score's own tempos decide.
    uint32_t tempo = song.globals.empty() || song.globals.front().tick > ticks.front() ? kDefaultTempo : 0;
    for (const GlobalEvent& g : song.globals) tempo = std::max(tempo, g.tempo);
    // A tick lasts 441 tempo / (division 10000) frames.
    const uint64_t unit = uint64_t{song.timeDivision} * 10000 * kFramesPerTick;
    // Rounded up: at division 960 and tempo 500000, 220500000 / 153600000 gives 2, so a tick lasts
    // 11.48 frames instead of 22.97.
    uint64_t factor = (uint64_t{441} * tempo + unit - 1) / unit;
    uint64_t longest = 0;
    // Deltas are unsigned differences, so each list must be in tick order.
    eachList(song, [&](const std::vector<ChannelEvent>& list) {
        uint32_t prev = 0;
        for (const ChannelEvent& e : list) longest = std::max<uint64_t>(longest, e.tick - prev), prev = e.tick;
    });
    uint32_t prev = 0;
    for (const GlobalEvent& g : song.globals) longest = std::max<uint64_t>(longest, g.tick - prev), prev = g.tick;
    // One more tick a delta for placing an event a fraction later.
    factor = std::min(factor, (kMaxDelta - 1) / std::max<uint64_t>(longest + 1, 1));
    factor = std::min(factor, uint64_t{0xFFFFFFFEu} / (uint64_t{ticks.back()} + 1));
    factor = std::min(factor, uint64_t{0xFFFFFFFFu} / (uint64_t{song.timeDivision} * 10000));
    return static_cast<uint32_t>(std::max<uint64_t>(factor, 1));
}

}  // namespace

ClockPlacement midiClockPlace(SongData& song) {
    ClockPlacement out;
    std::vector<uint32_t> ticks;
    eachList(song, [&](const std::vector<ChannelEvent>& list) {
        for (const ChannelEvent& e : list) ticks.push_back(e.tick);
    });
    for (const GlobalEvent& g : song.globals) ticks.push_back(g.tick);
    // Each distinct time is placed once, so events that coincide in the score still coincide
    // afterwards.
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    if (ticks.empty() || song.timeDivision == 0) return out;
    const uint32_t m = factorFor(song, ticks);
    const uint64_t scoreDivisor = uint64_t{song.timeDivision} * 10000;  // frames = ticks 441 tempo / this
    // factorFor's last limit is what keeps this product within 32 bits.
    const uint32_t tickDivisor = song.timeDivision * m * 10000;

    // The score's frame of each time, times scoreDivisor, from the first
    // event; and the player's steps through the finer grid.
    std::vector<uint32_t> placed(ticks.size());
    // Kept as an undivided fraction, so the target itself gathers no rounding error however long
    // the song is.
    unsigned __int128 exact = 0;  // frames x scoreDivisor at ticks[i]
    uint64_t frame = 0;           // the player's frame of the last step
    uint32_t remainder = 0, at = ticks.front() * m;
    uint32_t tempo = kDefaultTempo;
    size_t global = 0;
    auto tempoUpTo = [&](uint32_t tick) {
        while (global < song.globals.size() && song.globals[global].tick <= tick) tempo = song.globals[global++].tempo;
    };
    tempoUpTo(ticks.front());
    placed[0] = at;
    for (size_t i = 1; i < ticks.size(); ++i) {
        const uint32_t factor = 441 * tempo;
        exact += static_cast<unsigned __int128>(ticks[i] - ticks[i - 1]) * factor;
        // In these units a fine tick lasts factor / m, which turns the remaining distance into the
        // guess.
        const unsigned __int128 here = static_cast<unsigned __int128>(frame) * scoreDivisor;
        // The span that lands nearest: around the ticks the distance needs.
        const uint64_t guess = exact > here ? static_cast<uint64_t>((exact - here) * m / factor) : 0;
        // The first candidate is to stay on the current tick, which is how two very close times
        // come to share one.
        uint32_t bestTicks = 0, bestSpan = 0, bestRemainder = remainder;
        unsigned __int128 bestError = exact > here ? exact - here : here - exact;
        // With a guess of 2 this tries 1 to 4 ticks. Zero is skipped because it is already the
        // starting candidate.
        for (uint64_t d = guess > 0 ? guess - 1 : 1; d <= guess + 2; ++d) {
            if (d == 0) continue;
            // Each candidate works on its own copy; only the winner's remainder is carried on.
            uint32_t r = remainder;
            const uint32_t span = playerSpan(static_cast<uint32_t>(d), 0, factor, tickDivisor, &r);
            const unsigned __int128 lands = static_cast<unsigned __int128>(frame + span) * scoreDivisor;
            const unsigned __int128 error = lands > exact ? lands - exact : exact - lands;
            if (error < bestError)
                bestError = error, bestTicks = static_cast<uint32_t>(d), bestSpan = span, bestRemainder = r;
        }
        // This never decreases, which keeps the events in order.
        at += bestTicks;
        frame += bestSpan;
        remainder = bestRemainder;
        placed[i] = at;
        out.worstFrames =
            std::max<uint64_t>(out.worstFrames, static_cast<uint64_t>((bestError + scoreDivisor / 2) / scoreDivisor));
        // Applied after the span, so a tempo change at this time affects only what follows it.
        tempoUpTo(ticks[i]);
    }
    auto move = [&](uint32_t tick) {
        return placed[static_cast<size_t>(std::lower_bound(ticks.begin(), ticks.end(), tick) - ticks.begin())];
    };
    eachList(song, [&](std::vector<ChannelEvent>& list) {
        for (ChannelEvent& e : list) e.tick = move(e.tick);
    });
    for (GlobalEvent& g : song.globals) g.tick = move(g.tick);
    song.timeDivision *= m;
    out.factor = m;
    return out;
}
