#include "engine/units/compressor.h"

#include <cmath>
#include <cstring>

#include "engine/lanes/lanes.h"
#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"

namespace {

// Envelope frames the scratch holds: the engine's voiceBuffer, 560 floats.
constexpr int kScratchFrames = kMaxFrameSize;

constexpr float kPeakDecay = 0.9998f;           // per sample; floor 2^-18 / 2e-4 = 0.0191
constexpr float kInvSqrtWindow = 0.011048543f;  // 1 / sqrt(8192): sum of squares to RMS
constexpr int kRingMask = kCompRmsWindow - 1;

// A running sum that rounding has pushed below zero reads as silence, so the
// square root stays defined; the sum itself is left alone so that the ring's
// later subtractions keep it consistent.
inline float rmsLevel(float sum) { return sum > 0.0f ? std::sqrt(sum) : 0.0f; }

// The RMS detectors' envelope of a running sum of squares.
inline float rmsEnvelope(float sum, float inv) { return rmsLevel(sum) * kInvSqrtWindow * inv; }

inline float peakFollow(float peak, float x) {
    const float decayed = peak * kPeakDecay + kDenormalBias;
    const float a = std::fabs(x);
    return a > decayed ? a : decayed;
}

// Detectors: one step per frame gives the envelope pair, 1.0 at the
// threshold. Each holds its state in locals for the render call.

struct LinkedPeak {
    float inv, peak;
    explicit LinkedPeak(Compressor& c) : inv(c.invThreshold), peak(c.peakLeft) {}
    void store(Compressor& c) const { c.peakLeft = peak; }
    void step(float l, float r, float& envL, float& envR) {
        const float mid = (l + r) * 0.5f;
        peak = peakFollow(peak, mid);
        envL = envR = peak * inv;
    }
};

struct LinkedRms {
    float inv, sum;
    float* ring;
    int32_t i;
    explicit LinkedRms(Compressor& c)
        : inv(c.invThreshold), sum(c.sumLeft), ring(c.rmsRing), i(c.ringIndex & kRingMask) {}
    void store(Compressor& c) const {
        c.sumLeft = sum;
        c.ringIndex = i;
    }
    void step(float l, float r, float& envL, float& envR) {
        const float mid = (l + r) * 0.5f + kDenormalBias;
        const float sq = mid * mid;
        sum = sum - ring[i] + sq;
        ring[i] = sq;
        envL = envR = rmsEnvelope(sum, inv);
        i = (i + 1) & kRingMask;
    }
};

struct SeparatePeak {
    float inv, peakL, peakR;
    explicit SeparatePeak(Compressor& c) : inv(c.invThreshold), peakL(c.peakLeft), peakR(c.peakRight) {}
    void store(Compressor& c) const {
        c.peakLeft = peakL;
        c.peakRight = peakR;
    }
    void step(float l, float r, float& envL, float& envR) {
        peakL = peakFollow(peakL, l);
        peakR = peakFollow(peakR, r);
        envL = peakL * inv;
        envR = peakR * inv;
    }
};

// The bias enters each sum but never the ring, so each sum grows by 2^-18 per
// sample until the next mode change clears it.
struct SeparateRms {
    float inv, sumL, sumR;
    float* ring;
    int32_t i;
    explicit SeparateRms(Compressor& c)
        : inv(c.invThreshold), sumL(c.sumLeft), sumR(c.sumRight), ring(c.rmsRing), i(c.ringIndex & kRingMask) {}
    void store(Compressor& c) const {
        c.sumLeft = sumL;
        c.sumRight = sumR;
        c.ringIndex = i;
    }
    void step(float l, float r, float& envL, float& envR) {
        sumL = sumL - ring[2 * i] + kDenormalBias + l * l;
        ring[2 * i] = l * l;
        sumR = sumR - ring[2 * i + 1] + kDenormalBias + r * r;
        ring[2 * i + 1] = r * r;
        envL = rmsEnvelope(sumL, inv);
        envR = rmsEnvelope(sumR, inv);
        i = (i + 1) & kRingMask;
    }
};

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

// Gain stage of both channels (x and the look-ahead line interleaved). The
// audio leaves the line L + 1 samples after it entered while the gain
// follows the envelope at once. The channels share the line index and are
// otherwise independent, so they run side by side in lanes 0 and 1 of one
// vector (lanes 2 and 3 idle at envelope 0), each lane GainLaw's steps.
struct GainStage {
    typedef Lanes<4>::F F;
    F ratio, attack, release, inv, out, g;
    int32_t last;
    float* line;
    int32_t index;

