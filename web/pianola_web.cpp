// The browser build's entry points: the player, opened and played the way
// the program's host does it, rendered in quanta for an AudioWorklet or in
// longer stretches for an offline render, with the meters and the beat table
// for the page. Every call runs on one thread (the worklet's, or the page's
// for an offline render): each of them owns its own instance of the module.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "engine/engine.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/song_image.h"
#include "web/web_export.h"

namespace {

// Largest render per call; a worklet quantum is 128 frames.
constexpr uint32_t kMaxRenderFrames = 8192;

LoadedSong gSong;
SeedSequence gSeeds{1};
std::string gMessage;
float gInterleaved[2 * kMaxRenderFrames];
float gPlanar[2 * kMaxRenderFrames];
float gLevels[2 * kChannels];
BeatEntry* gBeatTable = nullptr;
uint32_t gFirstEventTick = 0;

}  // namespace

// Storage for the next song image, of `size` bytes: the caller writes the
// image there, then calls webStart. Closes the song that is open, since the
// player refers into the storage.
WEB_EXPORT uint8_t* webSongBuffer(uint32_t size) {
    playerClose();
    gSong.bytes.assign(size, 0);
    gSong.name = "song image";
    return gSong.bytes.data();
}

// Validates the song in the buffer and plays it from its start at the
// sample rate, as the program starts its song: tick rate 1000, open, meter
// mode 1, play from 0. The LFOs draw their seeds from the sequence that
// `pianola-tool render --seed 1` uses, restarted here, so every start sounds
// the same as that render. Returns 1, or 0 with webMessage() telling why.
WEB_EXPORT int32_t webStart(int32_t sampleRate) {
    const SongCheck check = songValidate(gSong.bytes.data(), static_cast<uint32_t>(gSong.bytes.size()));
    if (!check.ok) {
        gMessage = "byte " + std::to_string(check.offset) + ": " + check.message;
        return 0;
    }
    gSeeds = SeedSequence{1};
    if (!playbackOpen(gSong, sampleRate, 1000, &gSeeds, gMessage)) return 0;
    Player& p = playerInstance();
    engineSetMeterMode(&p.engine, 1);
    playerPlay(0);
    // After positioning at 0 the next step is the song's earliest event.
    gFirstEventTick = p.nextEventTime;
    gMessage.clear();
    return 1;
}

WEB_EXPORT const char* webMessage() { return gMessage.c_str(); }

// Meters on (the default after webStart) or off, for a render whose levels
// nobody reads, as the tool's render does. The samples are the same.
WEB_EXPORT void webSetMeters(int32_t enabled) { engineSetMetersEnabled(&playerInstance().engine, enabled); }

WEB_EXPORT uint32_t webStop(int32_t fadeTime) { return playerStop(fadeTime); }

// 0 stopped, 1 ended (the tails still sound), 2 playing.
WEB_EXPORT int32_t webPlayState() {
    const Player& p = playerInstance();
    return p.ready.load() == 1 ? p.playState.load() : 0;
}

// The gain of a fade in progress (1 before any fade).
WEB_EXPORT float webFadeGain() { return playerInstance().fadeGain.load(); }

// Renders `frames` (at most 8192) frames; returns the interleaved samples.
WEB_EXPORT const float* webRender(uint32_t frames) {
    if (frames > kMaxRenderFrames) frames = kMaxRenderFrames;
    playerRender(gInterleaved, frames, 0);
    return gInterleaved;
}

// Renders `frames` frames; returns the left samples followed by the right.
WEB_EXPORT const float* webRenderPlanar(uint32_t frames) {
    if (frames > kMaxRenderFrames) frames = kMaxRenderFrames;
    playerRender(gInterleaved, frames, 0);
    for (uint32_t i = 0; i < frames; ++i) {
        gPlanar[i] = gInterleaved[2 * i];
        gPlanar[frames + i] = gInterleaved[2 * i + 1];
    }
    return gPlanar;
}

// The 16 channels' meters, left and right for each.
WEB_EXPORT const float* webChannelLevels() {
    const Player& p = playerInstance();
    for (int ch = 0; ch < kChannels; ++ch) engineGetChannelLevel(&p.engine, ch, &gLevels[2 * ch], &gLevels[2 * ch + 1]);
    return gLevels;
}

// Builds the open song's beat table (times in milliseconds); returns the
// entry count. webBeatEntries() points at the entries until the next call.
WEB_EXPORT uint32_t webBeatTable() {
    std::free(gBeatTable);
    gBeatTable = nullptr;
    return playerBuildBeatTable(&gBeatTable);
}

WEB_EXPORT const BeatEntry* webBeatEntries() { return gBeatTable; }

// The tick of the song's earliest event, which playback starts from, and
// the ticks per quarter note: together they place frame 0 in the beat table.
WEB_EXPORT uint32_t webFirstEventTick() { return gFirstEventTick; }

WEB_EXPORT uint32_t webTimeDivision() { return playerInstance().song.timeDivision; }
