#include "engine/units/osc.h"

#include <cmath>

#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"
#include "engine/lanes/sine_lanes.h"

// The lane kernels pass 32-byte vectors between helpers that are always
// inlined, so no call with the AVX argument convention leaves this file.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

// 0.6 as stored in single precision (0.600000024), the aux input gain.
constexpr float kAuxGain = 0.6f;

// A phase step below 2^9 has a zero 23-bit step fraction.
constexpr uint32_t kMinIntegratedStep = 512u;

// Combining one value with the buffer sample: modes 1 to 4 add, modes 5 to 7
// replace; ring (bit 0 of `ring`) multiplies in either family.
template <bool Ring>
inline void addInto(float& dst, float v) {
    if constexpr (Ring) dst = dst * v;
    else dst = dst + v;
}
template <bool Ring>
inline void storeInto(float& dst, float v) {
    if constexpr (Ring) dst = dst * v;
    else dst = v;
}

// The effective break point for the classification tests. A break point
// below 2^9 has a zero 23-bit break fraction b, so g/b would be infinite
// while the rising part still covered a few phase units; such a break point
// is treated as 0 (a pure falling saw), the same as colour 0.
inline uint32_t classifyBreak(uint32_t breakPoint) { return breakPoint < kMinIntegratedStep ? 0u : breakPoint; }

// Step classification of the integrated modes, as a 3-bit index:
// bit 2 previous phase below the break point, bit 1 the step passed 2^32,
// bit 0 current phase below the break point.
enum StepCase : uint32_t {
    StepFalling = 0,
    StepImpossibleRise = 1,
    StepWrapBreak = 2,
    StepWrap = 3,
    StepBreak = 4,
    StepRising = 5,
    StepImpossibleFall = 6,
    StepBreakWrap = 7
};

// Per-call constants of the triangle/saw. Each formula is the exact mean of
// the ideal wave (rising -g..+g on [0, b], falling +g..-g on [b, 1]) over the
// phase interval [p - d, p] modulo 1, with q = p - b, G0 = g/b, G1 = g/(1-b).
struct TriSawShape {
    float g, d, b, g0, g1, invD, g0OneMinusD, g1OneMinusD;

    TriSawShape(float gain, float dStep, float bFrac)
        : g(gain),
          d(dStep),
          b(bFrac),
          g0(gain / bFrac),
          g1(gain / (1.0f - bFrac)),
          invD(1.0f / dStep),
          g0OneMinusD(g0 * (1.0f - dStep)),
          g1OneMinusD(g1 * (1.0f - dStep)) {}

    float falling(float p) const { return g - g1 * (2.0f * (p - b) - d); }
    float rising(float p) const { return g + g0 * (2.0f * (p - b) - d); }
    // rising where `below`, else falling, a vector of phases at once.
    template <class F, class I>
    PIANOLA_INLINE F parts(F p, I below) const {
        const F t = 2.0f * (p - b) - d;
        return lanesSelect(below, g + g0 * t, g - g1 * t);
    }

    float edge(uint32_t stepCase, float p) const {
        const float q = p - b;
        switch (stepCase) {
        case StepImpossibleFall: return g - g1 * (2.0f * q - d);
        case StepImpossibleRise: return g + g0 * (2.0f * q - d);
        case StepWrapBreak: return g + (g1OneMinusD * (2.0f * q + 1.0f - d) - g) * invD;
        case StepWrap: {
            const float a = 1.0f + q - d;
            return g + (g1 * (a * a) + g0 * (q * q) - g) * invD;
        }
        case StepBreak: {
            const float e = q - d;
            return g - (g1 * (q * q) + g0 * (e * e)) * invD;
        }
        default:  // StepBreakWrap
            return g - (g0OneMinusD * (2.0f * q + 1.0f - d) + g) * invD;
        }
    }
    // The four possible edge values of edge() for a vector of phases, each
    // put where its mask is set; the other lanes keep v.
    template <class F, class I>
    PIANOLA_INLINE F edges(F p, const I (&is)[4], F v) const {
        const F q = p - b;
        const F a = 1.0f + q - d;
        const F e = q - d;
        const F q2 = q * q;
        v = lanesSelect(is[0], g + (g1OneMinusD * (2.0f * q + 1.0f - d) - g) * invD, v);
        v = lanesSelect(is[1], g + (g1 * (a * a) + g0 * q2 - g) * invD, v);
        v = lanesSelect(is[2], g - (g1 * q2 + g0 * (e * e)) * invD, v);
        return lanesSelect(is[3], g - (g0OneMinusD * (2.0f * q + 1.0f - d) + g) * invD, v);
    }
};

