#pragma once
// Opening a loaded song in the process-wide player, for the tool's commands,
// the plugin and the browser's sound module.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct LoadedSong {
    std::vector<uint8_t> bytes;  // the image; stays in place while the player uses it
    std::string name;            // the path, or "built-in song"
    // A compiled score's patch name per channel (its first program change);
    // empty for images, which carry no names.
    std::array<std::string, 16> channelPatches{};
};

// The sample rates the tool renders, and the plugin plays, are kMinToolRate
// to the engine's kMaxSampleRate.
constexpr int32_t kMinToolRate = 8000;

// A deterministic seed source for the LFOs' random waveform: the sound's own
// generator (lcgNext) started from `seed`.
struct SeedSequence {
    uint32_t state;
};
uint32_t seedSequenceNext(void* sequence);

// Installs seq as the engine's seed source, sets the tick rate and opens the
// song at the sample rate. Returns false with a message on failure.
bool playbackOpen(const LoadedSong& song, int32_t sampleRate, int32_t tickRate, SeedSequence* seq, std::string& error);
