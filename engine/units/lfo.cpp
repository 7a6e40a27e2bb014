#include "engine/units/lfo.h"

#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"

namespace {

// A phase of all ones: where a finished envelope-mode cycle holds, and the
// last phase after a key sync (so the random waveform draws at once).
constexpr uint32_t kPhaseEnd = 0xFFFFFFFFu;

// Waveforms, each giving w in [0, 1] from the phase.
using ShapeFn = float (*)(Lfo&);

float shapeSaw(Lfo& lfo) { return mantissaFraction(lfo.phase); }

// Doubled phase, mirrored in the second half: 0 -> 1 -> 0.
float shapeTriangle(Lfo& lfo) {
    uint32_t u = lfo.phase << 1;
    if (lfo.phase & 0x80000000u) u = ~u;
    return mantissaFraction(u);
}

// 0, then the largest 23-bit fraction (2^23 - 1)/2^23 in the second half.
float shapeSquare(Lfo& lfo) { return lfo.phase < 0x80000000u ? 0.0f : mantissaFraction(0xFFFFFFFFu); }

// Starts at 0.5, rising.
float shapeSine(Lfo& lfo) { return FastSin(kTwoPi * mantissaFraction(lfo.phase)) * 0.5f + 0.5f; }

// Sample and hold: a new value whenever the phase went backwards since the
// previous step (it wrapped, or a key sync set lastPhase to all ones).
float shapeRandom(Lfo& lfo) {
    if (lfo.phase < lfo.lastPhase) lfo.randomState = lcgNext(lfo.randomState);
    lfo.lastPhase = lfo.phase;
    return mantissaFraction(lfo.randomState);
}

constexpr ShapeFn kShapes[8] = {shapeSaw,    shapeTriangle, shapeSquare, shapeSine,
                                shapeRandom, shapeSaw,      shapeSaw,    shapeSaw};

}  // namespace

void lfoInit(Lfo& lfo, uint32_t seed) {
    lfo.phase = 0;
    lfo.lastPhase = 0;
    lfo.randomState = seed;
}

void lfoSet(Lfo& lfo, const float* params) {
    lfo.mode = roundToInt(params[LfoParamMode]);
    lfo.keySync = roundToInt(params[LfoParamKeySync]);
    lfo.envMode = roundToInt(params[LfoParamEnvMode]);
    // 2^30 * 2^(10 (Q/128 - 1)): 4 steps per cycle at Q = 128, 4096 at Q = 0.
    const float rate = CalcFreq(params[LfoParamRate] * kParamScale) * 2147483648.0f * 0.5f;
    lfo.rateStep = static_cast<uint32_t>(roundToInt(rate));
    // H/128 of a cycle; H = 128 converts to 0x80000000 and doubles to 0.
    const float start = params[LfoParamPhase] * kParamScale * 2147483648.0f;
    lfo.startPhase = static_cast<uint32_t>(roundToInt(start)) * 2u;
    const float a = params[LfoParamAmplify];
    switch (roundToInt(params[LfoParamPolarity])) {
    case LfoNegative:
        lfo.scale = -a;
        lfo.bias = 0.0f;
        break;
    case LfoBipolar:
        lfo.scale = a;
        lfo.bias = -a * 0.5f;
        break;
    default:  // LfoPositive and any other value
        lfo.scale = a;
        lfo.bias = 0.0f;
        break;
    }
}

void lfoKeySync(Lfo& lfo) {
    if (!lfo.keySync) return;
    lfo.phase = lfo.startPhase;
    lfo.lastPhase = kPhaseEnd;
}

// The output comes from the phase before this step's advance. In envelope
// mode a step that passes 2^32 parks the phase at all ones; every later step
// passes 2^32 again, so it holds the cycle's end value until a key sync.
void lfoTick(Lfo& lfo) {
    const float w = kShapes[lfo.mode & 7](lfo);
    lfo.out = w * lfo.scale + lfo.bias;
    const uint32_t next = lfo.phase + lfo.rateStep;
    lfo.phase = (next < lfo.phase && lfo.envMode) ? kPhaseEnd : next;
}
