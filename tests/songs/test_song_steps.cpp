// The tools' walk through a song against the player's own scheduler.
#include <gtest/gtest.h>

#include <random>

#include "player/player.h"
#include "songs/song_compile.h"
#include "songs/song_steps.h"
#include "support/fixtures.h"

namespace {

struct PlayerStep {
    uint32_t tick, next;
    uint64_t frames;
};

// Steps the player through the song without rendering. A step whose block
// was full continues at the same time; it is counted with its last piece.
std::vector<PlayerStep> playerSteps(const std::vector<uint8_t>& image) {
    std::vector<PlayerStep> steps;
    if (!openInPlayer(image)) return steps;
    Player& p = playerInstance();
    p.playState.store(kPlayPlaying);
    while (p.playState.load() == kPlayPlaying) {
        playerTick();
        if (p.walk.resume.active) continue;
        const bool last = p.playState.load() != kPlayPlaying;
        const uint64_t frames =
            last ? 0 : uint64_t(p.nextEventTime - p.currentTime) * p.tempoFactor / p.song.tickDivisor;
        steps.push_back({p.currentTime, last ? 0xFFFFFFFFu : p.nextEventTime, frames});
    }
    p.playState.store(kPlayStopped);
    playerClose();
    return steps;
}

// Lists whose deltas reach the longest a list holds pass tick 2^32 - 1 and
// go on from 0; the player then meets their events out of the order of the
// score, at the times it counts. Notes at one tick overflow its block.
TEST(SongSteps, TheWalkIsThePlayersOwn) {
    std::mt19937 rng(5);
    auto uniform = [&rng](uint32_t low, uint32_t high) {
        return std::uniform_int_distribution<uint32_t>(low, high)(rng);
    };
    size_t wrapped = 0, split = 0, long_ = 0;
    for (int song = 0; song < 40; ++song) {
        SongData s = fixtureSongBase();
        s.timeDivision = uniform(0, 1) ? uniform(1, 200) : uniform(1, 0xFFFFFFFFu / 10000);
        s.globals.clear();
        uint32_t tick = 0;
        for (uint32_t g = uniform(0, 4); g > 0; --g) {
            tick += uniform(0, 2) ? uniform(0, 100) : uniform(0xF00000, kMaxDeltaTicks);
            s.globals.push_back({tick, uniform(0, 0xFFFFFFFFu), 4, 4, 8});
        }
        for (int ch : {0, 3, 9}) {
            auto& notes = s.channels[ch].notes;
            const bool far = uniform(0, 2) == 0;
            tick = 0;
            for (uint32_t n = far ? uniform(260, 300) : uniform(1, 40); n > 0; --n) {
                tick += far ? uniform(0xF00000, kMaxDeltaTicks) : uniform(0, 3) ? uniform(0, 50) : 0;
                notes.push_back({tick, static_cast<uint8_t>(uniform(0, 127)), static_cast<uint8_t>(uniform(0, 127))});
            }
            if (uniform(0, 3) == 0)
                for (uint32_t n = 2100; n > 0; --n) notes.push_back({tick, 60, 0});
            s.channels[ch].controllers[6] = {{0, 90, 0}, {0, 91, 0}, {5, 92, 0}};
        }
        const std::vector<SongStep> expected = [&] {
            std::vector<SongStep> v;
            songWalk(s, [&v](const SongStep& step) { v.push_back(step); });
            return v;
        }();
        const std::vector<PlayerStep> steps = playerSteps(songBuild(s));
        ASSERT_EQ(steps.size(), expected.size()) << song;
        for (size_t i = 0; i < steps.size(); ++i) {
            ASSERT_EQ(steps[i].tick, expected[i].tick) << song << " step " << i;
            ASSERT_EQ(steps[i].next, expected[i].next) << song << " step " << i;
            ASSERT_EQ(steps[i].frames, expected[i].frames) << song << " step " << i;
            if (i > 0 && steps[i].tick < steps[i - 1].tick) ++wrapped;
            if (expected[i].blockBytes > kMidiBlockSize) ++split;
        }
        long_ += songLongSpans(s).size();
    }
    // The songs show what they are made for.
    EXPECT_GT(wrapped, 0u);
    EXPECT_GT(split, 0u);
    EXPECT_GT(long_, 0u);
}

}  // namespace
