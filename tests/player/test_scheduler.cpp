/*
 * Checks at which frame each step of a song falls and which MIDI bytes it sends. Apart from the
 * span arithmetic, which is called directly, the tests edit a fixture song, build its image, open
 * it in the player and start playback, then attach a BlockRecorder and render. Rendering is what
 * moves the song on; the recorder keeps the tick, frame and bytes of each block for comparison.
 * The player is one shared instance, so a test opens its own image before it reads any player
 * state.
 */
#include <gtest/gtest.h>

#include "player/player.h"
#include "support/fixtures.h"

namespace {

// Tests call this to advance the player, not for the sound. The buffer needs two floats per frame,
// and the last argument 0 makes the render overwrite it instead of adding to it.
std::vector<float> renderFrames(uint32_t frames) {
    std::vector<float> buf(2 * static_cast<size_t>(frames));
    playerRender(buf.data(), frames, 0);
    return buf;
}

}  // namespace

TEST(Scheduler, SpanSamplesCarriesOnlyWhenTheRemainderWraps) {
    // The embedded tempo: 441 * 371519 over 128 * 10000.
    uint32_t remainder = 0;
    // One tick is 163839879 / 1280000 frames, 121 parts short of 128: the span is 127 and the
    // remainder 1280000 - 121 = 1279879.
    EXPECT_EQ(playerSpan(1, 0, 163839879u, 1280000u, &remainder), 127u);
    EXPECT_EQ(remainder, 1279879u);
    // 35 ticks leave 1275765, which is added to the 1279879 kept from before. The sum 2555644
    // exceeds the divisor, yet no frame is carried: the remainder goes on growing until its 32
    // bits wrap.
    EXPECT_EQ(playerSpan(36, 1, 163839879u, 1280000u, &remainder), 4479u);
    EXPECT_EQ(remainder, 2555644u);

    remainder = 0;
    // Each span adds 1279879. After 3355 spans the remainder is 4293994045, still below 2^32; the
    // next addition wraps it, and that span alone gets the extra frame.
    for (int i = 1; i <= 3356; ++i) {
        const uint32_t span = playerSpan(1, 0, 163839879u, 1280000u, &remainder);
        ASSERT_EQ(span, i < 3356 ? 127u : 128u) << "span " << i;
    }
}

TEST(Scheduler, WorkedExampleFirstSteps) {
    const auto image = songBuild(fixtureWorkedExample());
    ASSERT_TRUE(openInPlayer(image));
    const Player& p = playerInstance();
    // Opening sets the default tempo, 44100 * 5000 for 500000 us per quarter. The song's own tempo
    // comes with the step at tick 0, so the same field reads 163839879 after the render.
    EXPECT_EQ(p.tempoFactor, 220500000u);
    EXPECT_EQ(p.song.tickDivisor, 1280000u);
    EXPECT_EQ(p.nextEventTime, 0u);
    BlockRecorder rec;
    playerPlay(0);
    rec.start();
    // The third block falls on frame 127 + 4479, counted from 0, so one more frame must be
    // rendered to reach it.
    renderFrames(127 + 4479 + 1);
    ASSERT_GE(rec.blocks.size(), 3u);
    EXPECT_EQ(p.tempoFactor, 163839879u);
    EXPECT_EQ(rec.blocks[0].frame, 0u);
    EXPECT_EQ(hexBytes(rec.blocks[0].bytes), "c0 00 c1 01 c2 02 c5 04 c6 05 c7 06 c8 07 c9 08 ca 09 fd");
    EXPECT_EQ(rec.blocks[1].frame, 127u);
    EXPECT_EQ(rec.blocks[1].tick, 1u);
    // Running status shares one status byte between messages of one kind on
    // one channel and never crosses channels or kinds.
    EXPECT_EQ(hexBytes(rec.blocks[1].bytes)
                  .rfind("c0 00 b0 06 0c 07 5c e0 00 40 c1 01 b1 06 0c 07 64 e1 00 40 91 30 64 "
                         "c2 02 b2 06 0c 07 5a e2 00 40 c5 04",
                         0),
              0u)
        << hexBytes(rec.blocks[1].bytes);
    EXPECT_EQ(rec.blocks[2].frame, 127u + 4479u);
    // Velocity 0 on a note-on status ends the note 0x30 that the block before struck with 0x64.
    EXPECT_EQ(hexBytes(rec.blocks[2].bytes), "91 30 00 fd");
}

