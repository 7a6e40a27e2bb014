#include "engine/units/distortion.h"

#include <cmath>

#include "engine/lanes/atan_lanes.h"
#include "engine/math/dsp.h"
#include "engine/math/exactmath.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"

namespace {

constexpr float kCrushOut = 3.0517578125e-05f;  // 2^-15: 16-bit value back to +-1

// Mode values outside the table (12 and up, or a negative value) act as
// DistOff: no patch uses them, and passing the signal is the safe reading.
inline int32_t distKind(int32_t mode) { return (mode >= 0 && mode < DistModeCount) ? mode : DistOff; }

using DistLoop = void (*)(Distortion&, const float*, float*, int);

// The stateless modes 0 to 3 work on a run of floats; the stereo render hands
// them both sides interleaved as one run of 2 x count floats.
void copyLoop(Distortion&, const float* in, float* out, int count) {
    if (in == out) return;
    for (int i = 0; i < count; ++i) out[i] = in[i];
}

// Arctangent overdrive: out = FastAtan(in g + bias) x level / atan(g). From
// |x| = 2 on, FastAtan folds back towards 0, and that fold is the sound.
// The samples go through the kernel in vector lanes, the widest this
// processor has, with the scalar result to the bit.
void overdriveLoop(Distortion& d, const float* in, float* out, int count) {
    atanLanesOverdrive(lanesWidest(), in, out, count, d.inputGain, d.bias, d.outputGain);
}

// Hard clipper: the gained and biased input limited to [-1, 1].
void clipLoop(Distortion& d, const float* in, float* out, int count) {
    const float g = d.inputGain, bias = d.bias, level = d.outputGain;
    for (int i = 0; i < count; ++i) {
        float x = in[i] * g + bias;
        x = x < -1.0f ? -1.0f : x;
        x = x > 1.0f ? 1.0f : x;
        out[i] = x * level;
    }
}

// Bit crusher: in x g x 32768/m rounded, times m, gives the input in steps of
// m/32768 as a 16-bit value; limit it, flip the masked bits, scale back.
// The product wraps at 32 bits before the limit (unsigned multiply).
void crushLoop(Distortion& d, const float* in, float* out, int count) {
    const float scale = d.crushScale;
    const uint32_t mult = static_cast<uint32_t>(d.crushMultiplier);
    const int32_t mask = d.crushXor;
    for (int i = 0; i < count; ++i) {
        const uint32_t q = static_cast<uint32_t>(roundToInt(in[i] * scale)) * mult;
        int32_t v = static_cast<int32_t>(q);
        v = v < -32767 ? -32767 : v;
        v = v > 32767 ? 32767 : v;
        out[i] = static_cast<float>(v ^ mask) * kCrushOut;
    }
}

// Sample-and-hold decimator: a 32-bit phase advances by step per sample and
// each wrap takes a new input sample (step = 2^32 x rate fraction).
void decimateMono(Distortion& d, const float* in, float* out, int count) {
    uint32_t counter = d.decimatorCounter;
    const uint32_t step = d.decimatorStep;
    float held = d.heldLeft;
    for (int i = 0; i < count; ++i) {
        const uint32_t next = counter + step;
        if (next < counter) held = in[i];  // the addition carried past 2^32
        counter = next;
        out[i] = held;
    }
    d.decimatorCounter = counter;
    d.heldLeft = held;
}

void decimateStereo(Distortion& d, const float* in, float* out, int count) {
    uint32_t counter = d.decimatorCounter;
    const uint32_t step = d.decimatorStep;
    float left = d.heldLeft, right = d.heldRight;
    for (int i = 0; i < count; ++i) {
        const uint32_t next = counter + step;
        if (next < counter) {  // both sides sampled at the same instant
            left = in[2 * i];
            right = in[2 * i + 1];
        }
        counter = next;
        out[2 * i] = left;
        out[2 * i + 1] = right;
    }
    d.decimatorCounter = counter;
    d.heldLeft = left;
    d.heldRight = right;
}

void filterMono(Distortion& d, const float* in, float* out, int count) {
    d.filterA.stride = 1;
    filterRender(d.filterA, in, out, count);
}

// Every filter mode, the ladder ones included, runs one filter per side over
// the interleaved buffer: filterA on the left samples, filterB on the right.
void filterStereo(Distortion& d, const float* in, float* out, int count) {
    d.filterA.stride = 2;
    d.filterB.stride = 2;
    filterRender(d.filterA, in, out, count);
    filterRender(d.filterB, in + 1, out + 1, count);
}

constexpr DistLoop kMonoLoops[DistModeCount] = {
    copyLoop,   overdriveLoop, clipLoop,   crushLoop,  decimateMono, filterMono,
    filterMono, filterMono,    filterMono, filterMono, filterMono,   filterMono,
};

// Stereo wrappers of the stateless modes: all 2 x count floats in order.
template <DistLoop Loop>
void bothSides(Distortion& d, const float* in, float* out, int count) {
    Loop(d, in, out, 2 * count);
}

constexpr DistLoop kStereoLoops[DistModeCount] = {
    bothSides<copyLoop>, bothSides<overdriveLoop>,
    bothSides<clipLoop>, bothSides<crushLoop>,
    decimateStereo,      filterStereo,
    filterStereo,        filterStereo,
    filterStereo,        filterStereo,
    filterStereo,        filterStereo,
};

// (B - 64)/128 x 2 x g: the bias spans +-1 before the gain, scaled with it.
float biasOf(float b, float gain) { return (b - 64.0f) * kParamScale * 2.0f * gain; }

}  // namespace

