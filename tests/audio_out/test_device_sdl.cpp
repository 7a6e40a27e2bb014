// The output over SDL2's real callback, captured by SDL's disk driver (which
// writes exactly the bytes the callback hands it, at about real time).
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "audio_out/audio_out.h"

namespace {

constexpr uint32_t kRingFrames = 16384;
constexpr uint32_t kStallMs = 600;  // longer than the ring (371.5 ms)
constexpr uint32_t kStallAtFrame = 44100;

// Stream frame n is coded as left = n % 32000 + 1, right = n / 32000 + 1
// (over 32768, so the conversion gives those integers back): every frame of
// the stream is told apart, and silence decodes as none.
std::atomic<uint32_t> gFrames{0};
std::atomic<bool> gStalled{false};

void countingStream(uint32_t, float* buffer, uint32_t frames) {
    if (!gStalled && gFrames >= kStallAtFrame) {
        gStalled = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStallMs));
    }
    for (uint32_t i = 0; i < frames; ++i) {
        const uint32_t n = gFrames + i;
        buffer[2 * i] = static_cast<float>(n % 32000 + 1) / 32768.0f;
        buffer[2 * i + 1] = static_cast<float>(n / 32000 + 1) / 32768.0f;
    }
    gFrames += frames;
}

struct Frame {
    int16_t left, right;
    bool silent() const { return left == 0 && right == 0; }
    int64_t stream() const { return silent() ? -1 : int64_t(right - 1) * 32000 + (left - 1); }
    bool operator==(const Frame& o) const { return left == o.left && right == o.right; }
};

std::vector<Frame> readCapture(const char* path) {
    std::vector<Frame> frames;
    FILE* f = std::fopen(path, "rb");
    if (!f) return frames;
    Frame fr;
    while (std::fread(&fr, sizeof(fr), 1, f) == 1) frames.push_back(fr);
    std::fclose(f);
    return frames;
}

TEST(AudioOutSdl, StallLongerThanTheRingReplaysTheStaleLapAndCarriesOn) {
    char path[] = "/tmp/pianola-disk-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    close(fd);
    setenv("SDL_AUDIODRIVER", "disk", 1);
    setenv("SDL_DISKAUDIOFILE", path, 1);
    unsetenv("SDL_DISKAUDIODELAY");
    gFrames = 0;
    gStalled = false;

    ASSERT_EQ(audioOutStart(countingStream, 0), 0xFFFFFFFFu);
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    audioOutClose();
    unsetenv("SDL_AUDIODRIVER");
    unsetenv("SDL_DISKAUDIOFILE");
    const std::vector<Frame> capture = readCapture(path);
    std::remove(path);
    ASSERT_TRUE(gStalled);

    // About 3 s at real time (the disk driver keeps its own clock).
    ASSERT_GT(capture.size(), 2u * 44100u);

    // One ring of silence first (SDL sometimes puts one extra 1024-frame
    // buffer before it), then the stream from its first frame.
    size_t start = 0;
    while (start < capture.size() && capture[start].silent()) ++start;
    EXPECT_GE(start, kRingFrames);
    EXPECT_LE(start, kRingFrames + 2048);
    ASSERT_LT(start, capture.size());
    EXPECT_EQ(capture[start].stream(), 0);

    // The stream in order until the stall runs the ring dry...
    size_t t = start + 1;
    while (t < capture.size() && capture[t].stream() == capture[t - 1].stream() + 1) ++t;
    ASSERT_LT(t, capture.size());
    const int64_t lastFresh = capture[t - 1].stream();
    EXPECT_GT(lastFresh, int64_t(kStallAtFrame) - 2048);

    // ...then the previous lap again, frame for frame, for the rest of the
    // stall: the device kept playing what its ring held.
    size_t stale = 0;
    while (t + stale < capture.size() && !capture[t + stale].silent() &&
           capture[t + stale] == capture[t + stale - kRingFrames])
        ++stale;
    EXPECT_GT(stale, 5000u) << "stale frames replayed";
    EXPECT_LT(stale, size_t(kStallMs) * 44100 / 1000 + kRingFrames);

    // After the stall the output carries on with new frames of the stream,
    // without a gap, to the end of the capture.
    const size_t resume = t + stale;
    ASSERT_LT(resume + 44100 / 2, capture.size());
    EXPECT_GT(capture[resume].stream(), lastFresh);
    size_t run = 1;
    while (resume + run < capture.size() && capture[resume + run].stream() == capture[resume + run - 1].stream() + 1)
        ++run;
    EXPECT_GT(run, 44100u / 2) << "frames in order after the stall";
    for (size_t i = start; i < capture.size(); ++i) ASSERT_FALSE(capture[i].silent()) << i;
}

}  // namespace
