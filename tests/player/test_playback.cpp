#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "engine/engine.h"
#include "player/player.h"
#include "support/fixtures.h"

namespace {

// A song whose ticks last exactly 441 frames (10 ms) at 44100 Hz: no global
// events (500000 us per quarter) and 50 ticks per quarter.
SongData tenMillisecondTicks() {
    SongData s = fixtureSongBase();
    s.globals.clear();
    s.timeDivision = 50;
    s.channels[0].notes = {{0, 60, 100}, {3, 62, 100}, {5, 60, 0}, {9, 62, 0}, {200, 64, 0}};
    return s;
}

std::vector<BlockRecorder::Block> playAndRecord(const std::vector<uint8_t>& image, int32_t from,
                                                const std::vector<uint32_t>& pieces, std::vector<float>* out) {
    EXPECT_TRUE(openInPlayer(image));
    BlockRecorder rec;
    playerPlay(from);
    rec.start();
    for (uint32_t n : pieces) {
        std::vector<float> buf(2 * static_cast<size_t>(n));
        playerRender(buf.data(), n, 0);
        if (out) out->insert(out->end(), buf.begin(), buf.end());
    }
    return rec.blocks;
}

}  // namespace

TEST(Playback, StoppedPlayerWritesZerosOrLeavesTheBufferAlone) {
    const auto image = songBuild(tenMillisecondTicks());
    ASSERT_TRUE(openInPlayer(image));
    std::vector<float> buf(64, 0.25f);
    playerRender(buf.data(), 32, 1);
    for (float x : buf) EXPECT_EQ(x, 0.25f);
    playerRender(buf.data(), 32, 0);
    for (float x : buf) EXPECT_EQ(x, 0.0f);
    playerRender(nullptr, 32, 0);  // a null buffer changes nothing
    EXPECT_EQ(playerIsPlaying(), 0);
}

TEST(Playback, FadeOf44100FramesEndsInAStop) {
    const auto image = songBuild(tenMillisecondTicks());
    ASSERT_TRUE(openInPlayer(image));
    playerPlay(0);
    EXPECT_EQ(playerIsPlaying(), 1);
    EXPECT_EQ(playerStop(1000), 44100u);
    EXPECT_FLOAT_EQ(playerInstance().fadeStep.load(), 1.0f / 44100.0f);
    // The fade scales what the buffer holds (add mode), frame by frame, the
    // gain taken before it falls: frame 0 keeps its full level.
    std::vector<float> buf(2 * 1000);
    uint32_t frame = 0;
    while (playerIsPlaying() && frame < 50000) {
        std::fill(buf.begin(), buf.end(), 1.0f);
        playerRender(buf.data(), 1000, 1);
        if (frame == 0) {
            EXPECT_NEAR(buf[0], 1.0f, 1e-6f);
        }
        if (frame == 22000) {
            EXPECT_NEAR(buf[2 * 50], 0.5f, 1e-3f);
        }
        frame += 1000;
    }
    EXPECT_EQ(frame, 45000u);  // the call holding frame 44100 stops the player
    EXPECT_EQ(playerInstance().fadeGain.load(), 0.0f);
    // The gain reaches 0 near frame 44100 (single-precision steps drift by a
    // few frames) and stays there.
    size_t zero = 0;
    while (zero < 1000 && buf[2 * zero] != 0.0f) ++zero;
    EXPECT_NEAR(static_cast<double>(zero), 100.0, 50.0);
    for (size_t i = zero; i < 1000; ++i) ASSERT_EQ(buf[2 * i + 1], 0.0f) << i;
    // Later renders pass silence through the zero gain and stop again.
    playerRender(buf.data(), 0, 0);
    EXPECT_EQ(playerInstance().playState.load(), kPlayStopped);
}

TEST(Playback, StopWithoutFadeAndFadesOfNoFrames) {
    const auto image = songBuild(tenMillisecondTicks());
    ASSERT_TRUE(openInPlayer(image));
    playerPlay(0);
    EXPECT_EQ(playerStop(1000), 44100u);
    EXPECT_EQ(playerStop(0), 0u);  // during a fade: stops at once
    EXPECT_EQ(playerIsPlaying(), 0);
    playerPlay(0);
    EXPECT_EQ(playerInstance().fadeStep.load(), 0.0f);
    // 0.01 ms at 44100 Hz is no frame at all: stopped at once.
    playerInit(100000);
    EXPECT_EQ(playerStop(1), 0u);
    EXPECT_EQ(playerIsPlaying(), 0);
}

