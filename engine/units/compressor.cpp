#include "engine/units/compressor.h"

#include <cmath>

#include "engine/units/dsp.h"
#include "engine/units/fpmode.h"
#include "engine/units/mathkernels.h"
#include "engine/units/rate.h"

namespace {

constexpr float kPeakDecay = 0.9998f;           // per sample; floor 2^-18 / 2e-4 = 0.0191
constexpr float kInvSqrtWindow = 0.011048543f;  // 1 / sqrt(8192): sum of squares to RMS
constexpr int kRingMask = kCompRmsWindow - 1;

// Envelope frames the scratch holds: the engine's voiceBuffer, 560 floats.
constexpr int kScratchFrames = kMaxFrameSize;

// A running sum that rounding has pushed below zero reads as silence, so the
// square root stays defined; the sum itself is left alone so that the ring's
// later subtractions keep it consistent.
inline float rmsLevel(float sum) { return sum > 0.0f ? std::sqrt(sum) : 0.0f; }

inline float peakFollow(float peak, float x) {
    const float decayed = peak * kPeakDecay + kDenormalBias;
    const float a = std::fabs(x);
    return a > decayed ? a : decayed;
}

// Detectors: one envelope pair per frame into env (interleaved), 1.0 at the
// threshold. Each runs over the whole block with its state in locals.

void detectLinkedPeak(Compressor& c, const float* x, float* env, int n) {
    const float inv = c.invThreshold;
    float peak = c.peakLeft;
    for (int j = 0; j < n; ++j) {
        const float mid = (x[2 * j] + x[2 * j + 1]) * 0.5f;
        peak = peakFollow(peak, mid);
        env[2 * j] = env[2 * j + 1] = peak * inv;
    }
    c.peakLeft = peak;
}

void detectLinkedRms(Compressor& c, const float* x, float* env, int n) {
    const float inv = c.invThreshold;
    float* ring = c.rmsRing;
    float sum = c.sumLeft;
    int32_t i = c.ringIndex & kRingMask;
    for (int j = 0; j < n; ++j) {
        const float mid = (x[2 * j] + x[2 * j + 1]) * 0.5f + kDenormalBias;
        const float sq = mid * mid;
        sum = sum - ring[i] + sq;
        ring[i] = sq;
        env[2 * j] = env[2 * j + 1] = rmsLevel(sum) * kInvSqrtWindow * inv;
        i = (i + 1) & kRingMask;
    }
    c.sumLeft = sum;
    c.ringIndex = i;
}

void detectSeparatePeak(Compressor& c, const float* x, float* env, int n) {
    const float inv = c.invThreshold;
    float peakL = c.peakLeft, peakR = c.peakRight;
    for (int j = 0; j < n; ++j) {
        peakL = peakFollow(peakL, x[2 * j]);
        peakR = peakFollow(peakR, x[2 * j + 1]);
        env[2 * j] = peakL * inv;
        env[2 * j + 1] = peakR * inv;
    }
    c.peakLeft = peakL;
    c.peakRight = peakR;
}

// The bias enters each sum but never the ring, so each sum grows by 2^-18 per
// sample until the next mode change clears it.
void detectSeparateRms(Compressor& c, const float* x, float* env, int n) {
    const float inv = c.invThreshold;
    float* ring = c.rmsRing;
    float sumL = c.sumLeft, sumR = c.sumRight;
    int32_t i = c.ringIndex & kRingMask;
    for (int j = 0; j < n; ++j) {
        const float l = x[2 * j], r = x[2 * j + 1];
        sumL = sumL - ring[2 * i] + kDenormalBias + l * l;
        ring[2 * i] = l * l;
        sumR = sumR - ring[2 * i + 1] + kDenormalBias + r * r;
        ring[2 * i + 1] = r * r;
        env[2 * j] = rmsLevel(sumL) * kInvSqrtWindow * inv;
        env[2 * j + 1] = rmsLevel(sumR) * kInvSqrtWindow * inv;
        i = (i + 1) & kRingMask;
    }
    c.sumLeft = sumL;
    c.sumRight = sumR;
    c.ringIndex = i;
}

using Detector = void (*)(Compressor&, const float*, float*, int);
// Indexed by mode & 3 (CompRms | CompSeparate).
constexpr Detector kDetectors[4] = {detectLinkedPeak, detectLinkedRms, detectSeparatePeak, detectSeparateRms};

// Gain law: target 1 below the threshold, 1 / (1 + (env - 1) * ratio) above
// it, smoothed with the attack coefficient when falling and the release
// coefficient otherwise.
struct GainLaw {
    float ratio, attack, release;

