#include "engine/units/filter.h"

#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"

namespace {

constexpr float kSixth = kLadderSixth;

using FilterLoop = void (*)(VoiceFilter&, const float*, float*, int);

// Mode 0: a plain copy when the buffers differ; states are not touched.
void bypassLoop(VoiceFilter& f, const float* in, float* out, int count) {
    if (in == out) return;
    const int step = f.stride;
    for (int i = 0; i < count; ++i, in += step, out += step) *out = *in;
}

// Chamberlin state-variable filter, run twice per input sample with the same
// input (two-times oversampling keeps it stable to a higher cutoff):
//   l += f b;  h = x - d b - l;  b += f h.
// x carries +eps (the denormal bias, 2^-18) and the first pass takes eps off
// l, so the states keep moving by about eps and never decay into denormals.
template <int Response>
void svfLoop(VoiceFilter& f, const float* in, float* out, int count) {
    const float fc = f.cutoff;
    const float d = f.damping;
    const int step = f.stride;
    float l = f.low;
    float b = f.band;
    for (int i = 0; i < count; ++i, in += step, out += step) {
        const float x = *in + kDenormalBias;
        l = l + fc * b - kDenormalBias;
        float h = x - d * b - l;
        b = b + fc * h;
        l = l + fc * b;
        h = x - d * b - l;
        b = b + fc * h;
        if constexpr (Response == FilterLow) *out = l;
        if constexpr (Response == FilterBand) *out = b;
        if constexpr (Response == FilterHigh) *out = h;
        if constexpr (Response == FilterNotch) *out = h + l;
        if constexpr (Response == FilterAll) *out = h + b + l;
    }
    f.low = l;
    f.band = b;
}

// Four one-pole stages t = s a + (in + in_prev) P (a bilinear one-pole with
// its zero at Nyquist), with feedback K from the last stage, whose output is
// soft-limited by t - t^3/6. Run twice per input sample with the same input;
// s0 remembers the raw input for the first stage's zero. The last stage is
// held to +-kLadderPeak past kLadderRunaway, and while a runaway is held,
// past kLadderPeak (filter.h); a NaN compares false and passes on, to the
// voice's own check.
template <bool High>
void ladderLoop(VoiceFilter& f, const float* in, float* out, int count) {
    const float a = f.stageDecay;
    const float p = f.stageGain;
    const float k = f.ladderResonance;
    const int step = f.stride;
    float hold = ladderHoldOf(f);
    float s0 = f.ladderInput;
    float s1 = f.stage1, s2 = f.stage2, s3 = f.stage3, s4 = f.stage4;
    for (int i = 0; i < count; ++i, in += step, out += step) {
        const float x0 = *in;
        for (int pass = 0; pass < 2; ++pass) {
            const float x = x0 + kDenormalBias - k * s4;
            const float t1 = s1 * a + (x + s0) * p;
            const float t2 = s2 * a + (s1 + t1) * p;
            const float t3 = s3 * a + (s2 + t2) * p;
            float t4 = s4 * a + (s3 + t3) * p;
            if (t4 > hold || t4 < -hold) {
                hold = kLadderPeak;
                t4 = t4 > 0.0f ? kLadderPeak : -kLadderPeak;
            }
            t4 = t4 - t4 * t4 * t4 * kSixth - kDenormalBias;
            s1 = t1;
            s2 = t2;
            s3 = t3;
            s4 = t4;
            s0 = x0;
        }
        *out = High ? x0 - s4 : s4;
    }
    f.ladderHeld = hold == kLadderPeak;  // a hold that did not act in this call ends
    f.ladderInput = s0;
    f.stage1 = s1;
    f.stage2 = s2;
    f.stage3 = s3;
    f.stage4 = s4;
}

constexpr FilterLoop kFilterLoops[8] = {
    bypassLoop,           svfLoop<FilterLow>, svfLoop<FilterBand>, svfLoop<FilterHigh>,
    svfLoop<FilterNotch>, svfLoop<FilterAll>, ladderLoop<false>,   ladderLoop<true>,
};

}  // namespace

void filterInit(VoiceFilter& f) {
    f.low = f.band = 0.0f;
    f.ladderInput = 0.0f;
    f.stage1 = f.stage2 = f.stage3 = f.stage4 = 0.0f;
    f.stride = 1;
    f.ladderHeld = 0;
}

// Both the coefficient branch and the render pick the response from
// mode & 7, so every mode value renders with this frame's coefficients.
void filterSet(VoiceFilter& f, const float* params) {
    f.mode = roundToInt(params[FilterParamMode]);
    const float c = params[FilterParamCutoff];
    const float q = params[FilterParamResonance];
    // F = 2^(10 (C/128 - 1)) at 44100 Hz: ten octaves below 1.0 at C = 0,
    // held at 1.0 at low rates. The state-variable pass l += f b;
    // h = x - d b - l; b += f h has the state matrix [[1, f], [-f, 1 - f d - f^2]]
    // (determinant 1 - f d, trace 2 - f d - f^2): its poles lie inside the
    // unit circle exactly when f^2 + 2 f d < 4, f < sqrt(d^2 + 4) - d, which
    // is 1.236 or more for 0 < d <= 1. The ladder's stages are stable for
    // 0 < P < 1; F = 1 gives fc = 0.25 and P = 0.4.
    const float freq = rateScaledCoefficient(CalcFreq(c * kParamScale), 1.0f);
    if ((f.mode & 7) < FilterLadderLow) {
        // Resonance past 128 (an unclamped byte) would make d negative and
        // the filter unstable at any cutoff: d is held at 0 or above.
        const float d = 1.0f - q * kParamScale;
        f.cutoff = freq;
        f.damping = d > 0.0f ? d : 0.0f;
        return;
    }
    // Each oversampled pass runs at twice the rate: fc = F / 4. P bends the
    // one-pole coefficient towards the analog curve, P = fc + 0.8 fc (1 - fc);
    // K = 4 Q/128 times a polynomial in fc that raises the feedback where the
    // stages lose gain, so the resonance holds across the cutoff range.
    const float fc = freq * 0.5f * 0.5f;
    const float g = 1.0f - fc;
    const float p = fc + 0.8f * fc * g;
    f.stageGain = p;
    f.stageDecay = 1.0f - 2.0f * p;
    f.ladderResonance = 4.0f * (1.0f + 0.5f * g * (5.6f * (g * g) + fc)) * q * kParamScale;
}

void filterRender(VoiceFilter& f, const float* in, float* out, int count) {
    kFilterLoops[f.mode & 7](f, in, out, count);
}

void dcInit(DcFilter& dc) { dc = DcFilter{}; }

void dcRenderMono(DcFilter& dc, const float* in, float* out, int count) {
    const float r = gRate.dcCoefficient;
    float x1 = dc.inLeft, y1 = dc.outLeft;
    for (int i = 0; i < count; ++i) out[i] = dcStep(r, in[i], x1, y1);
    dc.inLeft = x1;
    dc.outLeft = y1;
}

void dcRenderStereo(DcFilter& dc, const float* in, float* out, int count) {
    const float r = gRate.dcCoefficient;
    float xl = dc.inLeft, yl = dc.outLeft;
    float xr = dc.inRight, yr = dc.outRight;
    for (int i = 0; i < count; ++i) {
        const float left = in[2 * i];
        const float right = in[2 * i + 1];
        out[2 * i] = dcStep(r, left, xl, yl);
        out[2 * i + 1] = dcStep(r, right, xr, yr);
    }
    dc.inLeft = xl;
    dc.outLeft = yl;
    dc.inRight = xr;
    dc.outRight = yr;
}
