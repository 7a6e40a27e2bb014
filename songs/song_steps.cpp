#include "songs/song_steps.h"

#include <algorithm>

#include "engine/bytes.h"
#include "player/player.h"
#include "player/song_image.h"

namespace {

// The most events a list holds at one tick: its longest run of equal ticks.
size_t longestRun(const std::vector<ChannelEvent>& list) {
    size_t most = 0, run = 0;
    for (size_t i = 0; i < list.size(); ++i) {
        run = i > 0 && list[i].tick == list[i - 1].tick ? run + 1 : 1;
        most = std::max(most, run);
    }
    return most;
}

}  // namespace

void songWalk(const SongData& song, const std::function<void(const SongStep&)>& visit) {
    // The whole song's image: the blocks behind the lists do not change a
    // step, and it is built without a copy of the lists.
    const std::vector<uint8_t> image = songBuild(song);
    SongIndex index{};
    if (!songRead(index, image.data())) return;
    // A step holds at most every list's longest run of one tick, and no
    // message is longer than 3 bytes.
    size_t most = 0;
    for (const ChannelData& c : song.channels) {
        if (c.notes.empty()) continue;
        most += longestRun(c.notes) + longestRun(c.programs) + longestRun(c.bends);
        for (const auto& k : c.controllers) most += longestRun(k);
    }
    std::vector<uint8_t> block(3 * most + 1);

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
            if (nextGlobal == now) {
                factor = 441u * globals.tempo(globalIndex);
                if (++globalIndex < g) nextGlobal = now + globals.delta(globalIndex);
            }
            if (globalIndex < g) next = nextGlobal;
        }
        const uint32_t bytes =
            channelWalkStep(walk, index, now, next, block.data(), static_cast<uint32_t>(block.size()));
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
    std::sort(ticks.begin(), ticks.end());
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end());
    return ticks;
}