TEST(Playback, FadeLengthsAreHeldToWhat32BitsCount) {
    const auto image = songBuild(tenMillisecondTicks());
    struct Case {
        int32_t tickRate, sampleRate, fadeTime;
        uint32_t frames;  // 0: stops at once
    };
    const Case cases[] = {
        {1000, 44100, 97391548, 4294967266u},  // the longest that fits: 4294967266.8 frames
        {1000, 44100, 97391549, 0xFFFFFFFFu},  // 2^32 + 14.9 frames: held, not a 14-frame fade
        {1000, 96000, INT32_MAX, 0xFFFFFFFFu},
        {1, 44100, INT32_MAX, 0xFFFFFFFFu},
        {1000, 44100, -1000, 0u},  // a negative length is no fade at all
        {-1000, 44100, 1000, 0u},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(openInPlayer(image, c.sampleRate));
        playerInit(c.tickRate);
        ASSERT_EQ(playerOpen(image.data(), c.sampleRate), 1);
        playerPlay(0);
        const std::string what = std::to_string(c.tickRate) + " " + std::to_string(c.fadeTime);
        EXPECT_EQ(playerStop(c.fadeTime), c.frames) << what;
        std::vector<float> buf(2 * 100, 1.0f);
        playerRender(buf.data(), 100, 1);
        if (c.frames == 0) {
            EXPECT_EQ(playerIsPlaying(), 0) << what;
            continue;
        }
        EXPECT_EQ(playerInstance().fadeStep.load(), static_cast<float>(1.0 / c.frames)) << what;
        // The gain has hardly moved after 100 frames and the song plays on.
        EXPECT_EQ(playerIsPlaying(), 1) << what;
        EXPECT_GT(buf[2 * 99], 0.999f) << what;
    }
    playerInit(1000);
}

TEST(Playback, PositioningRunsEarlierStepsWithoutRendering) {
    const auto image = songBuild(tenMillisecondTicks());
    // Start at 25 ms (1102 frames): tick 0 (frame 0) ran while positioning;
    // tick 3 (frame 1323) comes 221 frames into the render.
    auto blocks = playAndRecord(image, 25, {2000}, nullptr);
    ASSERT_GE(blocks.size(), 2u);
    EXPECT_TRUE(blocks[0].positioning);
    EXPECT_EQ(blocks[0].tick, 0u);
    blocks.erase(blocks.begin());
    EXPECT_EQ(blocks[0].tick, 3u);
    EXPECT_EQ(blocks[0].frame, 1323u - 1102u);
    EXPECT_EQ(playerInstance().engine.voiceChannel[0], -1);  // the silent fixture patch frees its voices
    // A start exactly on an event's frame leaves it for the first render frame.
    blocks = playAndRecord(image, 30, {1}, nullptr);
    ASSERT_EQ(blocks.size(), 2u);
    blocks.erase(blocks.begin());
    EXPECT_EQ(blocks[0].tick, 3u);
    EXPECT_EQ(blocks[0].frame, 0u);
    // A start past the last event runs every step: the song has ended.
    blocks = playAndRecord(image, 2500, {100}, nullptr);
    ASSERT_EQ(blocks.size(), 5u);
    EXPECT_TRUE(blocks.back().positioning);
    EXPECT_EQ(playerInstance().playState.load(), kPlayEnded);
    EXPECT_EQ(playerIsPlaying(), 0);
}

TEST(Playback, SplitRendersSendTheSameBlocksAtTheSameFrames) {
    const auto image = songBuild(fixtureWorkedExample());
    std::vector<float> whole, pieces;
    const auto a = playAndRecord(image, 0, {5000}, &whole);
    const auto b = playAndRecord(image, 0, {1, 127, 2, 870, 4000}, &pieces);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        EXPECT_EQ(a[i].frame, b[i].frame) << i;
        EXPECT_EQ(a[i].bytes, b[i].bytes) << i;
    }
    EXPECT_EQ(whole, pieces);
}

// A host that reads no levels turns the meters off for every reset: the sound
// is the same, the levels stay at zero; turned on again, they measure.
TEST(Playback, MetersOffSurviveEveryResetAndLeaveTheSoundAlone) {
    const auto image = builtInSongImage();
    std::vector<float> sound[2];
    for (int enabled = 0; enabled < 2; ++enabled) {
        engineSetSeedSource([](void*) { return 1u; }, nullptr);  // the same LFO seeds in both runs
        playerSetMetersEnabled(enabled);
        ASSERT_TRUE(openInPlayer(image));
        playerPlay(0);
        sound[enabled].resize(2 * 44100);
        playerRender(sound[enabled].data(), 44100, 0);
        float left = -1.0f, right = -1.0f;
        engineGetMasterLevel(&playerInstance().engine, &left, &right);
        if (enabled) {
            EXPECT_GT(left, 0.0f);
        } else {
            EXPECT_EQ(left, 0.0f);
            EXPECT_EQ(right, 0.0f);
        }
        playerStop(0);
    }
    engineSetSeedSource(nullptr, nullptr);
    EXPECT_EQ(sound[0], sound[1]);
    float peak = 0.0f;
    for (float x : sound[0]) peak = std::max(peak, std::fabs(x));
    EXPECT_GT(peak, 0.01f);
}