    static F splat(float v) { return F{v, v, v, v}; }
    static F pairAt(const float* p) {  // two floats as one 8-byte load
        double d;
        std::memcpy(&d, p, sizeof d);
        return reinterpret_cast<F>(Lanes<2>::D{d, 0.0});
    }

    explicit GainStage(Compressor& c)
        : ratio(splat(c.ratio)),
          attack(splat(c.attack)),
          release(splat(c.release)),
          inv(splat(c.invThreshold)),
          out(splat(c.outGain)),
          g(F{c.gainLeft, c.gainRight, 1.0f, 1.0f}),
          last(c.lookAhead),
          line(c.lookAheadLine),
          index(c.delayIndex) {
        // The renders keep the index within 0..lookAhead (a shortened
        // look-ahead wraps it on its next step); anything else restarts the
        // line.
        if (index < 0 || index >= kCompLookAheadFrames) index = 0;
    }
    void store(Compressor& c) const {
        c.gainLeft = g[0];
        c.gainRight = g[1];
        c.delayIndex = index;
    }
    void frame(float* x, float envL, float envR) {
        const F d = pairAt(line + 2 * index);
        const F in = pairAt(x);
        const F stored = in * inv;
        std::memcpy(line + 2 * index, &stored, 2 * sizeof(float));
        index = index + 1 > last ? 0 : index + 1;
        // GainLaw::step in each lane.
        const F env = {envL, envR, 0.0f, 0.0f};
        const F one = splat(1.0f);
        const F target = lanesSelect(env < one, one, one / (one + (env - one) * ratio));
        const F coefficient = lanesSelect(target < g, attack, release);
        g = g + (target - g) * coefficient;
        const F y = d * out * g;
        std::memcpy(x, &y, 2 * sizeof(float));
    }
};

// The peak detectors and the gain stage in one pass, so that the
// detector's recursion and the gains' overlap: each frame's envelope is the
// one the detector gives for that frame, as if it had run over the block
// first.
template <class Detector>
void fusedPass(Compressor& c, float* x, int n, float*) {
    Detector detector(c);
    GainStage gain(c);
    for (int j = 0; j < n; ++j) {
        float envL, envR;
        detector.step(x[2 * j], x[2 * j + 1], envL, envR);
        gain.frame(x + 2 * j, envL, envR);
    }
    detector.store(c);
    gain.store(c);
}

// The RMS detectors over the block into the scratch first, then the gain
// stage (one loop each runs faster here: both loops wait on square roots
// and divisions). The scratch holds one engine frame of envelopes; longer
// blocks go in pieces, which gives the same result since every state
// carries over.
template <class Detector>
void twoPass(Compressor& c, float* x, int n, float* env) {
    Detector detector(c);
    GainStage gain(c);
    for (int done = 0; done < n; done += kScratchFrames) {
        const int count = n - done < kScratchFrames ? n - done : kScratchFrames;
        float* block = x + 2 * done;
        for (int j = 0; j < count; ++j) detector.step(block[2 * j], block[2 * j + 1], env[2 * j], env[2 * j + 1]);
        for (int j = 0; j < count; ++j) gain.frame(block + 2 * j, env[2 * j], env[2 * j + 1]);
    }
    detector.store(c);
    gain.store(c);
}

using Pass = void (*)(Compressor&, float*, int, float*);
// Indexed by mode & 3 (CompRms | CompSeparate).
constexpr Pass kPasses[4] = {fusedPass<LinkedPeak>, twoPass<LinkedRms>, fusedPass<SeparatePeak>, twoPass<SeparateRms>};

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
    kPasses[c.mode & 3](c, buffer, n, scratch);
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
