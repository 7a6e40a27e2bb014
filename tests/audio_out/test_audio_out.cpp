// The output thread's logic, driven through the fake device: the test moves
// the play position by hand and waits for the thread's next pass.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include "audio_out/audio_out.h"
#include "audio_out/device_fake.h"
#include "engine/lanes/platform.h"

namespace {

using Clock = std::chrono::steady_clock;

// What the render callback saw and what it writes: a ramp of sample indices
// k (counted over the whole stream) as k % 32000 / 32768, which converts to
// exactly k % 32000; or a constant.
struct Source {
    std::atomic<uint32_t> calls{0};
    std::atomic<uint32_t> frames{0};  // frames rendered so far
    std::atomic<uint32_t> lastFrames{0};
    std::atomic<bool> constant{false};
    float value = 0.0f;
    std::atomic<bool> block{false};  // hold the callback until cleared
    std::atomic<bool> entered{false};
};
Source gSource;

void render(uint32_t context, float* buffer, uint32_t frames) {
    EXPECT_EQ(context, 77u);
    gSource.entered = true;
    while (gSource.block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const uint32_t first = gSource.frames;
    for (uint32_t i = 0; i < 2 * frames; ++i) {
        const uint32_t k = 2 * first + i;
        buffer[i] = gSource.constant ? gSource.value : static_cast<float>(k % 32000) / 32768.0f;
    }
    gSource.frames += frames;
    gSource.lastFrames = frames;
    ++gSource.calls;
}

// Holds the output's lock for a scope: no pass runs meanwhile, and a
// failing assertion cannot leave the lock taken.
struct HoldLock {
    HoldLock() { audioOutLock(); }
    ~HoldLock() { audioOutUnlock(); }
};

int16_t rampAt(uint32_t k) { return static_cast<int16_t>(k % 32000); }

class AudioOutTest : public ::testing::Test {
protected:
    void SetUp() override {
        gSource.calls = 0;
        gSource.frames = 0;
        gSource.lastFrames = 0;
        gSource.constant = false;
        gSource.block = false;
        gSource.entered = false;
        device = std::make_unique<FakeAudioDevice>();
    }
    void TearDown() override {
        gSource.block = false;
        audioOutClose();
    }

    void start() { ASSERT_EQ(audioOutStart(render, 77, device.get()), 0xFFFFFFFFu); }

    // Sets the play position (and runs `prepare`) under the output's lock,
    // so no pass is under way, and returns after the first pass that has
    // seen it.
    template <typename Prepare>
    void moveTo(uint32_t position, Prepare prepare) {
        AudioOutState& s = audioOutInstance();
        audioOutLock();
        device->playPosition = position;
        prepare();
        const uint32_t before = s.passes;
        audioOutUnlock();
        audioOutWake();
        const auto deadline = Clock::now() + std::chrono::seconds(2);
        while (s.passes == before && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        ASSERT_NE(s.passes, before) << "no pass within 2 s";
    }
    void moveTo(uint32_t position) {
        moveTo(position, [] {});
    }

    std::unique_ptr<FakeAudioDevice> device;
};

TEST_F(AudioOutTest, StartClearsTheRingAndStartsItLooping) {
    start();
    const AudioOutState& s = audioOutInstance();
    EXPECT_TRUE(device->playing);
    EXPECT_EQ(device->ringBytes, 65536u);
    EXPECT_EQ(device->format.samplesPerSec, 44100u);
    EXPECT_EQ(device->format.channels, 2u);
    EXPECT_EQ(device->format.bitsPerSample, 16u);
    EXPECT_EQ(device->format.blockAlign, 4u);
    EXPECT_EQ(device->format.avgBytesPerSec, 176400u);
    {
        HoldLock hold;
        for (uint32_t i = 0; i < 65536; ++i) ASSERT_EQ(device->ring[i], 0) << i;
        EXPECT_EQ(s.bytesDelivered, 0xFFFF0000u);
        EXPECT_EQ(s.scale, 32768.0f);
    }
}

TEST_F(AudioOutTest, FailedStartReleasesTheDeviceAndReturnsZero) {
    enum Fault { Open, Create, ClearLock, Play };
    for (Fault fault : {Open, Create, ClearLock, Play}) {
        device = std::make_unique<FakeAudioDevice>();
        device->failOpen = fault == Open;
        device->failCreate = fault == Create;
        device->failNextLock = fault == ClearLock;
        device->failPlay = fault == Play;
        EXPECT_EQ(audioOutStart(render, 77, device.get()), 0u) << fault;
        EXPECT_EQ(device->releaseCalls, 1u) << fault;
        EXPECT_EQ(audioOutInstance().device, nullptr) << fault;
    }
    device = std::make_unique<FakeAudioDevice>();
    start();  // a failed start leaves the output ready for the next
}

TEST_F(AudioOutTest, PositionAtTheWritePositionRendersNothing) {
    start();
    moveTo(31);                        // rounds down to 0, the write position
    EXPECT_EQ(device->lockCalls, 1u);  // only the clearing lock of the start
    EXPECT_EQ(gSource.calls, 0u);

    moveTo(4000 + 7);  // 4007 rounds down to 4000: 1000 frames played
    EXPECT_EQ(gSource.calls, 1u);
    EXPECT_EQ(gSource.lastFrames, 1000u);
    EXPECT_EQ(device->lastLockOffset, 0u);
    EXPECT_EQ(device->lastLockBytes, 4000u);
    moveTo(4000 + 20);
    EXPECT_EQ(gSource.calls, 1u);

    {
        HoldLock hold;
        const AudioOutState& s = audioOutInstance();
        EXPECT_EQ(s.writePosition, 4000u);
        EXPECT_EQ(s.bytesDelivered, 0xFFFF0000u + 4000u);
        for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(device->sample(i), rampAt(i)) << i;
        EXPECT_EQ(device->sample(2000), 0);
    }
}

TEST_F(AudioOutTest, WrappedPositionIsWrittenInTwoRegionsInOrder) {
    start();
    moveTo(60000);
    moveTo(1000);  // 992 after rounding: d = 992 + 65536 - 60000
    const uint32_t d = 992 + 65536 - 60000;
    EXPECT_EQ(gSource.calls, 2u);
    EXPECT_EQ(gSource.lastFrames, d / 4);
    EXPECT_EQ(device->lastLockOffset, 60000u);
    EXPECT_EQ(device->lastLockBytes, d);
    {
        HoldLock hold;
        // Stream samples 30000 on: the ring's tail, then its start.
        for (uint32_t j = 0; j < d / 2; ++j) ASSERT_EQ(device->sample(30000 + j), rampAt(30000 + j)) << j;
        EXPECT_EQ(device->sample(496), rampAt(496));  // past the play position: the first pass's
        EXPECT_EQ(audioOutInstance().writePosition, 992u);
        EXPECT_EQ(audioOutInstance().bytesDelivered, 0xFFFF0000u + 60000u + d);
    }
}

TEST_F(AudioOutTest, RingLostDuringTheLockSkipsThePassesBytes) {
    start();
    moveTo(4000);
    moveTo(8000, [&] { device->lostOnLock = 1; });
    EXPECT_EQ(device->restoreCalls, 1u);
    EXPECT_EQ(gSource.calls, 1u);  // not asked for the lost bytes
    {
        HoldLock hold;
        EXPECT_EQ(audioOutInstance().writePosition, 8000u);
        EXPECT_EQ(audioOutInstance().bytesDelivered, 0xFFFF0000u + 8000u);
        for (uint32_t i = 2000; i < 4000; ++i) ASSERT_EQ(device->sample(i), 0) << i;
    }

    // The next pass writes only what was played after the loss, and the
    // source goes on where it stood.
    moveTo(12000);
    EXPECT_EQ(gSource.calls, 2u);
    EXPECT_EQ(device->lastLockOffset, 8000u);
    {
        HoldLock hold;
        for (uint32_t i = 0; i < 2000; ++i) ASSERT_EQ(device->sample(4000 + i), rampAt(2000 + i)) << i;
    }
}

TEST_F(AudioOutTest, RingLostBeforeThePositionQueryIsRestoredInThePass) {
    start();
    moveTo(4000, [&] { device->lost = true; });
    EXPECT_EQ(device->restoreCalls, 1u);
    EXPECT_EQ(gSource.calls, 1u);
    EXPECT_EQ(gSource.lastFrames, 1000u);
}

TEST_F(AudioOutTest, RingThatCannotBeRestoredBoundsEachPassAndStillCloses) {
    start();
    uint32_t restoresBefore = 0, passesBefore = 0;
    moveTo(4000, [&] {
        device->lost = true;
        device->restoreFailures = std::numeric_limits<uint32_t>::max();
        restoresBefore = device->restoreCalls;
        passesBefore = audioOutInstance().passes;
    });
    {
        // On a loaded machine the timed pass may follow the woken one: each
        // pass tries as often as it may, and no more.
        HoldLock hold;
        const uint32_t passes = audioOutInstance().passes - passesBefore;
        EXPECT_EQ(device->restoreCalls - restoresBefore, kAudioRestoreTries * passes) << passes << " passes";
    }
    EXPECT_EQ(gSource.calls, 0u);
    const auto t0 = Clock::now();
    audioOutClose();
    EXPECT_LT(Clock::now() - t0, std::chrono::milliseconds(500));
    EXPECT_EQ(device->releaseCalls, 1u);
}

TEST_F(AudioOutTest, OtherLockErrorRendersButWritesNothing) {
    start();
    moveTo(4000, [&] { device->failNextLock = true; });
    EXPECT_EQ(gSource.calls, 1u);
    EXPECT_EQ(gSource.lastFrames, 1000u);
    {
        HoldLock hold;
        for (uint32_t i = 0; i < 4000; ++i) ASSERT_EQ(device->ring[i], 0) << i;
    }
}

TEST_F(AudioOutTest, ConvertsWithTheOutputScale) {
    gSource.constant = true;
    gSource.value = 1.0f;
    start();
    moveTo(384);
    moveTo(768, [] { audioOutSetVolume(0.25f); });  // 1.0 * 0.25 * 32768 = 8192
    {
        HoldLock hold;
        for (uint32_t i = 0; i < 192; ++i) ASSERT_EQ(device->sample(i), 32600) << i;
        for (uint32_t i = 192; i < 384; ++i) ASSERT_EQ(device->sample(i), 8192) << i;
    }
}

TEST_F(AudioOutTest, PositionCountsPlayedBytesAndHoldsPastAQuarterRing) {
    start();
    // Before the first pass: -65536 plus the play position. The lock keeps
    // the thread from passing meanwhile (and is taken again inside).
    {
        HoldLock hold;
        device->playPosition = 1000;
        EXPECT_EQ(static_cast<int32_t>(audioOutGetPosition()), -65536 + 1000);
        device->playPosition = 16384;  // a quarter ring past the write position
        EXPECT_EQ(static_cast<int32_t>(audioOutGetPosition()), -65536 + 1000);
        device->playPosition = 16383;
        EXPECT_EQ(static_cast<int32_t>(audioOutGetPosition()), -65536 + 16383);
    }

    moveTo(40000);
    {
        HoldLock hold;
        EXPECT_EQ(static_cast<int32_t>(audioOutGetPosition()), -65536 + 40000);
        device->playPosition = 40000 + 100;  // not rounded: bytes, not passes
        EXPECT_EQ(static_cast<int32_t>(audioOutGetPosition()), -65536 + 40100);
    }

    moveTo(65536 - 64);
    moveTo(4000);  // wrapped: the count goes on past 0
    {
        HoldLock hold;
        EXPECT_EQ(static_cast<int32_t>(audioOutGetPosition()), 4000);
    }
}

TEST_F(AudioOutTest, CloseReturnsAfterTheThreadsNextPass) {
    start();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    const auto t0 = Clock::now();
    audioOutClose();
    const auto took = Clock::now() - t0;
    EXPECT_LT(took, std::chrono::milliseconds(200));  // one 21 ms wait and a pass
    EXPECT_EQ(device->releaseCalls, 1u);
    EXPECT_FALSE(audioOutInstance().threadRunning);
}

TEST_F(AudioOutTest, CloseGivesUpOnAStuckCallbackAndLeavesItTheDevice) {
    start();
    gSource.block = true;
    device->playPosition = 4000;
    audioOutWake();
    while (!gSource.entered) std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto t0 = Clock::now();
    audioOutClose();
    const auto took = Clock::now() - t0;
    EXPECT_GE(took, std::chrono::milliseconds(kAudioCloseWaitMs));
    EXPECT_LT(took, std::chrono::milliseconds(kAudioCloseWaitMs + 500));
    EXPECT_EQ(device->releaseCalls, 0u);  // the thread is still inside the device's pass
    auto other = std::make_unique<FakeAudioDevice>();
    EXPECT_EQ(audioOutStart(render, 77, other.get()), 0u);

    gSource.block = false;  // the thread finishes its pass, sees the stop and releases
    const auto deadline = Clock::now() + std::chrono::seconds(2);
    while (device->releaseCalls == 0 && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(device->releaseCalls, 1u);
    while (audioOutInstance().threadRunning && Clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    start();
}

// --- conversion -------------------------------------------------------------

struct ConvertCase {
    float in;
    int16_t out;
};

TEST(AudioOutConvert, ScalesRoundsToEvenAndClips) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const ConvertCase cases[] = {
        {1.0f, 32600},
        {-1.0f, -32600},
        {0.5f, 16384},
        {0.99f, 32440},
        {-0.99f, -32440},
        {0.0f, 0},
        {-0.0f, 0},
        {nan, -32600},
        {1.0e10f, -32600},  // beyond 32 bits
        {-1.0e10f, -32600},
        {inf, -32600},
        {2.5f / 32768, 2},  // ties to even
        {3.5f / 32768, 4},
        {-2.5f / 32768, -2},
        {-3.5f / 32768, -4},
        {32600.5f / 32768, 32600},
        {32601.0f / 32768, 32600},
        {-32601.0f / 32768, -32600},
        {32599.5f / 32768, 32600},
        {1.0e-30f, 0},
    };
    constexpr uint32_t n = sizeof(cases) / sizeof(cases[0]);
    float in[n];
    for (uint32_t i = 0; i < n; ++i) in[i] = cases[i].in;
    // An odd address: the ring's regions need not be aligned for 16 bits.
    uint8_t out[2 * n + 1];

    // The caller's rounding mode (here toward minus infinity) must not leak
    // into the conversion, and must be back afterwards.
    const PlatformFpState saved = platformFpState();
    platformSetFpState((saved & ~0x6000u) | 0x2000u);
    audioOutConvert(in, out + 1, n, 32768.0f);
    const PlatformFpState after = platformFpState();
    platformSetFpState(saved);
    EXPECT_EQ(after & 0x6000u, 0x2000u);

    for (uint32_t i = 0; i < n; ++i) {
        int16_t v;
        std::memcpy(&v, out + 1 + 2 * i, 2);
        EXPECT_EQ(v, cases[i].out) << "input " << cases[i].in;
    }
}

}  // namespace
