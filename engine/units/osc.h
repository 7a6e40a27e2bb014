#pragma once
// Oscillator: one of a voice's three tone sources (triangle/saw and pulse with
// exact per-step integration, sine, filtered noise, FM, aux inputs).
#include <cstdint>

enum OscMode : int32_t { OscOff, OscTriSaw, OscPulse, OscSine, OscNoise, OscFm, OscAuxA, OscAuxB };

struct Oscillator {
    int32_t mode;
    int32_t ring;
    uint32_t phase;
    uint32_t increment;
    uint32_t breakPoint;
    float noiseCutoff;
    float noiseDamping;
    uint32_t noiseSeed;
    float gain;
    float noiseLow;
    float noiseBand;
    float note;           // MIDI note plus voice transpose, written by the voice
    float relativePitch;  // own transpose + detune, semitones
};

void oscInit(Oscillator& osc, int index);
void oscSet(Oscillator& osc, const float* params);  // six parameters
void oscUpdatePitch(Oscillator& osc);
// Renders count samples into buffer, combining with its content per mode.
// auxA and auxB are the engine's stereo aux buses (read by modes 6 and 7).
void oscRender(Oscillator& osc, float* buffer, int count, const float* auxA, const float* auxB);
