#pragma once
// LFO: control-rate low-frequency oscillator (saw, triangle, square, sine,
// random), stepped once per engine frame, with polarity, key sync and a
// one-cycle envelope mode. One cycle of `phase` is 2^32.
#include <cstdint>

enum LfoShape : int32_t { LfoSaw, LfoTriangle, LfoSquare, LfoSine, LfoRandom };
enum LfoPolarity : int32_t { LfoPositive, LfoNegative, LfoBipolar };

// Parameter slots of the seven floats lfoSet reads (0..128 scale).
enum LfoParam : int32_t {
    LfoParamMode,
    LfoParamKeySync,
    LfoParamEnvMode,
    LfoParamRate,
    LfoParamPhase,
    LfoParamPolarity,
    LfoParamAmplify,
    LfoParamCount
};

struct Lfo {
    float out;             // w * scale + bias
    int32_t mode;          // waveform, low 3 bits used
    int32_t keySync;       // nonzero: restart at startPhase when a note starts
    int32_t envMode;       // nonzero: run one cycle and hold
    uint32_t rateStep;     // phase advance per step
    uint32_t phase;        // position in the cycle
    uint32_t startPhase;   // phase taken at key sync
    float scale;           // output multiplier
    float bias;            // output addend
    uint32_t randomState;  // generator state of the random waveform
    uint32_t lastPhase;    // phase at the previous step, for the random waveform
};

// seed: the random waveform's starting state, from the engine's seed source.
void lfoInit(Lfo& lfo, uint32_t seed);
void lfoSet(Lfo& lfo, const float* params);  // seven parameters
void lfoKeySync(Lfo& lfo);
void lfoTick(Lfo& lfo);