// Per-call constants of the pulse (+g on [0, b], -g on [b, 1]), the same
// exact means over the step; g/d and the two fixed edge values once per call.
struct PulseShape {
    float g, b, gOverD, wrapBreak, breakWrap;

    PulseShape(float gain, float dStep, float bFrac)
        : g(gain),
          b(bFrac),
          gOverD(gain / dStep),
          wrapBreak(2.0f * bFrac * gOverD - gain),
          breakWrap((2.0f * bFrac - 2.0f) * gOverD + gain) {}

    float falling(float) const { return -g; }
    float rising(float) const { return g; }
    template <class F, class I>
    PIANOLA_INLINE F parts(F, I below) const {
        const F up = F{} + g;
        return lanesSelect(below, up, -up);
    }

    float edge(uint32_t stepCase, float p) const {
        switch (stepCase) {
        case StepImpossibleFall: return -g;
        case StepImpossibleRise: return g;
        case StepWrapBreak: return wrapBreak;
        case StepWrap: return 2.0f * p * gOverD - g;
        case StepBreak: return 2.0f * (b - p) * gOverD + g;
        default:  // StepBreakWrap
            return breakWrap;
        }
    }
    template <class F, class I>
    PIANOLA_INLINE F edges(F p, const I (&is)[4], F v) const {
        v = lanesSelect(is[0], F{} + wrapBreak, v);
        v = lanesSelect(is[1], 2.0f * p * gOverD - g, v);
        v = lanesSelect(is[2], 2.0f * (b - p) * gOverD + g, v);
        return lanesSelect(is[3], F{} + breakWrap, v);
    }
};

// The integrated loop shared by modes 1 and 2. The three tests are carried
// from sample to sample: the next previous-below is this current-below, the
// next wrapped is the carry of this phase addition.
template <class Shape, bool Ring>
void renderIntegrated(const Shape& shape, uint32_t& phaseRef, uint32_t inc, uint32_t bp, float* buf, int count) {
    uint32_t phase = phaseRef;
    uint32_t prevBelow = (phase - inc) < bp ? 1u : 0u;
    uint32_t wrapped = phase < inc ? 1u : 0u;
    for (int i = 0; i < count; ++i) {
        const uint32_t curBelow = phase < bp ? 1u : 0u;
        const uint32_t stepCase = (prevBelow << 2) | (wrapped << 1) | curBelow;
        // Inside a part (all but about two samples a cycle) the value is
        // computed in line; a step across a corner or edge takes the table.
        const float p = mantissaFraction(phase);
        const float v = stepCase == StepFalling  ? shape.falling(p)
                        : stepCase == StepRising ? shape.rising(p)
                                                 : shape.edge(stepCase, p);
        addInto<Ring>(buf[i], v);
        const uint32_t next = phase + inc;
        wrapped = next < phase ? 1u : 0u;
        prevBelow = curBelow;
        phase = next;
    }
    phaseRef = phase;
}