// A step takes one program and one event of a controller from their lists but all the notes of the
// tick. Two programs and three controller values at tick 10 therefore need three blocks, with both
// notes in the first.
TEST(Scheduler, SameTickEventsOfOtherListsGoOutInSuccessiveBlocksAtOneFrame) {
    SongData s = fixtureSongBase();
    s.channels[0].notes = {{10, 60, 100}, {10, 64, 100}, {20, 60, 0}};
    s.channels[0].programs = {{10, 0, 0}, {10, 0, 0}};
    s.channels[0].controllers[6] = {{10, 100, 0}, {10, 90, 0}, {10, 80, 0}};
    const auto image = songBuild(s);
    ASSERT_TRUE(openInPlayer(image));
    BlockRecorder rec;
    playerPlay(0);
    rec.start();
    renderFrames(1300);
    ASSERT_EQ(rec.blocks.size(), 4u);  // tick 0 (the global event), then three at tick 10
    EXPECT_EQ(hexBytes(rec.blocks[0].bytes), "fd");
    EXPECT_EQ(hexBytes(rec.blocks[1].bytes), "c0 00 b0 07 64 90 3c 64 40 64 fd");
    EXPECT_EQ(hexBytes(rec.blocks[2].bytes), "c0 00 b0 07 5a fd");
    EXPECT_EQ(hexBytes(rec.blocks[3].bytes), "b0 07 50 fd");
    for (int i = 1; i < 4; ++i) EXPECT_EQ(rec.blocks[i].frame, rec.blocks[1].frame) << i;
    EXPECT_EQ(rec.blocks[1].frame, 1279u);  // one span of 10 ticks, 1279.9992 frames rounded down
}

TEST(Scheduler, FirstEventLateAndNoGlobalEvents) {
    SongData s = fixtureSongBase();
    s.globals.clear();
    s.channels[3].notes = {{500, 60, 100}, {628, 60, 0}};
    const auto image = songBuild(s);
    ASSERT_TRUE(openInPlayer(image));
    EXPECT_EQ(playerInstance().tempoFactor, 44100u * 5000u);
    BlockRecorder rec;
    playerPlay(0);
    rec.start();
    renderFrames(30000);
    ASSERT_EQ(rec.blocks.size(), 2u);
    EXPECT_EQ(rec.blocks[0].frame, 0u);  // the time before the first event is not played
    EXPECT_EQ(hexBytes(rec.blocks[0].bytes), "93 3c 64 fd");
    // 128 ticks at 500000 us per quarter: exactly half a second.
    EXPECT_EQ(rec.blocks[1].frame, 22050u);
    EXPECT_EQ(playerInstance().playState.load(), kPlayEnded);
    // A further step sends nothing.
    const size_t before = rec.blocks.size();
    playerTick();
    EXPECT_EQ(rec.blocks.size(), before);
}

TEST(Scheduler, NotesBeyondOneBlockSplitIntoStepsAtTheSameFrame) {
    SongData s = fixtureSongBase();
    // A block of 4096 bytes holds a status byte, 2047 note pairs and the end byte, so 3000 notes
    // need two steps: 2047, then 953. The modulo keeps note numbers within 0 to 127.
    for (int i = 0; i < 3000; ++i) s.channels[0].notes.push_back({4, static_cast<uint8_t>(i % 128), 1});
    s.channels[0].notes.push_back({8, 0, 0});
    const auto image = songBuild(s);
    ASSERT_TRUE(openInPlayer(image));
    BlockRecorder rec;
    playerPlay(0);
    rec.start();
    renderFrames(2000);
    size_t notes = 0;
    uint64_t frame = 0;
    for (const auto& b : rec.blocks) {
        ASSERT_LE(b.bytes.size(), kMidiBlockSize);
        if (b.tick != 4) continue;
        if (notes == 0) frame = b.frame;
        EXPECT_EQ(b.frame, frame);
        // "90" once, then note and velocity pairs, then the end byte.
        notes += (b.bytes.size() - 2) / 2;
    }
    EXPECT_EQ(notes, 3000u);
}

