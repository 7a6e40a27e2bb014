#pragma once
// LFO: control-rate low-frequency oscillator (saw, triangle, square, sine,
// random), stepped once per engine frame.
#include <cstdint>

enum LfoShape : int32_t { LfoSaw, LfoTriangle, LfoSquare, LfoSine, LfoRandom };
enum LfoPolarity : int32_t { LfoPositive, LfoNegative, LfoBipolar };

struct Lfo {
    float out;
    uint32_t phase;
    uint32_t lastPhase;
    uint32_t randomState;
    uint32_t startPhase;
    int32_t keySync;
};

// seed: the random waveform's starting state, from the engine's seed source.
void lfoInit(Lfo& lfo, uint32_t seed);
void lfoSet(Lfo& lfo, const float* params);  // seven parameters
void lfoKeySync(Lfo& lfo);
void lfoTick(Lfo& lfo);