// The same loop W samples at a time. Lane k of a group holds phase
// p_k = p_0 + k inc; its previous phase is p_k - inc and it wrapped when
// p_k < p_k - inc, so each lane's step case follows from its own phase as
// the scalar loop's carried tests do. Inside a part (no wrap, no break
// crossed) the lanes take the vector formula; a group with a corner or an
// edge patches those lanes with the scalar edge value. The last count % W
// samples go through the scalar loop.
template <int W, class Shape, bool Ring>
PIANOLA_INLINE void renderIntegratedLanes(const Shape& shape, uint32_t& phaseRef, uint32_t inc, uint32_t bp, float* buf,
                                          int count) {
    using S = Lanes<W>;
    using U = typename S::U;
    using I = typename S::I;
    using F = typename S::F;
    uint32_t phase = phaseRef;
    const U steps = lanesIndex<W>() * inc;
    const U bps = U{} + bp;
    int i = 0;
    for (; i + W <= count; i += W) {
        const U ph = phase + steps;
        const U prev = ph - inc;
        const I cur = lanesAs<I>(ph < bps);
        const I before = lanesAs<I>(prev < bps);
        const I wrapped = lanesAs<I>(ph < prev);
        const F p = lanesPhaseFraction<W>(ph);
        F v = shape.parts(p, cur);
        if (lanesAny(wrapped | (cur ^ before))) {
            // The four step cases that can occur at a corner or an edge; the
            // other two (a rise or fall with no wrap and no break crossed,
            // which no single step makes) are the parts' values as they are.
            const I is[4] = {~before & wrapped & ~cur, ~before & wrapped & cur, before & ~wrapped & ~cur,
                             before & wrapped & cur};
            v = shape.edges(p, is, v);
        }
        F out = lanesLoad<F>(buf + i);
        if constexpr (Ring) out = out * v;
        else out = out + v;
        lanesStore(buf + i, out);
        phase += W * inc;
    }
    phaseRef = phase;
    lanesClearUpper<W>();  // the scalar tail is legacy SSE
    renderIntegrated<Shape, Ring>(shape, phaseRef, inc, bp, buf + i, count - i);
}

// A step below 2^9 has step fraction d = 0, where the mean over the step
// degenerates to the wave's value at the phase: the point value is output.
// (This only happens below about 0.005 Hz.)
template <bool Ring>
void renderTriSawPoint(float g, float b, uint32_t& phaseRef, uint32_t inc, uint32_t bp, float* buf, int count) {
    const float g0 = g / b, g1 = g / (1.0f - b);
    uint32_t phase = phaseRef;
    for (int i = 0; i < count; ++i) {
        const float q = mantissaFraction(phase) - b;
        const float v = phase < bp ? g + g0 * (2.0f * q) : g - g1 * (2.0f * q);
        addInto<Ring>(buf[i], v);
        phase += inc;
    }
    phaseRef = phase;
}

template <bool Ring>
void renderPulsePoint(float g, uint32_t& phaseRef, uint32_t inc, uint32_t bp, float* buf, int count) {
    uint32_t phase = phaseRef;
    for (int i = 0; i < count; ++i) {
        addInto<Ring>(buf[i], phase < bp ? g : -g);
        phase += inc;
    }
    phaseRef = phase;
}

// The renderers of each mode at vector width W: 1 is one sample at a time
// (the reference), 4 and 8 are the lane kernels.

// Adds v to the buffer's samples, or multiplies them by v with ring.
template <bool Ring, class F>
PIANOLA_INLINE F lanesInto(F dst, F v) {
    if constexpr (Ring) return dst * v;
    else return dst + v;
}

template <int W, bool Ring>
PIANOLA_INLINE void renderTriSaw(Oscillator& osc, float* buf, int count) {
    const uint32_t inc = osc.increment;
    const uint32_t bp = classifyBreak(osc.breakPoint);
    const float b = mantissaFraction(bp);
    if (inc < kMinIntegratedStep) {
        renderTriSawPoint<Ring>(osc.gain, b, osc.phase, inc, bp, buf, count);
        return;
    }
    const TriSawShape shape(osc.gain, mantissaFraction(inc), b);
    if constexpr (W == 1) renderIntegrated<TriSawShape, Ring>(shape, osc.phase, inc, bp, buf, count);
    else renderIntegratedLanes<W, TriSawShape, Ring>(shape, osc.phase, inc, bp, buf, count);
}

template <int W, bool Ring>
PIANOLA_INLINE void renderPulse(Oscillator& osc, float* buf, int count) {
    const uint32_t inc = osc.increment;
    const uint32_t bp = osc.breakPoint;
    if (inc < kMinIntegratedStep) {
        renderPulsePoint<Ring>(osc.gain, osc.phase, inc, bp, buf, count);
        return;
    }
    const PulseShape shape(osc.gain, mantissaFraction(inc), mantissaFraction(bp));
    if constexpr (W == 1) renderIntegrated<PulseShape, Ring>(shape, osc.phase, inc, bp, buf, count);
    else renderIntegratedLanes<W, PulseShape, Ring>(shape, osc.phase, inc, bp, buf, count);
}

