#include "engine/units/moddelay.h"

#include "engine/units/dsp.h"
#include "engine/units/fpmode.h"
#include "engine/units/mathkernels.h"
#include "engine/units/rate.h"

namespace {

// lfoStep per unit of CalcFreq(v/128): 2^32 / 44100 * 20.2678 Hz, so the LFO
// runs at CalcFreq(v/128) * 20.2678 Hz (0.0198 Hz at v = 0, 19.2 Hz at 127).
constexpr float kLfoStepScale = 1973915.5f;

// 1 / 2^23: the 23-bit interpolation fraction as a float in [0, 1).
constexpr float kFractionScale = 1.0f / 8388608.0f;

// One tap read. The triangle t runs 0 .. 2^32-2 in the first half cycle and
// 2^32-1 .. 1 in the second; t * depth / 2^32 is the modulation in samples,
// its whole part added to the base delay, its top 23 fraction bits used for
// linear interpolation between the slot at `slot` and the one after it.
struct Tap {
    uint32_t whole;
    float fraction;
};

inline Tap tapPosition(uint32_t phase, uint32_t depth) {
    uint32_t t = phase << 1;
    if (phase >= 0x80000000u) t = ~t;
    const uint64_t p = static_cast<uint64_t>(t) * depth;
    const uint32_t low = static_cast<uint32_t>(p);
    return {static_cast<uint32_t>(p >> 32), static_cast<float>(low >> 9) * kFractionScale};
}

// v = s0 + (1 - f) * (s1 - s0): at f = 0 the tap returns s1, the slot nearer
// the write position, so the fraction lengthens the delay.
inline float tapRead(const float* line, uint32_t slot, uint32_t mask, float fraction) {
    const float s0 = line[slot & mask];
    const float s1 = line[(slot + 1) & mask];
    return s0 + (1.0f - fraction) * (s1 - s0);
}

// The modulated state of one render call, held in locals.
struct DelayState {
    float* leftLine;
    float* rightLine;
    uint32_t mask, writePos, phase, step, shift, depth;
    uint32_t leftDelay, rightDelay;
    float feedback;

    explicit DelayState(const ModDelay& md)
        : leftLine(md.left),
          rightLine(md.right),
          mask(md.mask),
          writePos(md.writePos),
          phase(md.lfoPhase),
          step(static_cast<uint32_t>(md.lfoStep)),
          shift(md.lfoShift),
          depth(static_cast<uint32_t>(md.depth)),
          leftDelay(static_cast<uint32_t>(md.leftDelay)),
          rightDelay(static_cast<uint32_t>(md.rightDelay)),
          feedback(md.feedback) {}

    void store(ModDelay& md) const {
        md.writePos = writePos;
        md.lfoPhase = phase;
    }

    // Right tap: reads the slot one further back than the left one, so with
    // equal settings the right channel sounds one sample later. Writes the
    // input plus feedback and returns the tap.
    float rightTap(float in) {
        const Tap tap = tapPosition(phase + shift, depth);
        const float v = tapRead(rightLine, writePos - (rightDelay + tap.whole) - 1u, mask, tap.fraction);
        rightLine[writePos] = in + feedback * v;
        return v;
    }

    float leftTap(float in) {
        const Tap tap = tapPosition(phase, depth);
        const float v = tapRead(leftLine, writePos - (leftDelay + tap.whole), mask, tap.fraction);
        leftLine[writePos] = in + feedback * v;
        return v;
    }

    void advance() {
        phase += step;
        writePos = (writePos + 1u) & mask;
    }
};

}  // namespace

void modDelayAttach(ModDelay& md, float* left, float* right, uint32_t length) {
    md.left = left;
    md.right = right;
    md.mask = length - 1;
}

void modDelayInit(ModDelay& md) {
    md.writePos = 0;
    md.lfoPhase = 0;
    for (uint32_t i = 0; i <= md.mask; ++i) md.left[i] = md.right[i] = 0.0f;
}

// Parameters on the 0..128 scale (global bytes may reach 255): amount,
// feedback, left delay, right delay, mod rate, mod depth, mod phase. Delay
// times count (N - 1024) / 128 samples per step: 8 for a 2048-slot chorus
// line, 248 for the 32768-slot global line.
void modDelaySet(ModDelay& md, const float* params) {
    const float delayStep = static_cast<float>((static_cast<int32_t>(md.mask) + 1 - 1024) / 128);
    md.wet = (params[ModDelayParamAmount] - 64.0f) / 64.0f;
    md.dry = 1.0f - (md.wet < 0.0f ? -md.wet : md.wet);
    md.feedback = (params[ModDelayParamFeedback] - 64.0f) / 64.0f;
    md.leftDelay = roundToInt(params[ModDelayParamLeftTime] * delayStep);
    md.rightDelay = roundToInt(params[ModDelayParamRightTime] * delayStep);
    md.lfoStep = roundToInt(CalcFreq(params[ModDelayParamModRate] * kParamScale) * kLfoStepScale * gRate.rateScale);
    md.depth = roundToInt(params[ModDelayParamModDepth] * kParamScale * 1023.0f);
    // (v - 64) / 128 of a cycle: half a cycle per 64 steps, so twice the
    // rounded half-scale value, wrapping modulo 2^32.
    const int32_t half = roundToInt((params[ModDelayParamModPhase] - 64.0f) * kParamScale * 2147483648.0f);
    md.lfoShift = static_cast<uint32_t>(half) * 2u;
}

void modDelayRenderStereo(ModDelay& md, float* stereo, int n) {
    const float wet = md.wet;
    if (wet == 0.0f) return;  // off: lines and LFO stay frozen
    const float dry = md.dry;
    DelayState s(md);
    for (int j = 0; j < n; ++j) {
        // The bias keeps recirculating lines out of the denormal range; DC
        // blockers downstream remove it.
        const float inL = stereo[2 * j] + kDenormalBias;
        const float inR = stereo[2 * j + 1] + kDenormalBias;
        const float outR = inR * dry + s.rightTap(inR) * wet;
        const float outL = inL * dry + s.leftTap(inL) * wet;
        s.advance();
        stereo[2 * j] = outL;
        stereo[2 * j + 1] = outR;
    }
    s.store(md);
}

void modDelayRenderMono(ModDelay& md, const float* in, float* dst, int n) {
    const float wet = md.wet;
    if (wet == 0.0f) return;
    DelayState s(md);
    for (int j = 0; j < n; ++j) {
        const float x = in[j] + kDenormalBias;  // one input feeds both lines; no dry path
        dst[2 * j + 1] += s.rightTap(x) * wet;
        dst[2 * j] += s.leftTap(x) * wet;
        s.advance();
    }
    s.store(md);
}

void modDelaySetGlobal(ModDelay& md, const float* params) {
    modDelaySet(md, params);
    const double rate = Pow2d((params[ModDelayParamModRate] * kParamScale - 1.0) * 10.0);
    md.lfoStep = roundToInt(rate * static_cast<double>(kLfoStepScale) * static_cast<double>(gRate.rateScale));
}
