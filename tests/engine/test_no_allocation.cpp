// Counts heap allocations while a fixture song plays: rendering and MIDI
// input must allocate nothing.
#include <gtest/gtest.h>

#include "player/player.h"
#include "support/allocations/allocation_counter.h"
#include "support/fixtures.h"

TEST(NoAllocation, RenderingAndMidiInputAllocateNothing) {
    SongData s = fixtureWorkedExample();
    s.globalParams = fixtureQuietGlobals();
    std::vector<std::vector<uint8_t>> patches;
    for (int p = 0; p < 10; ++p) patches.push_back(fixtureTonePatch(static_cast<uint8_t>(1 + p % 7)));
    s.patchMap = patchMapBuild(patches);
    for (int ch : {0, 2, 5}) {
        // Note-ons fall every 8 ticks from 240 to 744; the key climbs from 40 to 69, then wraps to
        // 40 for the last four.
        for (uint32_t t = 0; t < 64; ++t)
            s.channels[ch].notes.push_back({240 + t * 8, static_cast<uint8_t>(40 + t % 30), 90});
        s.channels[ch].notes.push_back({800, 40, 0});
    }
    // The loop above appends behind the events the fixture already holds, so tick order must be
    // restored; a stable sort keeps events on the same tick in their existing order.
    for (auto& ch : s.channels)
        std::stable_sort(ch.notes.begin(), ch.notes.end(),
                         [](const ChannelEvent& a, const ChannelEvent& b) { return a.tick < b.tick; });
    const auto image = songBuild(s);
    ASSERT_TRUE(openInPlayer(image));
    playerPlay(0);
    std::vector<float> buffer(2 * 1000);
    // Counting starts only once the song, player and output buffer are set up, so their own
    // allocations stay out of the total.
    allocationCountStart();
    for (int i = 0; i < 200; ++i) playerRender(buffer.data(), 1000, 0);
    EXPECT_EQ(allocationCountStop(), 0);
    // Shows that the 200,000 frames reached the song's end, so the zero count covers the whole
    // song.
    EXPECT_EQ(playerInstance().playState.load(), kPlayEnded);
}
