#pragma once
// A device for tests: a 65536-byte ring in memory whose play position the
// test sets by hand, and which can be told to fail or to lose its ring.
#include <atomic>
#include <cstdint>

#include "audio_out/device.h"

class FakeAudioDevice final : public AudioDevice {
public:
    FakeAudioDevice();

    // Set by the test.
    std::atomic<uint32_t> playPosition{0};
    std::atomic<bool> failOpen{false};
    std::atomic<bool> failCreate{false};
    std::atomic<bool> failPlay{false};
    std::atomic<bool> failNextLock{false};  // the next lock() fails with a plain error
    // The ring is lost when the next `lostOnLock` lock() calls are made;
    // `lost` is the device's current state: getPosition() and lock() report
    // AudioDeviceLost until restore() succeeds, which it does after
    // `restoreFailures` failed tries.
    std::atomic<uint32_t> lostOnLock{0};
    std::atomic<bool> lost{false};
    std::atomic<uint32_t> restoreFailures{0};

    // Read by the test.
    std::atomic<uint32_t> openCalls{0};
    std::atomic<uint32_t> lockCalls{0};
    std::atomic<uint32_t> unlockCalls{0};
    std::atomic<uint32_t> restoreCalls{0};
    std::atomic<uint32_t> releaseCalls{0};
    std::atomic<uint32_t> lastLockOffset{0};
    std::atomic<uint32_t> lastLockBytes{0};
    std::atomic<bool> playing{false};
    std::atomic<bool> opened{false};
    std::atomic<bool> ringCreated{false};
    AudioFormat format{};

    // The ring's bytes; read them while holding the output's lock.
    alignas(16) uint8_t ring[65536];
    uint32_t ringBytes = 0;
    // The 16-bit sample at sample index i of the ring.
    int16_t sample(uint32_t i) const;

    AudioDeviceResult open() override;
    AudioDeviceResult createRing(const AudioFormat& format, uint32_t ringBytes) override;
    AudioDeviceResult play() override;
    AudioDeviceResult getPosition(uint32_t* playPosition) override;
    AudioDeviceResult lock(uint32_t offset, uint32_t bytes, AudioRegion* region) override;
    AudioDeviceResult unlock(const AudioRegion& region) override;
    AudioDeviceResult restore() override;
    void release() override;
};
