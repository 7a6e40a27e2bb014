#pragma once
// SynthVoice: one note's three oscillators, two filters, distortion and DC
// blocker, with a volume ramp from envelope 1 and a constant-power pan.
#include <cstdint>

#include "engine/params.h"
#include "engine/units/distortion.h"
#include "engine/units/envelope.h"
#include "engine/units/filter.h"
#include "engine/units/lfo.h"
#include "engine/units/osc.h"
#include "engine/math/rate.h"

// Filter routing (voice parameter filter-routing): filter 1 alone, filter 2
// after filter 1, or both in parallel mixed by the filter balance.
enum FilterRouting : int32_t { RoutingSingle, RoutingSerial, RoutingParallel };
// Key sync mode (voice parameter key-sync-mode), at each note start: nothing,
// the oscillator phases reset, or a full restart (phases, envelope levels,
// volume and units from zero).
enum KeySyncMode : int32_t { KeySyncNone, KeySyncPhase, KeySyncRestart };

struct SynthVoice {
    int32_t note;
    float velocity;
    int32_t gate;
    float volume;
    float volumeStep;
    float transpose;
    int32_t filterRouting;  // a FilterRouting; other values serial
    float leftGain, rightGain;
    float filter1Gain, filter2Gain;
    int32_t keySyncMode;  // a KeySyncMode; other values phase reset
    Oscillator osc[3];
    VoiceFilter filter[2];
    Envelope env[2];
    Lfo lfo[2];
    Distortion dist;
    DcFilter dc;
};

// Scratch buffers a voice renders through; owned by the engine instance.
struct VoiceBuffers {
    float* voice;    // 2 halves of kMaxFrameSize floats
    float* channel;  // stereo, added into
    const float* auxA;
    const float* auxB;
};

// Initialises every unit; the LFOs' random waveforms start from the next two
// seeds of the engine's seed source, LFO 1 first.
void voiceInitSeeded(SynthVoice& v);
void voiceInit(SynthVoice& v, uint32_t lfoSeed1, uint32_t lfoSeed2);
void voiceSet(SynthVoice& v, const float* params);
// voiceSet for a voice last set from `previous` for the same note: the units
// whose slots did not change keep their values (nullptr: all are set).
void voiceUpdate(SynthVoice& v, const float* params, const float* previous);
void voiceNoteStart(SynthVoice& v, int32_t note, int32_t velocity);
void voiceRelease(SynthVoice& v);
void voiceTick(SynthVoice& v);
// Renders the voice and adds it into the channel buffer. When its output is
// not finite it adds nothing, clears its units and returns false: the caller
// frees the voice.
bool voiceRender(SynthVoice& v, const VoiceBuffers& buffers, int n);

// voiceRender's steps, for renders that run many voices side by side
// (engine/voice_batch.h). The oscillators into a cleared mono frame; the
// noise oscillator `ahead` (if any) with the values oscNoiseValues gave it:
void voiceRenderSources(SynthVoice& v, float* mono, int n, const float* auxA, const float* auxB,
                        const Oscillator* ahead = nullptr, const float* aheadValues = nullptr);
// True when an oscillator reads an aux bus: then the voice must render in
// its channel's turn, after the strips that feed the bus.
bool voiceReadsAux(const SynthVoice& v);
// Parallel routing: filter 1's frame (first) and filter 2's (second) mixed
// by the balance gains into first.
void voiceCombineFilters(const SynthVoice& v, float* first, const float* second, int n);
// The finished frame's check: when a sample is not finite the units are
// cleared and the result is false (the voice adds nothing).
bool voiceFrameFinite(SynthVoice& v, const float* mono, int n);
// Clears the units of a voice whose frame was not finite.
void voiceSilence(SynthVoice& v);
// Distortion modes that are a filter (stateful, but a filter in a chain
// like the voice filters), and modes that leave the frame as it is.
bool voiceDistIsFilter(const SynthVoice& v);
bool voiceDistIsOff(const SynthVoice& v);
// Adds a frame that voiceBatchRender finished, already scaled by the volume
// ramp, into the stereo channel buffer: the pan gains and the bias.
void voiceMix(const SynthVoice& v, const float* scaled, float* channel, int n);
