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
    uint32_t count;      // plane stride
    uint32_t index;
    uint32_t nextTime;
    uint8_t lastValue[2];
};

struct ChannelPlayState {
    ListCursor notes;
    ListCursor programs;
    ListCursor bends;
    ListCursor controllers[7];
};

struct Player {
    // playback control
    int32_t tickRate = 1000;
    int32_t sampleRate = 0;
    std::atomic<int32_t> ready;
    std::atomic<int32_t> playState;  // 0 stopped, 1 ended, 2 playing
    uint32_t samplesToEvent;
    std::atomic<float> fadeGain;  // written by the render thread, read by playerStop
    std::atomic<float> fadeStep;
    // scheduler
    SongIndex song;
    ChannelPlayState cursors[16];
    uint32_t currentTime;
    uint32_t nextEventTime;
    uint32_t globalIndex;
    uint32_t nextGlobalTime;
    const uint8_t* globalPosition;
    uint32_t tempoFactor;
    uint32_t spanRemainder;
    uint8_t block[kMidiBlockSize];
    uint32_t blockLength;  // bytes of the last block, end byte included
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

// Builds the beat table of the open song on the heap (release with
// std::free). Returns its entry count; a null table and 0 when no song is open.
uint32_t playerBuildBeatTable(BeatEntry** table);
