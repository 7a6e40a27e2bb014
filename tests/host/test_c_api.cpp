/*
 * Drives the C API as a host would, on songs built in memory. The first test pulls audio itself:
 * tick rate, open, play, render, stop, close. The others let pianolaStart run the output on SDL's
 * dummy driver and close both player and output. The calls take no handle, so the tests share one
 * player and each closes it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "pianola.h"
#include "support/fixtures.h"

TEST(CApi, OfflineHostOpensPlaysAndRenders) {
    const auto image = songBuild(fixtureToneSong(3, 60, 512));
    pianolaSetTickRate(1000);
    ASSERT_EQ(pianolaOpen(image.data(), 44100), 1);
    pianolaPlay(0);
    EXPECT_EQ(pianolaIsPlaying(), 1);
    std::vector<float> buffer(2 * 4410);
    pianolaRender(buffer.data(), 4410, 0);
    float peak = 0;
    for (float x : buffer) peak = std::max(peak, std::abs(x));
    EXPECT_GT(peak, 0.1f);
    float l = 0, r = 0;
    pianolaChannelLevel(0, &l, &r);
    EXPECT_GT(l, 0.0f);

    const PianolaBeatEntry* table = nullptr;
    const uint32_t n = pianolaBeatTable(&table);
    ASSERT_NE(table, nullptr);
    // 512 * 8 / 128 is 32 beats, plus one entry: 33.
    EXPECT_EQ(n, 512u * 8 / 128 + 1);
    EXPECT_EQ(table[1].time, 46u);
    EXPECT_EQ(pianolaBeatTable(nullptr), 0u);

    uint32_t remainder = 0, result = 0;
    // The span runs from 1 to 36: 35 * 163839879 = 5734395765, which is 4479 * 1280000 with
    // 1275765 left over.
    pianolaSpan(36, 1, 163839879u, 1280000u, &remainder, &result);
    EXPECT_EQ(result, 4479u);
    EXPECT_EQ(remainder, 1275765u);

    EXPECT_EQ(pianolaStop(1000), 44100u);
    pianolaClose();
    EXPECT_EQ(pianolaIsPlaying(), 0);
    // Rendering with no song open must still write silence over the earlier block.
    pianolaRender(buffer.data(), 16, 0);
    EXPECT_EQ(buffer[0], 0.0f);
    EXPECT_EQ(pianolaOpen(nullptr, 44100), 0);
}

#include <csignal>
#include <cstdlib>

#include "audio_out/audio_out.h"

TEST(CApi, StartingTheOutputLeavesCtrlCAndSigtermToTheProgram) {
    // SDL's audio brings up its event handling, which would otherwise catch
    // SIGINT and SIGTERM for itself.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto image = songBuild(fixtureToneSong(3, 60, 512));
    EXPECT_EQ(pianolaStart(image.data(), 44100), 1);
    for (int sig : {SIGINT, SIGTERM}) {
        struct sigaction now {};
        // A null new action only reads the current handler.
        sigaction(sig, nullptr, &now);
        EXPECT_EQ(now.sa_handler, SIG_DFL) << sig;
    }
    pianolaClose();
    audioOutClose();
}

#include <chrono>
#include <thread>

TEST(CApi, AHostThatStartsTheOutputReadsTheLevelsOfWhatPlays) {
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    const auto image = songBuild(fixtureToneSong(3, 60, 4096));
    ASSERT_EQ(pianolaStart(image.data(), 44100), 1);
    pianolaPlay(0);
    float loudest = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Levels appear only once the output has rendered, so poll until one is nonzero, for at most
    // five seconds.
    while (loudest == 0 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        float l = 0, r = 0;
        pianolaChannelLevel(0, &l, &r);
        loudest = std::max(l, r);
    }
    pianolaClose();
    audioOutClose();
    EXPECT_GT(loudest, 0.0f);
}
