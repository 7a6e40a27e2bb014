// The browser build's entry points: the player, opened and played the way
// the program's host does it, rendered in quanta for an AudioWorklet or in
// longer stretches for an offline render, with the meters and the beat table
// for the page, the notes for its piano roll, and the 16-bit samples of its
// WAV files. Every call runs on one thread (the worklet's, the page's, or a
// worker's for an offline render): each of them owns its own instance of the
// module.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "audio_out/pcm_convert.h"
#include "engine/engine.h"
#include "engine/patch.h"
#include "player/playback.h"
#include "player/player.h"
#include "player/song_image.h"
#include "player/tail_watch.h"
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
int16_t gPcm[2 * kMaxRenderFrames];
BeatEntry* gBeatTable = nullptr;
uint32_t gFirstEventTick = 0;
// Where the tool's render of the song from the same start would end.
TailWatch gTail;
uint64_t gRendered = 0;  // frames rendered since the start
uint64_t gEnd = UINT64_MAX;

// Renders into gInterleaved and watches for the end.
void render(uint32_t frames) {
    playerRender(gInterleaved, frames, 0);
    if (gEnd == UINT64_MAX) gEnd = tailWatchScan(gTail, gInterleaved, gRendered, frames);
    gRendered += frames;
}

// The notes the player's steps send, for the piano roll: per note its first
// frame, its end frame and (channel << 16 | key << 8 | velocity).
constexpr size_t kMaxNotes = 200000;
struct NoteScan {
    uint32_t frame = 0;       // of the step being sent
    int32_t open[16][128]{};  // 1 + index of each sounding note's entry
    std::vector<uint32_t> notes;
};
NoteScan* gScan = nullptr;

void noteEnd(NoteScan& s, int channel, int key) {
    if (s.open[channel][key] == 0) return;
    s.notes[3 * static_cast<size_t>(s.open[channel][key] - 1) + 1] = s.frame;
    s.open[channel][key] = 0;
}

// Reads the block's messages (running status included, up to the end byte).
void noteScanHook(void* self, const uint8_t* block) {
    NoteScan& s = *static_cast<NoteScan*>(self);
    uint8_t status = 0;
    for (const uint8_t* b = block; *b != 0xFD;) {
        if (*b & 0x80) status = *b++;
        if (status < 0x80 || status >= 0xF0) return;
        const int kind = status & 0xF0, channel = status & 0x0F;
        const int length = kind == 0xC0 || kind == 0xD0 ? 1 : 2;
        for (int i = 0; i < length; ++i)
            if (b[i] & 0x80) return;
        if (kind == 0x90 || kind == 0x80) {
            const int key = b[0];
            noteEnd(s, channel, key);
            if (kind == 0x90 && b[1] != 0 && s.notes.size() < 3 * kMaxNotes) {
                s.notes.insert(s.notes.end(), {s.frame, s.frame, uint32_t(channel << 16 | key << 8 | b[1])});
                s.open[channel][key] = static_cast<int32_t>(s.notes.size() / 3);
            }
        }
        b += length;
    }
}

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

// Validates the song in the buffer and plays it from `from` milliseconds at
// the sample rate, as the program starts its song: tick rate 1000, open,
// meter mode 1, play. The LFOs draw their seeds from the sequence that
// `pianola-tool render --seed 1` uses, restarted here, so every start sounds
// the same as that render with `--from`. Returns 1, or 0 with webMessage()
// telling why.
WEB_EXPORT int32_t webStart(int32_t sampleRate, int32_t from) {
    const SongCheck check = songValidate(gSong.bytes.data(), static_cast<uint32_t>(gSong.bytes.size()));
    if (!check.ok) {
        gMessage = "byte " + std::to_string(check.offset) + ": " + check.message;
        return 0;
    }
    gSeeds = SeedSequence{1};
    if (!playbackOpen(gSong, sampleRate, 1000, &gSeeds, gMessage)) return 0;
    Player& p = playerInstance();
    engineSetMeterMode(&p.engine, 1);
    tailWatchInstall(gTail, sampleRate);
    playerPlay(from < 0 ? 0 : from);
    tailWatchBegin(gTail);
    gRendered = 0;
    gEnd = UINT64_MAX;
    // After positioning at 0 the next step is the song's earliest event.
    if (from <= 0) gFirstEventTick = p.nextEventTime;
    gMessage.clear();
    return 1;
}

// The frame (since the start) at which the tool's render from the same
// start ends, once the song has ended and its tail has died away; -1 before.
WEB_EXPORT double webEndFrame() { return gEnd == UINT64_MAX ? -1.0 : static_cast<double>(gEnd); }

