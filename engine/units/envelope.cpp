#include "engine/units/envelope.h"

#include "engine/math/dsp.h"
#include "engine/math/mathkernels.h"

namespace {

// Full level and the level treated as silence (2^-13, about -102 dB below
// full scale on the 0..128 scale).
constexpr float kFullLevel = 128.0f;
constexpr float kSilence = 0.0001220703125f;

// Attack: add the step; on reaching full level go on to decay.
void attackStep(Envelope& env) {
    env.level = env.level + env.attackStep;
    if (env.level >= kFullLevel) {
        env.level = kFullLevel;
        env.state = EnvDecay;
    }
}

// Release: fall by the release factor until silent.
void releaseStep(Envelope& env) {
    env.level = env.level * env.releaseFactor;
    if (env.level <= kSilence) {
        env.level = 0.0f;
        env.state = EnvOff;
    }
}

void decayStep(Envelope& env) {
    env.level = env.level * env.decayFactor;
    if (env.sustainLevel >= env.level) {
        env.level = env.sustainLevel;
        env.state = EnvSustain;
    } else if (env.level <= kSilence) {
        env.level = 0.0f;
        env.state = EnvOff;
    }
}

// Sustain keeps multiplying: a factor below 1 fades out to silence, above 1
// climbs back to full level and holds there.
void sustainStep(Envelope& env) {
    env.level = env.level * env.sustainFactor;
    if (env.level <= kSilence) {
        env.level = 0.0f;
        env.state = EnvOff;
    } else if (env.level >= kFullLevel) {
        env.level = kFullLevel;
    }
}

}  // namespace

void envInit(Envelope& env) { env.state = EnvOff; }

void envSet(Envelope& env, const float* params) {
    // 2^(7 - 3A/32): 128 per step at A = 0, about 0.0333 at A = 127 (11 s).
    env.attackStep = Pow2(params[EnvParamAttack] * -0.09375f + 7.0f);
    // 1 - 2^(-11 D/128): 0 at D = 0, 0.99948 at D = 127.
    env.decayFactor = 1.0f - CalcFreqWide(1.0f - params[EnvParamDecay] * kParamScale);
    env.sustainLevel = params[EnvParamSustain];
    // 2^((T - 64) * 0.0019375): held at 64, 0.9177 per step at 0, 1.0883 at 127.
    env.sustainFactor = Pow2((params[EnvParamSustainTime] - 64.0f) * 0.0019375f);
    env.releaseFactor = 1.0f - CalcFreqWide(1.0f - params[EnvParamRelease] * kParamScale);
    env.amplify = params[EnvParamAmplify] * kParamScale;
}

// One control step. A gate change takes effect in the same step: a clear
// gate turns attack, decay and sustain into a release step, a set gate turns
// off and release into an attack step from the current level.
void envTick(Envelope& env, int32_t gate) {
    switch (env.state) {
    case EnvOff:
        if (gate) {
            env.state = EnvAttack;
            attackStep(env);
        } else {
            env.level = 0.0f;
        }
        break;
    case EnvAttack:
        if (gate) {
            attackStep(env);
        } else {
            env.state = EnvRelease;
            releaseStep(env);
        }
        break;
    case EnvDecay:
        if (gate) {
            decayStep(env);
        } else {
            env.state = EnvRelease;
            releaseStep(env);
        }
        break;
    case EnvSustain:
        if (gate) {
            sustainStep(env);
        } else {
            env.state = EnvRelease;
            releaseStep(env);
        }
        break;
    case EnvRelease:
        if (gate) {
            env.state = EnvAttack;
            attackStep(env);
        } else {
            releaseStep(env);
        }
        break;
    default:
        // Not a state the envelope enters itself; left idle.
        break;
    }
    env.out = env.level * env.amplify;
}