// sin(2 pi phase / 2^32) scaled by the gain. The phase only advances, so
// W samples are W phases a step apart.
template <int W, bool Ring>
PIANOLA_INLINE void renderSine(Oscillator& osc, float* buf, int count) {
    const float g = osc.gain;
    const uint32_t inc = osc.increment;
    uint32_t phase = osc.phase;
    int i = 0;
    if constexpr (W > 1) {
        using S = Lanes<W>;
        using F = typename S::F;
        const typename S::U steps = lanesIndex<W>() * inc;
        for (; i + W <= count; i += W) {
            lanesStore(buf + i, lanesInto<Ring>(lanesLoad<F>(buf + i), lanesSineOfPhase<W>(g, phase + steps)));
            phase += W * inc;
        }
        lanesClearUpper<W>();
    }
    for (; i < count; ++i) {
        addInto<Ring>(buf[i], sineOfPhase(g, phase));
        phase += inc;
    }
    osc.phase = phase;
}

// White noise from the generator through a state-variable filter: with
// R = 1 - sqrt(colour) the output (high + low) * R + band morphs from the
// plain input (R = 1) to band-passed noise at noiseCutoff (R -> 0).
// One sample of it: the generator steps, the filter runs, the value
// returns. Written once for a float (one oscillator) and for lanes of
// floats (one oscillator per lane, noiseLanes), the same operations.
template <class F, class U>
PIANOLA_INLINE F noiseStep(F g, F f, F r, F& low, F& band, U& seed) {
    seed = seed * 196314165u + 907633515u;  // lcgNext
    // mantissaSigned: [-1, 1) from the top 23 bits.
    const F n = lanesAs<F>(static_cast<U>(0x40000000u | (seed >> 9))) - 3.0f;
    low = low + f * band;
    const F high = n - r * band - low;
    band = band + f * high;
    return g * ((high + low) * r + band);
}

template <bool Ring>
void renderNoise(Oscillator& osc, float* buf, int count) {
    const float g = osc.gain;
    const float f = osc.noiseCutoff;
    const float r = osc.noiseDamping;
    float low = osc.noiseLow;
    float band = osc.noiseBand;
    uint32_t seed = osc.noiseSeed;
    for (int i = 0; i < count; ++i) addInto<Ring>(buf[i], noiseStep(g, f, r, low, band, seed));
    osc.noiseLow = low;
    osc.noiseBand = band;
    osc.noiseSeed = seed;
}

// Noise oscillators side by side, one per lane of W: count (at most W) of
// them, n values each into values[k], sample by sample, and the states on.
// The values go through rows of W and a W x W transpose to their buffers.
template <int W>
PIANOLA_INLINE void noiseLanes(Oscillator* const* osc, float* const* values, int count, int n) {
    using S = Lanes<W>;
    using F = typename S::F;
    using U = typename S::U;
    F g{}, f{}, r{}, low{}, band{};
    U seed{};
    for (int k = 0; k < count; ++k) {
        g[k] = osc[k]->gain;
        f[k] = osc[k]->noiseCutoff;
        r[k] = osc[k]->noiseDamping;
        low[k] = osc[k]->noiseLow;
        band[k] = osc[k]->noiseBand;
        seed[k] = osc[k]->noiseSeed;
    }
    float unused[kMaxFrameSize];
    float* out[W];
    for (int k = 0; k < W; ++k) out[k] = k < count ? values[k] : unused;
    int i = 0;
    for (; i + W <= n; i += W) {
        F rows[W];
        for (int j = 0; j < W; ++j) rows[j] = noiseStep(g, f, r, low, band, seed);
        lanesTranspose(rows);
        for (int k = 0; k < W; ++k) lanesStore(out[k] + i, rows[k]);
    }
    for (; i < n; ++i) {
        const F v = noiseStep(g, f, r, low, band, seed);
        for (int k = 0; k < W; ++k) out[k][i] = v[k];
    }
    for (int k = 0; k < count; ++k) {
        osc[k]->noiseLow = low[k];
        osc[k]->noiseBand = band[k];
        osc[k]->noiseSeed = seed[k];
    }
}

