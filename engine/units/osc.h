#pragma once
// Oscillator: one of a voice's three tone sources (triangle/saw and pulse with
// exact per-step integration, sine, filtered noise, FM, aux inputs).
//
// Phases are 32-bit unsigned, one cycle = 2^32. Parameters arrive once per
// frame through oscSet; oscRender runs one frame of samples into the voice
// buffer, adding, multiplying (ring) or replacing per mode.
#include <cstdint>

enum OscMode : int32_t { OscOff, OscTriSaw, OscPulse, OscSine, OscNoise, OscFm, OscAuxA, OscAuxB };

// Parameter slots of the six floats oscSet reads (0..128 scale).
enum OscParam : int32_t {
    OscParamMode,
    OscParamRing,
    OscParamTranspose,
    OscParamDetune,
    OscParamColour,
    OscParamLevel,
    OscParamCount
};

struct Oscillator {
    int32_t mode;         // low 3 bits select the waveform
    int32_t ring;         // bit 0: multiply into the buffer instead of add/replace
    uint32_t phase;       // position in the cycle
    uint32_t increment;   // phase advance per sample
    uint32_t breakPoint;  // colour as a phase position, k * 2^32
    float noiseCutoff;    // frequency coefficient of the noise filter
    float noiseDamping;   // 1 - sqrt(k)
    uint32_t noiseSeed;   // noise generator state
    float gain;           // level / 128
    float noiseLow;       // noise filter low-pass state
    float noiseBand;      // noise filter band-pass state
    float note;           // MIDI note plus voice transpose, written by the voice
    float relativePitch;  // own transpose + detune, semitones
};

// The largest noise filter coefficient at 44100 Hz: CalcFreq(128.5 / 128),
// with transpose and detune both at 128.
constexpr float kNoiseCutoffTop = 0x1.0706b2p+0f;  // 1.02744591

// Noise seeds by the oscillator's position in its voice.
constexpr uint32_t kOscNoiseSeeds[3] = {0xDEADBEEFu, 0xBAADF00Du, 0xD3ADC0DEu};

void oscInit(Oscillator& osc, int index);
void oscSet(Oscillator& osc, const float* params);  // six parameters
void oscUpdatePitch(Oscillator& osc);
// Renders count samples into buffer, combining with its content per mode.
// auxA and auxB are the engine's stereo aux buses (read by modes 6 and 7).
// The tri/saw, pulse, sine and FM modes run 8 samples at a time where the
// processor has AVX2, else 4; the bits are those of one sample at a time.
void oscRender(Oscillator& osc, float* buffer, int count, const float* auxA, const float* auxB);
// The same at a chosen vector width: kLanesScalar one sample at a time (the
// reference), kLanesSse2, or kLanesAvx2 where lanesWidest() offers it.
void oscRenderWidth(Oscillator& osc, float* buffer, int count, const float* auxA, const float* auxB, int width);
// Noise oscillators (mode OscNoise) ahead of their render, side by side in
// lanes of the width: the n values each would combine with its buffer into
// values[k], its state moved on as oscRender moves it. oscAddNoiseValues
// then combines them with the buffer as oscRender would have: the same bits.
void oscNoiseValues(Oscillator* const* osc, float* const* values, int count, int n, int width);
void oscAddNoiseValues(const Oscillator& osc, float* buffer, const float* values, int count);
