#pragma once
// Streaming audio output: a thread that keeps a looping device ring filled
// from a render callback, converting float stereo to 16-bit PCM.
#include <pthread.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>

#include "audio_out/device.h"
#include "audio_out/pcm_convert.h"

// Called on the output thread with the output's lock held; must fill every
// frame of the interleaved stereo buffer.
using RenderCallback = void (*)(uint32_t context, float* buffer, uint32_t frames);

// 65536 bytes = 16384 stereo frames of 16-bit PCM, about 371.5 ms at 44100 Hz.
constexpr uint32_t kAudioRingBytes = 65536;
// Large enough for the largest pass (65504 bytes = 16376 frames).
constexpr uint32_t kAudioStagingFrames = 16384;
// Time between passes when nobody wakes the thread.
constexpr uint32_t kAudioPassMs = 21;
// How long audioOutClose waits for the thread to end.
constexpr uint32_t kAudioCloseWaitMs = 1000;
// Lost-ring restores tried within one pass before the pass gives up (the
// next pass, one wait later, tries again).
constexpr uint32_t kAudioRestoreTries = 4;

// An automatic-reset event: one signal releases at most one wait. POSIX
// objects, so that the output needs nothing of the C++ runtime library; the
// condition waits on the monotonic clock.
struct AudioOutEvent {
    pthread_mutex_t mutex;
    pthread_cond_t cv;
    bool signalled;
};

struct AudioOutState {
    // The device object carries the ring, the primary stream and the device
    // itself; null while nothing is acquired.
    AudioDevice* device;
    RenderCallback callback;
    uint32_t context;
    float scale;
    // Incremented by audioOutClose; the thread ends when its low byte is not 0.
    std::atomic<uint32_t> stopFlag;
    pthread_t thread;
    int32_t threadCreated;
    // The two regions of the current write.
    AudioRegion region;
    uint32_t playPosition;   // last play position read by the thread (bytes)
    uint32_t writePosition;  // next byte the thread renders (multiple of 32)
    std::atomic<pid_t> threadId;
    AudioOutEvent wake;
    // Recursive like a critical section, so a callback or a host holding the
    // lock may still call audioOutGetPosition and audioOutSetVolume.
    pthread_mutex_t lock;
    uint32_t queryPosition;   // play position as read by audioOutGetPosition
    uint32_t bytesDelivered;  // starts at 0xFFFF0000: one silent ring ahead
    uint32_t lastReported;
    AudioFormat format;
    float staging[2 * kAudioStagingFrames];
    // Bookkeeping of this implementation.
    std::atomic<uint32_t> passes;  // completed passes, for tests and diagnostics
    // Guarded by `ended.mutex`: whether the thread still runs, and whether
    // audioOutClose stopped waiting for it, leaving the thread to release
    // the device on its way out.
    bool threadRunning;
    bool closeGaveUp;
    AudioOutEvent ended;
};

// The process-wide output.
AudioOutState& audioOutInstance();

// Opens the device (the SDL2 default output when `device` is null), starts
// the silent ring looping and the output thread. Returns all bits set on
// success, 0 on failure (everything acquired is released again).
uint32_t audioOutStart(RenderCallback callback, uint32_t context, AudioDevice* device = nullptr);
void audioOutClose();
// Bytes of callback output played so far; negative (as signed) while the
// initial silent ring plays.
uint32_t audioOutGetPosition();
void audioOutSetVolume(float volume);
void audioOutWake();
void audioOutLock();
void audioOutUnlock();

// The output thread's body: a pass about every 21 ms until stopped.
void audioOutThread();
