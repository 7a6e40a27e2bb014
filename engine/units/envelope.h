#pragma once
// Envelope: five-state control-rate envelope, stepped once per engine frame.
//
// Attack adds a fixed step up to 128; decay, sustain and release multiply
// the level by a per-step factor. Levels are on the 0..128 scale.
#include <cstdint>

enum EnvState : int32_t { EnvOff, EnvAttack, EnvDecay, EnvSustain, EnvRelease };

// Parameter slots of the six floats envSet reads (0..128 scale).
enum EnvParam : int32_t {
    EnvParamAttack,
    EnvParamDecay,
    EnvParamSustain,
    EnvParamSustainTime,
    EnvParamRelease,
    EnvParamAmplify,
    EnvParamCount
};

struct Envelope {
    float out;            // level * amplify, 0..128 scale
    int32_t state;        // EnvState
    float level;          // 0..128
    float attackStep;     // added to level per step in attack
    float decayFactor;    // multiplies level per step in decay
    float sustainLevel;   // level at which decay ends, 0..128
    float sustainFactor;  // multiplies level per step in sustain
    float releaseFactor;  // multiplies level per step in release
    float amplify;        // output scale, amplify / 128
};

void envInit(Envelope& env);
void envSet(Envelope& env, const float* params);  // six parameters
void envTick(Envelope& env, int32_t gate);
