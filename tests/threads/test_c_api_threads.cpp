// The C API's calls that the header allows beside a render, made from other
// threads while the output thread renders as fast as the device lets it.
// Run under ThreadSanitizer (label tsan), any race among them is a report.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "audio_out/audio_out.h"
#include "audio_out/device_fake.h"
#include "pianola.h"
#include "player/player.h"
#include "support/fixtures.h"

namespace {

using Clock = std::chrono::steady_clock;

// Plays the fake device on: each step marks 1024 frames as played and wakes
// the output thread to render them.
void playDevice(FakeAudioDevice& device, const std::atomic<bool>& done) {
    while (!done.load()) {
        device.playPosition.store((device.playPosition.load() + 4096) % kAudioRingBytes);
        audioOutWake();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
}

}  // namespace

TEST(CApiThreads, StopLevelsAndStateBesideTheOutputThreadAreDefined) {
    // The built-in song: notes on many channels and a sung text.
    const std::vector<uint8_t> song = builtInSongImage();
    pianolaSetTickRate(1000);
    ASSERT_EQ(pianolaOpen(song.data(), 44100), 1);
    FakeAudioDevice device;
    ASSERT_NE(audioOutStart(playerRenderCallback, 0, &device), 0u);
    const uint32_t passesBefore = audioOutInstance().passes.load();

    std::atomic<bool> done{false};
    std::atomic<float> loudest{0.0f};
    std::atomic<uint32_t> playingSeen{0};
    std::thread clock(playDevice, std::ref(device), std::cref(done));
    // A meter display: every channel's level and the play state, over and over.
    std::thread meters([&] {
        float peak = 0.0f;
        while (!done.load()) {
            for (int32_t ch = 0; ch < 16; ++ch) {
                float l = 0.0f, r = 0.0f;
                pianolaChannelLevel(ch, &l, &r);
                peak = std::max({peak, l, r});
            }
            if (pianolaIsPlaying() != 0) playingSeen.fetch_add(1);
            uint32_t remainder = 0, result = 0;
            pianolaSpan(36, 1, 163839879u, 1280000u, &remainder, &result);
        }
        loudest.store(peak);
    });
    // A second control: fades out now and then, whatever the first does.
    std::thread stopper([&] {
        while (!done.load()) {
            pianolaStop(100);
            std::this_thread::sleep_for(std::chrono::milliseconds(7));
        }
    });
    // The controls: open at two rates, play from two places, stop at once
    // and with fades, while the other threads go on.
    const auto until = Clock::now() + std::chrono::milliseconds(1500);
    for (int round = 0; Clock::now() < until; ++round) {
        ASSERT_EQ(pianolaOpen(song.data(), round % 2 == 0 ? 44100 : 22050), 1);
        pianolaPlay(round % 3 == 0 ? 0 : 2000);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        pianolaStop(round % 2 == 0 ? 0 : 50);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pianolaStop(0);
    }
    done.store(true);
    clock.join();
    meters.join();
    stopper.join();
    const uint32_t passes = audioOutInstance().passes.load() - passesBefore;
    pianolaClose();
    audioOutClose();

    // The threads did overlap: the output rendered meanwhile, and the meters
    // and the state showed the song playing.
    EXPECT_GT(passes, 20u);
    EXPECT_GT(loudest.load(), 0.0f);
    EXPECT_GT(playingSeen.load(), 0u);
}
