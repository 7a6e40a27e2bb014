/*
 * Pianola: an executable song's player as a library.
 *
 * The player is one process-wide object. It holds a song image (which must
 * stay in place, unchanged, while it is open), schedules its MIDI events at
 * exact sample positions and renders them through the synthesizer into
 * interleaved stereo float buffers (frame i is the pair 2i, 2i + 1; full scale
 * +-1.0).
 *
 * Threads. A host that plays through the built-in audio output calls
 * pianolaStart once; from then on the output thread renders. Of the calls
 * below, pianolaStop, pianolaIsPlaying and pianolaSpan may run while another
 * thread renders. pianolaOpen, pianolaPlay, pianolaClose and
 * pianolaChannelLevel take the audio output's lock (held for one render pass
 * at most), so they are safe too.
 * pianolaStart (once), pianolaSetTickRate and pianolaBeatTable must not
 * overlap a render: call them before the output runs or while nothing
 * renders. An offline
 * host that calls pianolaRender itself runs everything on one thread (or
 * serialises the calls).
 */
#ifndef PIANOLA_H
#define PIANOLA_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* One eighth of a quarter note: when it begins, in tick-rate units, and its
 * bar (bits 16-31), step within the bar (bits 8-15) and steps per bar (0-7). */
typedef struct PianolaBeatEntry {
    uint32_t time;
    uint32_t position;
} PianolaBeatEntry;

/* Sets the tick rate (1000 at start: times are milliseconds) and opens the
 * song at the sample rate, starts the audio output (44100 Hz, 16-bit stereo)
 * and sets the meter mode to 1. Returns 1 when the song opened, 0 when it was
 * rejected (the output then renders silence). */
int32_t pianolaStart(const uint8_t* song, int32_t sampleRate);

/* Opens a song without starting any audio output, for hosts that render
 * themselves. Returns 1 when opened, 0 when rejected. */
int32_t pianolaOpen(const uint8_t* song, int32_t sampleRate);

/* Stops and closes the song. */
void pianolaClose(void);

/* Plays from startTime (tick-rate units). Events before it are sent without
 * rendering, so what they leave sounding is heard from the start. */
void pianolaPlay(int32_t startTime);

/* Stops at once (fadeTime 0) or fades out linearly over fadeTime; returns the
 * fade length in sample frames. A fade of 2^32 frames or more is held at
 * 2^32 - 1; one that comes to no frame, or to a negative count, stops at once
 * and returns 0. */
uint32_t pianolaStop(int32_t fadeTime);

/* 1 while playing (a fade in progress included), else 0. */
int32_t pianolaIsPlaying(void);

/* Renders frames into buffer (2 * frames floats); add != 0 adds to it. */
void pianolaRender(float* buffer, uint32_t frames, int32_t add);

/* Builds the beat table of the open song and returns its entry count. The
 * library owns the table: it stays valid until the next call, which
 * releases it. No song open: *table is NULL and the result 0. */
uint32_t pianolaBeatTable(const PianolaBeatEntry** table);

/* The level meter of channel 0..15 (peak, or mean square in meter mode 1). */
void pianolaChannelLevel(int32_t channel, float* left, float* right);

/* Time units per second of start times, fades and beat times. */
void pianolaSetTickRate(int32_t rate);

/* The span arithmetic of the scheduler: adds the remainder of
 * ((a - b) * c, 64-bit) / d to *remainder, wrapping at 2^32, and stores the
 * quotient, plus 1 when that addition wrapped, in *result. */
void pianolaSpan(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t* remainder, uint32_t* result);

#ifdef __cplusplus
}
#endif

#endif