    float step(float g, float env) const {
        const float target = env < 1.0f ? 1.0f : 1.0f / (1.0f + (env - 1.0f) * ratio);
        const float coefficient = target < g ? attack : release;
        return g + (target - g) * coefficient;
    }
};

// Gain stage of both channels (x, env and the look-ahead line interleaved).
// The audio leaves the line L + 1 samples after it entered while the gain
// follows the envelope at once. The channels share the line index and are
// otherwise independent, so they run side by side in one loop.
void gainStage(Compressor& c, float* x, const float* env, int n) {
    const GainLaw law{c.ratio, c.attack, c.release};
    const float inv = c.invThreshold, out = c.outGain;
    const int32_t last = c.lookAhead;
    float* line = c.lookAheadLine;
    // The renders keep the index within 0..lookAhead (a shortened look-ahead
    // wraps it on its next step); anything else restarts the line.
    int32_t index = c.delayIndex;
    if (index < 0 || index >= kCompLookAheadFrames) index = 0;
    float gl = c.gainLeft, gr = c.gainRight;
    for (int j = 0; j < n; ++j) {
        const float dl = line[2 * index], dr = line[2 * index + 1];
        line[2 * index] = x[2 * j] * inv;
        line[2 * index + 1] = x[2 * j + 1] * inv;
        index = index + 1 > last ? 0 : index + 1;
        gl = law.step(gl, env[2 * j]);
        gr = law.step(gr, env[2 * j + 1]);
        x[2 * j] = dl * out * gl;
        x[2 * j + 1] = dr * out * gr;
    }
    c.gainLeft = gl;
    c.gainRight = gr;
    c.delayIndex = index;
}

void compRenderBlock(Compressor& c, float* buffer, int n, float* env) {
    kDetectors[c.mode & 3](c, buffer, env, n);
    gainStage(c, buffer, env, n);
}

}  // namespace

void compInit(Compressor& c) { c.mode = CompSeparate; }

void compClear(Compressor& c) {
    c.delayIndex = 0;
    c.gainLeft = c.gainRight = 1.0f;
    c.peakLeft = c.peakRight = 0.0f;
    c.ringIndex = 0;
    c.sumLeft = c.sumRight = 0.0f;
    for (float& v : c.lookAheadLine) v = 0.0f;
    for (float& v : c.rmsRing) v = 0.0f;
}

// Parameters on the 0..128 scale (master bytes may reach 255): mode (0 off,
// 1 peak, 2 RMS), stereo mode (0 linked, 1 separate), auto gain, look-ahead
// in ms at 44.1 samples per ms, threshold, ratio, attack, release, output gain.
void compSet(Compressor& c, const float* params) {
    // Unsigned arithmetic: any byte value maps to some mode without overflow.
    const uint32_t m = static_cast<uint32_t>(roundToInt(params[CompParamMode]));
    const uint32_t s = static_cast<uint32_t>(roundToInt(params[CompParamStereoMode]));
    const int32_t mode = static_cast<int32_t>(((m - 1u) & 5u) + 2u * s);
    c.mode = mode;
    if (mode != c.lastMode) {
        c.lastMode = mode;
        c.peakLeft = c.peakRight = 0.0f;
        c.sumLeft = c.sumRight = 0.0f;
        for (float& v : c.rmsRing) v = 0.0f;
        c.gainLeft = c.gainRight = 1.0f;
    }
    const bool autoGain = roundToInt(params[CompParamAutoGain]) != 0;

    // The line holds slots 0..5699; longer look-aheads (master bytes above
    // 129) are held at the line's length.
    int32_t lookAhead = roundToInt(static_cast<float>(static_cast<double>(params[CompParamLookAhead]) * 44.1));
    if (lookAhead < 0) lookAhead = 0;
    if (lookAhead > kCompLookAheadFrames - 1) lookAhead = kCompLookAheadFrames - 1;
    c.lookAhead = lookAhead;

    // T = 8 * 2^(10 (v/128 - 1)) = 2^(10 v/128 - 7): 0.0078 at 0, 0.25 at 64.
    const float threshold = 8.0f * CalcFreq(params[CompParamThreshold] * kParamScale);
    c.invThreshold = 1.0f / threshold;
    c.outGain = Pow2((params[CompParamOutputGain] - 64.0f) / 16.0f) * (autoGain ? 1.0f : threshold);
    c.ratio = params[CompParamRatio] * kParamScale;
    c.attack = Pow2(-12.0f * params[CompParamAttack] * kParamScale);    // 1 at 0, 2^-6 at 64
    c.release = Pow2(-16.0f * params[CompParamRelease] * kParamScale);  // 1 at 0, 2^-8 at 64
}

void compRender(Compressor& c, float* buffer, int n, float* scratch) {
    if (c.mode & CompOff) return;
    // The scratch holds one frame of envelopes; longer blocks go in pieces,
    // which gives the same result since every state carries over.
    for (int done = 0; done < n; done += kScratchFrames) {
        const int count = n - done < kScratchFrames ? n - done : kScratchFrames;
        compRenderBlock(c, buffer + 2 * done, count, scratch);
    }
    // A detector gone infinite can silence its output for good without ever
    // making it non-finite, so the detector state itself is checked.
    const float state[6] = {c.gainLeft, c.gainRight, c.peakLeft, c.peakRight, c.sumLeft, c.sumRight};
    if (!samplesFinite(state, 6)) compClear(c);
}

void compSetGlobal(Compressor& c, const float* params) {
    compSet(c, params);
    const bool autoGain = roundToInt(params[CompParamAutoGain]) != 0;
    const double threshold = 8.0 * Pow2d((params[CompParamThreshold] * kParamScale - 1.0) * 10.0);
    c.invThreshold = static_cast<float>(1.0 / threshold);
    c.outGain = static_cast<float>(Pow2d((params[CompParamOutputGain] - 64.0) / 16.0) * (autoGain ? 1.0 : threshold));
}
