#pragma once
// The sound device behind the streaming output: a looping ring of 16-bit
// stereo PCM that the device plays round and round by itself, while the
// output thread refills the part it has just played.
//
// The output needs only these operations of a device. One implementation
// sits on SDL2's audio callback (device_sdl.cpp); a fake one, stepped by
// hand, drives the tests (device_fake.h).
#include <cstdint>

// Result of a device operation. AudioDeviceLost means the device has dropped
// the ring's memory (as a sound server may, when another program takes the
// device); restore() gets it back.
enum AudioDeviceResult : int32_t {
    AudioDeviceOk = 0,
    AudioDeviceLost = 1,
    AudioDeviceError = 2,
};

// The stream's format: 44100 Hz, 2 channels, 16-bit signed PCM, 4 bytes per
// frame, 176400 bytes per second.
struct AudioFormat {
    uint16_t formatTag;       // 1: integer PCM
    uint16_t channels;        // 2
    uint32_t samplesPerSec;   // 44100
    uint32_t avgBytesPerSec;  // 176400
    uint16_t blockAlign;      // 4
    uint16_t bitsPerSample;   // 16
};

constexpr AudioFormat kAudioOutFormat = {1, 2, 44100, 176400, 4, 16};

// A writable span of the ring. A span that runs past the ring's end comes
// in two pieces: the tail of the ring, then its start.
struct AudioRegion {
    uint8_t* first;
    uint32_t firstBytes;
    uint8_t* second;
    uint32_t secondBytes;
};

class AudioDevice {
public:
    virtual ~AudioDevice() = default;
    // Opens the system's default output device.
    virtual AudioDeviceResult open() = 0;
    // Creates the stream of `format` with a looping ring of `ringBytes`
    // bytes. The ring keeps playing whatever it holds, whether or not the
    // program has the focus, until it is released.
    virtual AudioDeviceResult createRing(const AudioFormat& format, uint32_t ringBytes) = 0;
    // Starts the ring playing in a loop.
    virtual AudioDeviceResult play() = 0;
    // The byte offset in the ring the device plays next: everything before
    // it, back to where the device stood at the last refill, has been played.
    virtual AudioDeviceResult getPosition(uint32_t* playPosition) = 0;
    // Gives write access to `bytes` bytes from `offset`, wrapping round the
    // ring's end (bytes = 0: the whole ring). On failure both pointers of
    // the region are null.
    virtual AudioDeviceResult lock(uint32_t offset, uint32_t bytes, AudioRegion* region) = 0;
    // Ends a write begun by lock().
    virtual AudioDeviceResult unlock(const AudioRegion& region) = 0;
    // Gets a lost ring back (its contents are undefined afterwards).
    virtual AudioDeviceResult restore() = 0;
    // Stops the sound and releases the ring and the device. Safe to call in
    // any state, also after a failed open().
    virtual void release() = 0;
};

// The SDL2 device (device_sdl.cpp): the system's default output through
// SDL's audio callback. One instance per process.
AudioDevice& audioDeviceSdl();
