#pragma once
// The song player: one process-wide object that owns the engine instance,
// walks the open song in song time and interleaves its MIDI blocks with
// engine rendering at exact sample positions.
#include <atomic>
#include <cstdint>

#include "engine/engine.h"
#include "player/song_image.h"

constexpr uint32_t kMidiBlockSize = 4096;

struct ListCursor {
    const uint8_t* position;
    uint32_t count;  // plane stride
    uint32_t index;
    uint32_t nextTime;
    uint8_t lastValue[2];
};

struct ChannelPlayState {
    ListCursor notes;
    ListCursor programs;
    ListCursor bends;
    ListCursor controllers[kControllerLists];
};

// The lists of a channel in the order a step writes them.
constexpr uint8_t kStepProgram = 0;
constexpr uint8_t kStepController1 = 1;  // controller k is list k
constexpr uint8_t kStepBend = 8;
constexpr uint8_t kStepNotes = 9;

// Where a step stopped when its next message did not fit in the block: the
// next step, at the same tick, goes on from there before anything else of
// the channel lists, so the pieces carry one step's messages in their order.
struct StepResume {
    bool active;
    uint8_t channel;
    uint8_t list;  // kStepProgram .. kStepNotes
};

// The walk through a song's channel lists that the scheduler's steps make.
// The player holds one; the song compiler runs its own to check the blocks
// of a song before it writes it.
struct ChannelWalk {
    ChannelPlayState channels[16];
    StepResume resume;
};

// Rewinds every list of the channels with notes; lowers `nextEventTime` to
// the earliest first event.
void channelWalkRewind(ChannelWalk& walk, const SongIndex& song, uint32_t& nextEventTime);

// Writes the channel events due at tick `now` into `block` and ends it with
// 0xFD; returns its length, end byte included. A message is written only when
// it fits in `capacity` bytes with the end byte, counting its status byte
// only when running status does not cover it; the first one that does not
// fit ends the block and is left for the next step (walk.resume). Lowers
// `nextEventTime` to the next time of every list still pending.
uint32_t channelWalkStep(ChannelWalk& walk, const SongIndex& song, uint32_t now, uint32_t& nextEventTime,
                         uint8_t* block, uint32_t capacity);

struct Player {
    // playback control
    int32_t tickRate = 1000;
    // Written by playerOpen under the output's lock, read by playerStop
    // without it.
    std::atomic<int32_t> sampleRate{0};
    std::atomic<int32_t> ready;
    std::atomic<int32_t> playState;  // 0 stopped, 1 ended, 2 playing
    uint32_t samplesToEvent;
    std::atomic<float> fadeGain;  // written by the render thread, read by playerStop
    std::atomic<float> fadeStep;
    // scheduler
    SongIndex song;
    ChannelWalk walk;
    uint32_t currentTime;
    uint32_t nextEventTime;
    uint32_t globalIndex;
    uint32_t nextGlobalTime;
    const uint8_t* globalPosition;
    uint32_t tempoFactor;
    uint32_t spanRemainder;
    uint8_t block[kMidiBlockSize];
    uint32_t blockLength;    // bytes of the last block, end byte included
    bool metersOff = false;  // the host reads no levels: every reset turns the engine's meters off
    SynthEngine engine;
};

constexpr int32_t kPlayStopped = 0;
constexpr int32_t kPlayEnded = 1;
constexpr int32_t kPlayPlaying = 2;

// The process-wide player.
Player& playerInstance();

void playerInit(int32_t tickRate);
int32_t playerOpen(const uint8_t* song, int32_t sampleRate);
void playerClose();
void playerPlay(int32_t startTime);
uint32_t playerStop(int32_t fadeTime);
void playerRender(float* buffer, uint32_t frames, int32_t add);
int32_t playerIsPlaying();
void playerRenderCallback(uint32_t context, float* buffer, uint32_t frames);
// Whether the engine measures levels after each reset (on by default; a host
// that never reads them saves the work). Call it while the player is stopped.
void playerSetMetersEnabled(int32_t enabled);

// Scheduler (used by the operations above and by tests).
void playerReset();
void playerTick();
uint32_t spanSamples(uint32_t ticks);

// Carry rule of spanSamples on explicit arguments: adds the remainder of
// ((a - b) * c) / d (64-bit) to *remainder, wrapping; returns the quotient,
// plus 1 when that addition wrapped.
uint32_t playerSpan(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* remainder);

struct BeatEntry {
    uint32_t time;
    uint32_t position;  // bar << 16 | step << 8 | steps per bar
};

// The most entries a beat table may have: 2^22 (32 MiB), 72 hours of steps
// at 120 quarter notes per minute. A song whose songLength lies before its
// last tempo change would otherwise ask for up to 2^32 entries (32 GiB).
constexpr uint32_t kMaxBeatEntries = 1u << 22;

// Builds the beat table of the open song on the heap (release with
// std::free). Returns its entry count; a null table and 0 when no song is
// open or the table would have more than kMaxBeatEntries entries.
uint32_t playerBuildBeatTable(BeatEntry** table);
