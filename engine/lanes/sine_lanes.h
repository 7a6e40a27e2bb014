#pragma once
// The sine polynomial over time in vector lanes: W consecutive samples of the
// sine oscillator or of FastSin at once (W = 4 on SSE2, the x86-64 baseline
// and the browser build; W = 8 in code built for AVX2, chosen at run time).
//
// Each lane repeats the scalar expression's operations in order: the float
// steps in float lanes, the steps with a double constant (mulRounded,
// addRounded) in double lanes, rounded once to float. The scalar code takes
// an exact slow path where such a double lies on a float midpoint or below
// the normal range, and FastSin reduces |x| >= 1.6e9, inf and NaN through the
// C library; the lanes raise a flag for those instead, and a group with a
// flag is redone sample by sample by the scalar code. So every lane gives
// the scalar bits, and the rare cases cost one scalar group.
#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/lanes/lanes.h"
#include "engine/math/dsp.h"
#include "engine/math/exactmath.h"
#include "engine/math/mathkernels.h"

// Sine of a full phase by the polynomial alone, as g * x * poly(x^2). The
// quarter-shifted phase, folded into [0, 2^31), maps linearly onto
// [-pi/2, pi/2): u >> 8 is placed in the mantissa of a float in [1, 2), and
// x = pi * (1 + v) - 3pi/2.
inline float sineOfPhase(float g, uint32_t phase) {
    uint32_t u = phase + 0x40000000u;
    if (u >= 0x80000000u) u = ~u;
    const float onePlusV = std::bit_cast<float>(0x3F800000u | (u >> 8));
    const float x = kPi * onePlusV - kThreeHalfPi;
    const float x2 = x * x;
    float p = mulRounded(x2, kSinC7);
    p = addRounded(p, kSinC5);
    p = addRounded(x2 * p, kSinC3);
    p = x2 * p + 1.0f;
    return g * x * p;
}

// out[i] = sineOfPhase(g, phase + i * inc) and y[i] = FastSin(x[i]) for n
// samples, `width` at a time: kLanesScalar (0) one by one, kLanesSse2 or
// kLanesAvx2 (the latter only where lanesWidest() offers it).
void sineOfPhaseBlock(int width, float g, uint32_t phase, uint32_t inc, float* out, int n);
void fastSinBlock(int width, const float* x, float* y, int n);

// ---- The lane kernels, always inlined into their callers (the AVX2 ones
// into functions built for AVX2), so no 32-byte vector crosses a call. ----

static_assert(std::endian::native == std::endian::little, "the double lanes' tests read the low word first");

// W samples side by side (Lanes<W>): floats, their 32-bit patterns and
// masks, and the same samples widened to double (D). The compiler splits D's
// arithmetic into the machine's double vectors, but not its comparisons:
// those work on the two halves of D (Lanes<W / 2>::D, and their 32-bit
// words as Lanes<W>::I, low word first).

// 0, 1, ..., W - 1: the lanes' steps from the first sample.
template <int W>
PIANOLA_INLINE typename Lanes<W>::U lanesIndex() {
    typename Lanes<W>::U v;
    for (int k = 0; k < W; ++k) v[k] = static_cast<uint32_t>(k);
    return v;
}

// The top 23 bits of each phase as a fraction in [0, 1) (mantissaFraction).
template <int W>
PIANOLA_INLINE typename Lanes<W>::F lanesPhaseFraction(typename Lanes<W>::U x) {
    using S = Lanes<W>;
    return lanesAs<typename S::F>(0x3F800000u | (x >> 9)) - 1.0f;
}

// The low words of the doubles, one per lane (in the order of a two-source
// shuffle within 16-byte rows: which lane is which does not matter to a
// test of any lane).
template <int W>
PIANOLA_INLINE typename Lanes<W>::I lanesLowWords(typename Lanes<W>::D d) {
    using HN = typename Lanes<W>::I;
    typename Lanes<W / 2>::D dlo, dhi;
    lanesHalves(d, dlo, dhi);
    const HN lo = lanesAs<HN>(dlo), hi = lanesAs<HN>(dhi);
    if constexpr (W == 4) return __builtin_shufflevector(lo, hi, 0, 2, 4, 6);
    else return __builtin_shufflevector(lo, hi, 0, 2, 8, 10, 4, 6, 12, 14);
}

template <class F, class I>
PIANOLA_INLINE F lanesAbs(F a) {
    return lanesAs<F>(lanesAs<I>(a) & 0x7FFFFFFF);
}

// mulRounded and addRounded in double lanes. flags collects every lane
// where the scalar code would take its exact path, and a few more (a group
// flagged for nothing only costs the scalar redo):
// - a double on a float midpoint: its 29 low bits are 1000...0, all in the
//   low word;
// - a double below 2^-126 in magnitude, tested on the float operand: a c can
//   only be that small where |a| < 2^-126/|c| (the bound is doubled), and
//   a + c only where a + float(c) lies within ulp(c) + 2^-126 of zero
//   (the bound is |c| 2^-22 + 2^-125).
template <int W>
PIANOLA_INLINE typename Lanes<W>::F lanesMulRounded(typename Lanes<W>::F a, double c, typename Lanes<W>::I& flags) {
    using S = Lanes<W>;
    const typename S::D p = __builtin_convertvector(a, typename S::D) * c;
    const float tiny = static_cast<float>(0x1p-125 / (c < 0.0 ? -c : c));
    flags |= ((lanesLowWords<W>(p) & 0x1FFFFFFF) == 0x10000000) | (lanesAbs<typename S::F, typename S::I>(a) < tiny);
    return __builtin_convertvector(p, typename S::F);
}
template <int W>
PIANOLA_INLINE typename Lanes<W>::F lanesAddRounded(typename Lanes<W>::F a, double c, typename Lanes<W>::I& flags) {
    using S = Lanes<W>;
    const typename S::D s = __builtin_convertvector(a, typename S::D) + c;
    const float cf = static_cast<float>(c);
    const float near = (cf < 0.0f ? -cf : cf) * 0x1p-22f + 0x1p-125f;
    flags |=
        ((lanesLowWords<W>(s) & 0x1FFFFFFF) == 0x10000000) | (lanesAbs<typename S::F, typename S::I>(a + cf) < near);
    return __builtin_convertvector(s, typename S::F);
}