// Phase modulation by the buffer's content m (the earlier oscillators):
// g * sin(2 pi (2m + 1 + p)); the +1 keeps the argument positive for
// m > -(1 + p)/2. Each sample reads only its own m, so W go at once.
template <int W, bool Ring>
PIANOLA_INLINE void renderFm(Oscillator& osc, float* buf, int count) {
    const float g = osc.gain;
    const uint32_t inc = osc.increment;
    uint32_t phase = osc.phase;
    int i = 0;
    if constexpr (W > 1) {
        using S = Lanes<W>;
        using F = typename S::F;
        const typename S::U steps = lanesIndex<W>() * inc;
        for (; i + W <= count; i += W) {
            const F m = lanesLoad<F>(buf + i);
            const F v = g * lanesFastSin<W>(kTwoPi * (2.0f * m + 1.0f + lanesPhaseFraction<W>(phase + steps)));
            lanesStore(buf + i, Ring ? m * v : v);
            phase += W * inc;
        }
        lanesClearUpper<W>();
    }
    for (; i < count; ++i) {
        const float m = buf[i];
        const float v = g * FastSin(kTwoPi * (2.0f * m + 1.0f + mantissaFraction(phase)));
        storeInto<Ring>(buf[i], v);
        phase += inc;
    }
    osc.phase = phase;
}

// Mono sum of an interleaved stereo aux bus, scaled by the gain and 0.6.
template <bool Ring>
void renderAux(const Oscillator& osc, float* buf, int count, const float* bus) {
    const float g = osc.gain;
    for (int i = 0; i < count; ++i) {
        storeInto<Ring>(buf[i], (bus[2 * i] + bus[2 * i + 1]) * g * kAuxGain);
    }
}

// The routine of the mode, chosen once per render call.
template <int W, bool Ring>
PIANOLA_INLINE void renderMode(Oscillator& osc, float* buf, int count, const float* auxA, const float* auxB) {
    switch (osc.mode & 7) {
    case OscTriSaw: renderTriSaw<W, Ring>(osc, buf, count); break;
    case OscPulse: renderPulse<W, Ring>(osc, buf, count); break;
    case OscSine: renderSine<W, Ring>(osc, buf, count); break;
    case OscNoise: renderNoise<Ring>(osc, buf, count); break;
    case OscFm: renderFm<W, Ring>(osc, buf, count); break;
    case OscAuxA: renderAux<Ring>(osc, buf, count, auxA); break;
    case OscAuxB: renderAux<Ring>(osc, buf, count, auxB); break;
    default: break;  // off
    }
}

template <int W>
PIANOLA_INLINE void renderAt(Oscillator& osc, float* buf, int count, const float* auxA, const float* auxB) {
    if (osc.ring & 1) renderMode<W, true>(osc, buf, count, auxA, auxB);
    else renderMode<W, false>(osc, buf, count, auxA, auxB);
}

#if PIANOLA_LANES
void noiseFour(Oscillator* const* osc, float* const* values, int count, int n) { noiseLanes<4>(osc, values, count, n); }
PIANOLA_AVX2_BEGIN
void noiseEight(Oscillator* const* osc, float* const* values, int count, int n) {
    noiseLanes<8>(osc, values, count, n);
    lanesClearUpper<8>();
}
PIANOLA_AVX2_END
#endif

void renderOne(Oscillator& osc, float* buf, int count, const float* auxA, const float* auxB) {
    renderAt<1>(osc, buf, count, auxA, auxB);
}
#if PIANOLA_LANES
void renderFour(Oscillator& osc, float* buf, int count, const float* auxA, const float* auxB) {
    renderAt<4>(osc, buf, count, auxA, auxB);
}
PIANOLA_AVX2_BEGIN
void renderEight(Oscillator& osc, float* buf, int count, const float* auxA, const float* auxB) {
    renderAt<8>(osc, buf, count, auxA, auxB);
    lanesClearUpper<8>();
}
PIANOLA_AVX2_END
#endif

}  // namespace

