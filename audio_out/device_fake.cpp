/*
 * Simulates a looping sound device in memory; nothing here advances the play position, so it moves
 * only when a test stores a new one. Opening, creating the ring and playing must happen in that
 * order, because each step checks state set by the one before, and release clears that state.
 */
#include "audio_out/device_fake.h"

#include <algorithm>
#include <cstring>

FakeAudioDevice::FakeAudioDevice() {
    // Not silence, so a test sees that the output clears the ring.
    std::memset(ring, 0x5A, sizeof(ring));
}

int16_t FakeAudioDevice::sample(uint32_t i) const {
    int16_t v;
    // The index wraps at 32768 samples, so 32768 reads sample 0 again.
    std::memcpy(&v, ring + 2 * (i % (sizeof(ring) / 2)), sizeof(v));
    return v;
}

AudioDeviceResult FakeAudioDevice::open() {
    ++openCalls;
    if (failOpen) return AudioDeviceError;
    opened = true;
    return AudioDeviceOk;
}

AudioDeviceResult FakeAudioDevice::createRing(const AudioFormat& f, uint32_t bytes) {
    if (failCreate || !opened || bytes > sizeof(ring)) return AudioDeviceError;
    format = f;
    ringBytes = bytes;
    ringCreated = true;
    return AudioDeviceOk;
}

AudioDeviceResult FakeAudioDevice::play() {
    if (failPlay || !ringCreated) return AudioDeviceError;
    playing = true;
    return AudioDeviceOk;
}

AudioDeviceResult FakeAudioDevice::getPosition(uint32_t* position) {
    if (!ringCreated) return AudioDeviceError;
    if (lost) return AudioDeviceLost;
    *position = playPosition;
    return AudioDeviceOk;
}

AudioDeviceResult FakeAudioDevice::lock(uint32_t offset, uint32_t bytes, AudioRegion* region) {
    *region = AudioRegion{};
    ++lockCalls;
    // Recorded before any check, so failed calls show up too, and a whole-ring request is kept as
    // 0.
    lastLockOffset = offset;
    lastLockBytes = bytes;
    if (lostOnLock > 0) {
        --lostOnLock;
        lost = true;
    }
    if (lost) return AudioDeviceLost;
    // The exchange makes this failure one-shot; a lost ring returns earlier and leaves it pending.
    if (failNextLock.exchange(false)) return AudioDeviceError;
    if (!ringCreated) return AudioDeviceError;
    if (bytes == 0) bytes = ringBytes;
    if (bytes > ringBytes || offset >= ringBytes) return AudioDeviceError;
    region->first = ring + offset;
    // With a 65536-byte ring, offset 65504 and 64 bytes give 32 here and 32 at the ring's start.
    region->firstBytes = std::min(bytes, ringBytes - offset);
    if (bytes > region->firstBytes) {
        region->second = ring;
        region->secondBytes = bytes - region->firstBytes;
    }
    return AudioDeviceOk;
}

AudioDeviceResult FakeAudioDevice::unlock(const AudioRegion&) {
    ++unlockCalls;
    return AudioDeviceOk;
}

AudioDeviceResult FakeAudioDevice::restore() {
    ++restoreCalls;
    // A count of 2 makes two calls fail and the third clear the loss.
    if (restoreFailures > 0) {
        --restoreFailures;
        return AudioDeviceLost;
    }
    lost = false;
    return AudioDeviceOk;
}

void FakeAudioDevice::release() {
    ++releaseCalls;
    playing = false;
    ringCreated = false;
    opened = false;
}