void distInit(Distortion& d) {
    d.decimatorCounter = 0;
    d.heldLeft = d.heldRight = 0.0f;
    filterInit(d.filterA);
    filterInit(d.filterB);
}

void distSet(Distortion& d, const float* params) {
    const float g = params[DistParamGain], a = params[DistParamA], b = params[DistParamB];
    d.mode = roundToInt(params[DistParamMode]);
    // 2^((G - 32)/16): 0.25 at G = 0, 1 at G = 32, about 61.3 at G = 127.
    d.inputGain = Pow2((g - 32.0f) * 0.0625f);
    const int32_t kind = distKind(d.mode);
    switch (kind) {
    case DistOff: break;
    case DistOverdrive:
        // Normalised by the exact arctangent of the gain, so that +-1 in
        // maps to about +-A/128 out while the gain stays below 2.
        // The arctangent is exact (never rounded to single); only the
        // quotient is rounded.
        d.outputGain =
            static_cast<float>(static_cast<double>(a * kParamScale) / crAtan(static_cast<double>(d.inputGain)));
        d.bias = biasOf(b, d.inputGain);
        break;
    case DistClip:
        d.outputGain = a * kParamScale;
        d.bias = biasOf(b, d.inputGain);
        break;
    case DistCrush: {
        const float m = 256.0f * a + 1.0f;
        d.crushMultiplier = roundToInt(m);
        d.crushScale = 32768.0f / m * d.inputGain;
        d.crushXor = static_cast<int32_t>(static_cast<uint32_t>(roundToInt(b)) << 9);
        break;
    }
    case DistDecimate:
        // Twice the rounded 2^31 x rate, modulo 2^32. At A = 128 the product
        // 2^31 converts to 0x80000000 and the step wraps to 0: the output holds.
        d.decimatorStep = 2u * static_cast<uint32_t>(roundToInt(CalcFreq(a * kParamScale) * 2147483648.0f));
        break;
    default: {
        // Modes 5 to 11 are the filter responses 1 to 7 with cutoff A and
        // resonance B; both sides get the same coefficients.
        const float filterParams[FilterParamCount] = {static_cast<float>(kind - 4), a, b};  // mode, cutoff, resonance
        filterSet(d.filterA, filterParams);
        filterSet(d.filterB, filterParams);
        break;
    }
    }
}

void distRenderMono(Distortion& d, const float* in, float* out, int count) {
    kMonoLoops[distKind(d.mode)](d, in, out, count);
}

void distRenderStereo(Distortion& d, const float* in, float* out, int count) {
    kStereoLoops[distKind(d.mode)](d, in, out, count);
}