TEST(Scheduler, BlocksFillToTheLastByteUnderRunningStatus) {
    // Channel 1 strikes `notes` notes (0, 1, 2, ... with velocity 1) at tick 4;
    // other events share the tick. Each block at tick 4 is shown as its
    // length, its first four bytes and its last three.
    struct Case {
        const char* what;
        int notes;
        std::vector<ChannelEvent> programs;  // channel 1
        std::vector<ChannelEvent> other;     // channel 2: programs, or controller 7 when `controls`
        bool controls;
        std::vector<std::string> blocks;
    };
    // The lengths are sums: 1 + 2 * 2047 + 1 = 4096 for notes alone, 2 + 1 + 2 * 2046 + 1 = 4096
    // with a program in front. In the last case the notes take 4094 with the end byte, and a
    // controller of three bytes would make 4097, so it waits for the next block.
    const std::vector<Case> cases = {
        {"2047 notes fill one block", 2047, {}, {}, false, {"4096 90 00 01 01 .. 7e 01 fd"}},
        {"2048 notes", 2048, {}, {}, false, {"4096 90 00 01 01 .. 7e 01 fd", "4 90 7f 01 fd"}},
        {"2046 notes after the first of two programs",
         2046,
         {{4, 1, 0}, {4, 2, 0}},
         {},
         false,
         {"4096 c0 01 90 00 .. 7d 01 fd", "3 c0 02 fd"}},
        // The note that does not fit still sounds with the first program: the
        // next step goes on with the notes before the second program.
        {"2047 notes after the first of two programs",
         2047,
         {{4, 1, 0}, {4, 2, 0}},
         {},
         false,
         {"4096 c0 01 90 00 .. 7d 01 fd", "4 90 7e 01 fd", "3 c0 02 fd"}},
        {"another channel's program fills the block", 2046, {}, {{4, 5, 0}}, false, {"4096 90 00 01 01 .. c1 05 fd"}},
        {"another channel's controller does not fit",
         2046,
         {},
         {{4, 100, 0}},
         true,
         {"4094 90 00 01 01 .. 7d 01 fd", "4 b1 07 64 fd"}},
    };
    for (const Case& c : cases) {
        SongData s = fixtureSongBase();
        // Without the global event at tick 0 the song's first event is at tick 4, which then plays
        // at frame 0.
        s.globals.clear();
        for (int i = 0; i < c.notes; ++i) s.channels[0].notes.push_back({4, static_cast<uint8_t>(i % 128), 1});
        s.channels[0].notes.push_back({8, 0, 0});
        s.channels[0].programs = c.programs;
        if (!c.other.empty()) {
            s.channels[1].notes = {{8, 60, 0}};
            (c.controls ? s.channels[1].controllers[6] : s.channels[1].programs) = c.other;
        }
        // Six records cover programs 0 to 5, the highest one a case selects.
        s.patchMap = patchMapBuild({fixturePatchRecord(), fixturePatchRecord(), fixturePatchRecord(),
                                    fixturePatchRecord(), fixturePatchRecord(), fixturePatchRecord()});
        const auto image = songBuild(s);
        ASSERT_TRUE(openInPlayer(image)) << c.what;
        BlockRecorder rec;
        playerPlay(0);
        rec.start();
        // Tick 8 is about 689 frames away at the default tempo, so 100 frames hold just the steps
        // at tick 4.
        renderFrames(100);
        std::vector<std::string> got;
        for (const auto& b : rec.blocks) {
            if (b.tick != 4) continue;
            EXPECT_EQ(b.frame, 0u) << c.what;
            const size_t n = b.bytes.size();
            std::string line = std::to_string(n) + " ";
            if (n <= 8) {
                line += hexBytes(b.bytes);
            } else {
                line += hexBytes({b.bytes.begin(), b.bytes.begin() + 4}) + " .. " +
                        hexBytes({b.bytes.end() - 3, b.bytes.end()});
            }
            got.push_back(line);
        }
        EXPECT_EQ(got, c.blocks) << c.what;
    }
}
