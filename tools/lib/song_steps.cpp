/*
 * Rebuilds a song's lists as an image and goes through it from one due time to the next, handing
 * each step to a callback. songLongSpans and songSplitBlocks are filters over that one walk, so
 * both judge the same steps. The tempo in force carries over from step to step until a global
 * event replaces it.
 */
#include "tools/lib/song_steps.h"

#include <algorithm>

#include "engine/bytes.h"
#include "player/player.h"
#include "player/song_image.h"

void songWalk(const SongData& song, const std::function<void(const SongStep&)>& visit) {
    // The lists and globals alone: the blocks behind them do not change a step.
    SongData lists;
    lists.timeDivision = song.timeDivision;
    lists.songLength = 1;
    lists.globals = song.globals;
    lists.channels = song.channels;
    const std::vector<uint8_t> image = songBuild(lists);
    SongIndex index{};
    // A refused image gives no visits, so both filters then return empty lists.
    if (!songRead(index, image.data())) return;
    size_t events = 0;
    for (const ChannelData& c : lists.channels) {
        if (c.notes.empty()) continue;
        events += c.notes.size() + c.programs.size() + c.bends.size();
        for (const auto& k : c.controllers) events += k.size();
    }
    // Room for all events falling in one step, plus the end byte: 10 events give 31 bytes.
    std::vector<uint8_t> block(3 * events + 1);  // no message is longer than 3 bytes

    const uint32_t g = index.globalEventCount;
    const GlobalReader globals{index.globalEvents, g};
    const uint32_t divisor = index.tickDivisor;
    uint32_t factor = 441u * kDefaultTempo;
    uint32_t globalIndex = 0, nextGlobal = 0, next = 0xFFFFFFFFu;
    if (g != 0) next = nextGlobal = globals.delta(0);
    ChannelWalk walk;
    channelWalkRewind(walk, index, next);
    while (next != 0xFFFFFFFFu) {
        const uint32_t now = next;
        next = 0xFFFFFFFFu;
        if (globalIndex < g) {
            // One global event is taken per step, so a second one at the same tick makes another
            // step with next equal to now and 0 frames.
            if (nextGlobal == now) {
                factor = 441u * globals.tempo(globalIndex);
                if (++globalIndex < g) nextGlobal = now + globals.delta(globalIndex);
            }
            if (globalIndex < g) next = nextGlobal;
        }
        const uint32_t bytes =
            channelWalkStep(walk, index, now, next, block.data(), static_cast<uint32_t>(block.size()));
        // A tempo applied in this step already counts for the span after it. With tempo 500000 and
        // timeDivision 480, 480 ticks last 480 * 220500000 / 4800000 = 22050 frames. The tick
        // difference wraps in 32 bits, so a span across the wrap still comes out right.
        const uint64_t frames = next == 0xFFFFFFFFu || divisor == 0 ? 0 : uint64_t(next - now) * factor / divisor;
        visit({now, bytes, next, frames});
    }
}

std::vector<LongSpan> songLongSpans(const SongData& song) {
    std::vector<LongSpan> spans;
    songWalk(song, [&spans](const SongStep& s) {
        if (s.frames >= 0xFFFFFFFFu) spans.push_back({s.next, s.frames});
    });
    return spans;
}

std::vector<uint32_t> songSplitBlocks(const SongData& song) {
    std::vector<uint32_t> ticks;
    songWalk(song, [&ticks](const SongStep& s) {
        if (s.blockBytes > kMidiBlockSize) ticks.push_back(s.tick);
    });
    // Ticks can go back to small values where the count wraps, and unique drops only neighbouring
    // repeats.
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}