// sineOfPhase(g, phase[k]) in every lane.
template <int W>
PIANOLA_INLINE typename Lanes<W>::F lanesSineOfPhase(float g, typename Lanes<W>::U phase) {
    using S = Lanes<W>;
    using F = typename S::F;
    using U = typename S::U;
    U u = phase + 0x40000000u;
    u ^= lanesAs<U>(lanesAs<typename S::I>(u) >> 31);  // ~u where u >= 2^31
    const F onePlusV = lanesAs<F>(0x3F800000u | (u >> 8));
    const F x = kPi * onePlusV - kThreeHalfPi;
    const F x2 = x * x;
    typename S::I flags{};
    F p = lanesMulRounded<W>(x2, kSinC7, flags);
    p = lanesAddRounded<W>(p, kSinC5, flags);
    p = lanesAddRounded<W>(x2 * p, kSinC3, flags);
    p = x2 * p + 1.0f;
    F v = g * x * p;
    if (lanesAny(flags)) [[unlikely]] {
        for (int k = 0; k < W; ++k) v[k] = sineOfPhase(g, phase[k]);
    }
    return v;
}

// A remainder at most one period off brought into [0, c).
template <int W>
PIANOLA_INLINE typename Lanes<W / 2>::D lanesIntoPeriod(typename Lanes<W / 2>::D r, double c) {
    r = lanesSelect(r < 0.0, r + c, r);
    return lanesSelect(r >= c, r - c, r);
}

// FastSin(x[k]) in every lane: the reduction remainderTwoPi in float lanes
// when every lane is below two periods (the usual case in the FM
// oscillator) or eight, else in double lanes (the quotient below 2^28 fits a
// 32-bit truncation exactly); the fold and the polynomial as FastSin writes
// them.
template <int W>
PIANOLA_INLINE typename Lanes<W>::F lanesFastSin(typename Lanes<W>::F x) {
    using S = Lanes<W>;
    using F = typename S::F;
    using I = typename S::I;
    using D = typename S::D;
    const I sign = lanesAs<I>(x) & static_cast<int32_t>(0x80000000u);
    const F a = lanesAs<F>(lanesAs<I>(x) ^ sign);
    const I small = a < kTwoPi;
    const I far = ~(a < 1.6e9f);  // far out, infinite or NaN: fmod's lanes
    F m;
    if (!lanesAny(~(a < 2.0f * kTwoPi))) [[likely]] {
        // Within two periods the quotient is 0 or 1, and a - 2pi for
        // 2pi <= a < 4pi is exact in float (the operands are within a
        // factor of two), so it is the exact remainder.
        m = a - kTwoPi;
    } else if (!lanesAny(~(a < 8.0f * kTwoPi))) {
        // Below eight periods: 4, 2 and 1 periods off where they fit, each
        // subtraction exact for the same reason.
        m = lanesSelect(a >= 4.0f * kTwoPi, a - 4.0f * kTwoPi, a);
        m = lanesSelect(m >= 2.0f * kTwoPi, m - 2.0f * kTwoPi, m);
        m = lanesSelect(m >= kTwoPi, m - kTwoPi, m);
    } else {
        const double c = kTwoPi;
        const D da = __builtin_convertvector(a, D);
        const D q = __builtin_convertvector(__builtin_convertvector(da * (1.0 / c), I), D);
        typename Lanes<W / 2>::D lo, hi;
        lanesHalves(da - q * c, lo, hi);
        m = __builtin_convertvector(lanesJoin<typename S::D>(lanesIntoPeriod<W>(lo, c), lanesIntoPeriod<W>(hi, c)), F);
    }
    const F rem = lanesSelect(small, x, lanesAs<F>(lanesAs<I>(m) | sign));

    typename S::I flags{};
    const F folded = lanesAddRounded<W>(-rem, M_PI, flags);
    const F y = lanesSelect(rem <= kHalfPi, rem, lanesSelect(rem <= kThreeHalfPi, folded, rem - kTwoPi));
    const F y2 = y * y;
    F p = lanesAddRounded<W>(lanesMulRounded<W>(y2, kSinC7, flags), kSinC5, flags);
    p = lanesAddRounded<W>(y2 * p, kSinC3, flags);
    p = y2 * p + 1.0f;
    F v = y * p;
    if (lanesAny(flags) || lanesAny(far)) [[unlikely]] {
        lanesClearUpper<W>();
        for (int k = 0; k < W; ++k) v[k] = FastSin(x[k]);
    }
    return v;
}
