// The SDL2 audio device: SDL's callback plays our ring.
//
// SDL pulls fixed 1024-frame blocks from its callback. The callback copies
// them out of the ring, round and round, starting at the play position,
// which it advances atomically. It never waits for the output thread: when a
// refill is late it replays whatever the ring holds (the previous lap), as a
// looping hardware buffer would, and the stream never stops.
#include <SDL.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "audio_out/device.h"

namespace {

constexpr uint32_t kSdlRingCapacity = 65536;
// 1024 frames per callback: about 23.2 ms at 44100 Hz, so a pass of the
// output thread (21 ms) finds at most one or two blocks played.
constexpr Uint16 kSdlCallbackFrames = 1024;

class SdlAudioDevice final : public AudioDevice {
public:
    AudioDeviceResult open() override {
        if (!subsystem_) {
            // The audio subsystem brings up SDL's events, which would take
            // SIGINT and SIGTERM for itself: they must end the program.
            SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return AudioDeviceError;
            subsystem_ = true;
        }
        return AudioDeviceOk;
    }

    AudioDeviceResult createRing(const AudioFormat& format, uint32_t ringBytes) override {
        if (!subsystem_ || id_ != 0) return AudioDeviceError;
        if (format.formatTag != 1 || format.channels != 2 || format.bitsPerSample != 16 || ringBytes == 0 ||
            ringBytes > kSdlRingCapacity || ringBytes % format.blockAlign != 0)
            return AudioDeviceError;
        ringBytes_ = ringBytes;
        position_.store(0);
        SDL_AudioSpec want{};
        want.freq = static_cast<int>(format.samplesPerSec);
        want.format = AUDIO_S16SYS;
        want.channels = 2;
        want.samples = kSdlCallbackFrames;
        want.callback = &SdlAudioDevice::feed;
        want.userdata = this;
        SDL_AudioSpec have{};
        // allowed_changes 0: SDL converts if the hardware differs, so the
        // callback always sees exactly this format.
        id_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        return id_ != 0 ? AudioDeviceOk : AudioDeviceError;
    }

    AudioDeviceResult play() override {
        if (id_ == 0) return AudioDeviceError;
        SDL_PauseAudioDevice(id_, 0);
        return AudioDeviceOk;
    }

    AudioDeviceResult getPosition(uint32_t* playPosition) override {
        if (id_ == 0) return AudioDeviceError;
        *playPosition = position_.load(std::memory_order_acquire);
        return AudioDeviceOk;
    }

    AudioDeviceResult lock(uint32_t offset, uint32_t bytes, AudioRegion* region) override {
        *region = AudioRegion{};
        if (id_ == 0) return AudioDeviceError;
        if (bytes == 0) bytes = ringBytes_;
        if (bytes > ringBytes_ || offset >= ringBytes_) return AudioDeviceError;
        region->first = ring_ + offset;
        region->firstBytes = std::min(bytes, ringBytes_ - offset);
        if (bytes > region->firstBytes) {
            region->second = ring_;
            region->secondBytes = bytes - region->firstBytes;
        }
        return AudioDeviceOk;
    }

    AudioDeviceResult unlock(const AudioRegion&) override {
        // Publishes the bytes just written to the callback's thread.
        written_.fetch_add(1, std::memory_order_release);
        return AudioDeviceOk;
    }

    AudioDeviceResult restore() override { return AudioDeviceOk; }  // SDL never drops the ring

    void release() override {
        if (id_ != 0) {
            SDL_CloseAudioDevice(id_);  // returns after the last callback has finished
            id_ = 0;
        }
        if (subsystem_) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            subsystem_ = false;
        }
    }

private:
    static void SDLCALL feed(void* self, Uint8* stream, int len) {
        static_cast<SdlAudioDevice*>(self)->copyOut(stream, static_cast<uint32_t>(len));
    }

    // Copies `len` bytes from the play position on, wrapping round the ring,
    // then moves the play position past them: those bytes now belong to SDL
    // and the output thread may overwrite them.
    void copyOut(Uint8* stream, uint32_t len) {
        written_.load(std::memory_order_acquire);
        uint32_t position = position_.load(std::memory_order_relaxed);
        while (len > 0) {
            const uint32_t n = std::min(len, ringBytes_ - position);
            std::memcpy(stream, ring_ + position, n);
            stream += n;
            len -= n;
            position = (position + n) % ringBytes_;
        }
        position_.store(position, std::memory_order_release);
    }

    bool subsystem_ = false;
    SDL_AudioDeviceID id_ = 0;
    uint32_t ringBytes_ = kSdlRingCapacity;
    std::atomic<uint32_t> position_{0};
    std::atomic<uint32_t> written_{0};
    alignas(16) uint8_t ring_[kSdlRingCapacity] = {};
};

// Never destroyed: SDL's thread may still call the callback while the
// process ends.
alignas(SdlAudioDevice) unsigned char gSdlStorage[sizeof(SdlAudioDevice)];

}  // namespace

AudioDevice& audioDeviceSdl() {
    static SdlAudioDevice* device = new (gSdlStorage) SdlAudioDevice();
    return *device;
}