void oscInit(Oscillator& osc, int index) {
    osc.phase = 0;
    osc.noiseLow = 0.0f;
    osc.noiseBand = 0.0f;
    osc.noiseSeed = kOscNoiseSeeds[static_cast<unsigned>(index) % 3u];
}

void oscSet(Oscillator& osc, const float* params) {
    osc.mode = roundToInt(params[OscParamMode]);
    osc.ring = roundToInt(params[OscParamRing]);
    // Transpose in semitones plus detune in 1/128 semitone.
    osc.relativePitch = (params[OscParamTranspose] - 64.0f) + (params[OscParamDetune] - 64.0f) * kParamScale;
    oscUpdatePitch(osc);
    osc.gain = params[OscParamLevel] * kParamScale;
    const float k = params[OscParamColour] * kParamScale;
    // k * 2^31 rounded, doubled: the break point's lowest bit is always 0.
    // k = 1 converts to 0x80000000 and doubles to 0, the same as k = 0.
    osc.breakPoint = static_cast<uint32_t>(roundToInt(k * 2147483648.0f)) * 2u;
    osc.noiseDamping = 1.0f - std::sqrt(k);
}

void oscUpdatePitch(Oscillator& osc) {
    const float t = osc.relativePitch;
    // The noise filter follows only the oscillator's own pitch shift:
    // 2^(10 (t - 64)/128) at 44100 Hz, up to 2^(10/256) at t = 64.5
    // (transpose and detune both at 128). Held there at low rates, inside
    // the one-pass filter's stable range (f < sqrt(r^2 + 4) - r, 1.236 or
    // more; see the voice filter).
    osc.noiseCutoff = rateScaledCoefficient(CalcFreq((t + 64.0f) * kParamScale), kNoiseCutoffTop);
    // middleCStep * 2^((note + t - 60)/12); 0.0833333358 is 1/12 in single.
    // Out of the signed 32-bit range the conversion gives 0x80000000.
    const float step = gRate.middleCStep * Pow2((osc.note + t - 60.0f) * 0.0833333358f);
    osc.increment = static_cast<uint32_t>(roundToInt(step));
}

void oscRender(Oscillator& osc, float* buffer, int count, const float* auxA, const float* auxB) {
    oscRenderWidth(osc, buffer, count, auxA, auxB, lanesWidest());
}

void oscRenderWidth(Oscillator& osc, float* buffer, int count, const float* auxA, const float* auxB, int width) {
    switch (width) {
#if PIANOLA_LANES
    case kLanesSse2: renderFour(osc, buffer, count, auxA, auxB); break;
    case kLanesAvx512:  // eight lanes at width 16 too: GCC 12 builds sixteen of
                        // the integrated loop's lanes one by one
    case kLanesAvx2: renderEight(osc, buffer, count, auxA, auxB); break;
#endif
    default: renderOne(osc, buffer, count, auxA, auxB); break;
    }
}

void oscNoiseValues(Oscillator* const* osc, float* const* values, int count, int n, int width) {
#if PIANOLA_LANES
    if (width >= kLanesSse2) {
        const int w = width >= kLanesAvx2 ? kLanesAvx2 : kLanesSse2;  // eight at width 16 too
        for (int first = 0; first < count; first += w) {
            const int lanes = count - first < w ? count - first : w;
            (w == kLanesAvx2 ? noiseEight : noiseFour)(osc + first, values + first, lanes, n);
        }
        return;
    }
#else
    (void)width;
#endif
    for (int k = 0; k < count; ++k) {
        Oscillator& o = *osc[k];
        for (int i = 0; i < n; ++i) {
            values[k][i] = noiseStep(o.gain, o.noiseCutoff, o.noiseDamping, o.noiseLow, o.noiseBand, o.noiseSeed);
        }
    }
}

void oscAddNoiseValues(const Oscillator& osc, float* buffer, const float* values, int count) {
    if (osc.ring & 1) {
        for (int i = 0; i < count; ++i) addInto<true>(buffer[i], values[i]);
    } else {
        for (int i = 0; i < count; ++i) addInto<false>(buffer[i], values[i]);
    }
}
