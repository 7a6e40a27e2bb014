#pragma once
// Envelope: five-state control-rate envelope, stepped once per engine frame.
#include <cstdint>

enum EnvState : int32_t { EnvOff, EnvAttack, EnvDecay, EnvSustain, EnvRelease };

struct Envelope {
    float out;    // level * amplify, 0..128 scale
    int32_t state;
    float level;  // 0..128
    float attackStep;
    float decayFactor;
    float sustainLevel;
    float sustainFactor;
    float releaseFactor;
    float amplify;
};

void envInit(Envelope& env);
void envSet(Envelope& env, const float* params);  // six parameters
void envTick(Envelope& env, int32_t gate);