// Runs the steps of the song that webStart opened from its start without
// rendering, as positioning does, and records the notes they send. Returns
// the frames from the start of playback to the last step; webNotes() points
// at 3 words per note (see NoteScan) until the next call, webNoteCount()
// counts them. The engine has then taken the whole song's events: webStart
// again before rendering.
WEB_EXPORT uint32_t webScanSong() {
    Player& p = playerInstance();
    delete gScan;
    gScan = new NoteScan;
    engineSetMidiHook(noteScanHook, gScan);
    playerPlay(0);
    uint64_t frame = 0;
    while (p.playState.load() == kPlayPlaying) {
        frame += p.samplesToEvent;
        gScan->frame = static_cast<uint32_t>(frame < UINT32_MAX ? frame : UINT32_MAX);
        playerTick();
        p.samplesToEvent = p.playState.load() == kPlayPlaying ? spanSamples(p.nextEventTime - p.currentTime) : 0;
    }
    for (int channel = 0; channel < 16; ++channel)
        for (int key = 0; key < 128; ++key) noteEnd(*gScan, channel, key);
    engineSetMidiHook(nullptr, nullptr);
    return gScan->frame;
}

WEB_EXPORT const uint32_t* webNotes() { return gScan ? gScan->notes.data() : nullptr; }
WEB_EXPORT uint32_t webNoteCount() { return gScan ? static_cast<uint32_t>(gScan->notes.size() / 3) : 0; }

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
    render(frames);
    return gInterleaved;
}

// The last render's `frames` frames as the tool's 16-bit WAV files hold
// them (the audio output's conversion), interleaved.
WEB_EXPORT const int16_t* webPcm16(uint32_t frames) {
    if (frames > kMaxRenderFrames) frames = kMaxRenderFrames;
    audioOutConvert(gInterleaved, reinterpret_cast<uint8_t*>(gPcm), 2 * frames, kAudioFullScale);
    return gPcm;
}

// Renders `frames` frames; returns the left samples followed by the right.
WEB_EXPORT const float* webRenderPlanar(uint32_t frames) {
    if (frames > kMaxRenderFrames) frames = kMaxRenderFrames;
    render(frames);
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

// The patch editor's live audition: notes and controllers played into the
// open song's engine between two renders, and edits of a channel's patch
// record and of the globals, applied where the engine reads them, so they
// sound from its next frame. Nothing here allocates.
namespace {

constexpr uint32_t kLiveBlockBytes = 256;
uint8_t gLiveBlock[kLiveBlockBytes];
uint8_t gLiveGlobals[GlobalParamCount];

}  // namespace

// Storage for one MIDI block of up to 256 bytes, ended by 0xFD.
WEB_EXPORT uint8_t* webLiveBlock() { return gLiveBlock; }

// Plays the block in webLiveBlock() into the engine, now.
WEB_EXPORT void webLiveMidi() {
    gLiveBlock[kLiveBlockBytes - 1] = 0xFD;
    engineProcessMidi(&playerInstance().engine, gLiveBlock);
}

// The record of program `program` inside the open song's patch map (the
// engine rebuilds its blocks from it every frame), or null.
WEB_EXPORT uint8_t* webSongPatch(int32_t program) {
    const Player& p = playerInstance();
    if (p.ready.load() != 1 || program < 0) return nullptr;
    return const_cast<uint8_t*>(patchRecord(&p.engine, static_cast<uint32_t>(program)));
}

// Its length in bytes (0 without one).
WEB_EXPORT uint32_t webSongPatchSize(int32_t program) {
    const uint8_t* r = webSongPatch(program);
    return r ? static_cast<uint32_t>(kPatchHeaderBytes + 3 * r[kPatchModCountByte]) : 0;
}

// The program channel `channel` plays, or -1.
WEB_EXPORT int32_t webChannelProgram(int32_t channel) {
    const Player& p = playerInstance();
    if (p.ready.load() != 1 || channel < 0 || channel >= kChannels) return -1;
    int32_t programs[kChannels];
    engineGetPrograms(&p.engine, programs);
    return programs[channel];
}

// The record channel `channel` plays, or null, and its length.
WEB_EXPORT uint8_t* webChannelPatch(int32_t channel) { return webSongPatch(webChannelProgram(channel)); }
WEB_EXPORT uint32_t webChannelPatchSize(int32_t channel) { return webSongPatchSize(webChannelProgram(channel)); }

// Storage for the globals' bytes; webLiveGlobals() hands them to the engine.
WEB_EXPORT uint8_t* webLiveGlobalsBuffer() { return gLiveGlobals; }
WEB_EXPORT void webLiveGlobals() { engineSetGlobals(&playerInstance().engine, gLiveGlobals); }

// Frames the engine's last line of defence has cleared of non-finite or
// runaway values since the song started.
WEB_EXPORT uint32_t webRunaways() { return playerInstance().engine.runaways; }

// The open song's GlobalParams block and its size.
WEB_EXPORT const uint8_t* webSongGlobals() { return playerInstance().song.globalParams; }
WEB_EXPORT uint32_t webSongGlobalsSize() { return playerInstance().song.globalParamsSize; }
