// The lane kernel of atan_lanes.cpp, included there twice: once as plain
// (SSE2) code for 4 lanes and once under the AVX2 target for 8, each copy in
// its own namespace, so that every helper of the wide copy is built with
// AVX2. Expects lanes.h and atanRunScalar in scope.

// This copy's own lane operations, built with its target.
#include "engine/lanes/lanes_ops.h"

// A double or a 64-bit mask per lane, as the two halves' vectors (the
// conversions between them and the float lanes are lanes.h's).
template <int W>
using DoubleLanes = LanesWide<W>;
template <int W>
using MaskLanes = LanesWideMask<W>;

// yes where the lane's mask is set, else no.
template <int W>
PIANOLA_INLINE DoubleLanes<W> pickDouble(const MaskLanes<W>& m, double yes, double no) {
    using L = typename Lanes<W / 2>::L;
    using D = typename Lanes<W / 2>::D;
    const L y = reinterpret_cast<L>(D{} + yes), n = reinterpret_cast<L>(D{} + no);
    return {reinterpret_cast<D>((y & m.lo) | (n & ~m.lo)), reinterpret_cast<D>((y & m.hi) | (n & ~m.hi))};
}

// All ones in the lanes whose double lies on a float midpoint: the 29 bits
// that the rounding to float drops are 1000...0.
template <int W>
PIANOLA_INLINE typename Lanes<W / 2>::L onMidpoint(typename Lanes<W / 2>::D p) {
    using L = typename Lanes<W / 2>::L;
    return (reinterpret_cast<L>(p) & 0x1FFFFFFF) == 0x10000000;
}

// The float lanes widened to double, times c (Mul) or plus c, rounded once
// back to float. Lanes of `test` that land on a midpoint are marked in
// flags: there the double result may be a rounded one, and rounding it again
// could differ from rounding the exact value once.
template <int W, bool Mul>
PIANOLA_INLINE typename Lanes<W>::F roundedLanes(typename Lanes<W>::F a, const DoubleLanes<W>& c,
                                                 const MaskLanes<W>& test, MaskLanes<W>& flags) {
    using D = typename Lanes<W / 2>::D;
    const DoubleLanes<W> wide = lanesWiden(a);
    const D lo = Mul ? wide.lo * c.lo : wide.lo + c.lo;
    const D hi = Mul ? wide.hi * c.hi : wide.hi + c.hi;
    flags.lo |= onMidpoint<W>(lo) & test.lo;
    flags.hi |= onMidpoint<W>(hi) & test.hi;
    return lanesNarrow(lo, hi);
}

// From 2^32 on (infinities and NaNs too) the kernel's products overflow on
// the way and the NaN they make carries whatever sign the compiled scalar
// code gives it; those inputs take the scalar kernel. Below, every step
// stays finite.
constexpr int32_t kAtanLanesLimit = 0x4F800000;  // 2^32

// FastAtan's steps in lanes (mathkernels.cpp, the same constants): row A
// f(a) = a (c1 a^2 + c3) / (a^2 (c2 a^2 + 0.76443945) + c5) for |x| < 1 and
// |x| >= 2, row B pi/2 + f with its own constants for 1 <= |x| < 2, the
// sign of x applied last.
//
// The scalar kernel settles a midpoint, and any magnitude below 2^-126, on
// its exact path. The lanes flag only the midpoints that can differ:
// - Row A adds 1 in its steps c3 and c5. The sum of a float t and 1 is exact
//   in double wherever it can land on a midpoint (t from 2^-29 to 2^53), so
//   rounding it once is right; row B's constants there need the test.
// - A product c1 a^2 or c2 a^2 below 2^-126 vanishes into the 1 or
//   0.76443945 added next (half an ulp of either is far larger), and row A's
//   final sum q + 0 is q itself: the plain rounding gives the exact result.
template <int W>
PIANOLA_INLINE typename Lanes<W>::F atanKernel(typename Lanes<W>::F x, MaskLanes<W>& flags) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    using L = typename Lanes<W / 2>::L;
    const I bits = reinterpret_cast<I>(x);
    const F a = reinterpret_cast<F>(bits & 0x7FFFFFFF);
    const I negative = bits < 0;
    const F s = reinterpret_cast<F>((negative & reinterpret_cast<I>(F{} - 1.0f)) |
                                    (~negative & reinterpret_cast<I>(F{} + 1.0f)));
    const MaskLanes<W> rowB = lanesWidenMask(((bits >> 23) & 0xFF) == 127);  // 1 <= |x| < 2
    const MaskLanes<W> all{L{} - 1, L{} - 1};
    const DoubleLanes<W> c1 = pickDouble<W>(rowB, -1.0, 0.43157974);
    const DoubleLanes<W> c3 = pickDouble<W>(rowB, -0.431597974, 1.0);
    const DoubleLanes<W> c2 = pickDouble<W>(rowB, 1.0, 0.05831938);
    const DoubleLanes<W> c5 = pickDouble<W>(rowB, 0.05831938, 1.0);
    const DoubleLanes<W> c6 = pickDouble<W>(rowB, 1.5707963267948966, 0.0);
    const DoubleLanes<W> c4{typename Lanes<W / 2>::D{} + 0.76443945, typename Lanes<W / 2>::D{} + 0.76443945};
    const MaskLanes<W> big = lanesWidenMask((bits & 0x7FFFFFFF) >= kAtanLanesLimit);
    flags.lo |= big.lo;
    flags.hi |= big.hi;
    const F a2 = a * a;
    const F num = a * roundedLanes<W, false>(roundedLanes<W, true>(a2, c1, all, flags), c3, rowB, flags);
    const F t = a2 * roundedLanes<W, false>(roundedLanes<W, true>(a2, c2, all, flags), c4, all, flags);
    const F den = roundedLanes<W, false>(t, c5, rowB, flags);
    return s * roundedLanes<W, false>(num / den, c6, all, flags);
}

// W samples at a time, the rest one by one; Drive applies the overdrive's
// gain and bias before the arctangent and its level after.
template <int W, bool Drive>
void atanRun(const float* in, float* out, int n, float gain, float bias, float level) {
    using F = typename Lanes<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) {
        F x = lanesLoad<F>(in + i);
        if constexpr (Drive) x = x * gain + bias;
        MaskLanes<W> flags{};
        F y = atanKernel<W>(x, flags);
        if (lanesAny(flags.lo | flags.hi)) {
            float xs[W], ys[W];
            lanesStore(xs, x);
            lanesClearUpper<W>();
            for (int k = 0; k < W; ++k) ys[k] = FastAtan(xs[k]);
            y = lanesLoad<F>(ys);
        }
        if constexpr (Drive) y = y * level;
        lanesStore(out + i, y);
    }
    lanesClearUpper<W>();
    atanRunScalar<Drive>(in + i, out + i, n - i, gain, bias, level);
}
