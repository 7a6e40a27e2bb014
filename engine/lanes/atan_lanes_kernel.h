// The lane kernel of atan_lanes.cpp, included there twice: once as plain
// (SSE2) code for 4 lanes and once under the AVX2 target for 8, each copy in
// its own namespace, so that every helper of the wide copy, the conversions
// between float and double lanes above all, is built with AVX2. Expects
// PIANOLA_INLINE, <cstring>, <cstdint> and atanRunScalar in scope.

// W float lanes (F, I) and the same lanes as two halves (H, J) of W/2
// floats, each widened into W/2 doubles (D, with integer view L).
template <int W>
struct AtanLanes;
template <>
struct AtanLanes<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
    typedef float H __attribute__((vector_size(8)));
    typedef int32_t J __attribute__((vector_size(8)));
    typedef double D __attribute__((vector_size(16)));
    typedef int64_t L __attribute__((vector_size(16)));
};
template <>
struct AtanLanes<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
    typedef float H __attribute__((vector_size(16)));
    typedef int32_t J __attribute__((vector_size(16)));
    typedef double D __attribute__((vector_size(32)));
    typedef int64_t L __attribute__((vector_size(32)));
};

// A double or a 64-bit mask per lane, as the two halves' vectors.
template <int W>
struct DoubleLanes {
    typename AtanLanes<W>::D lo, hi;
};
template <int W>
struct MaskLanes {
    typename AtanLanes<W>::L lo, hi;
};

// Conversions between the float lanes and the two double halves: SSE2 and
// AVX2 instructions where this copy is built for them, else plain vector
// code (the browser build).
template <int W>
PIANOLA_INLINE DoubleLanes<W> widen(typename AtanLanes<W>::F x) {
    using T = AtanLanes<W>;
#if PIANOLA_ATAN_AVX2
    if constexpr (W == 8) {
        return {_mm256_cvtps_pd(_mm256_castps256_ps128(x)), _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1))};
    } else
#endif
#if defined(__SSE2__)
        if constexpr (W == 4) {
        return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
    } else
#endif
    {
        using H = typename T::H;
        if constexpr (W == 4) {
            return {__builtin_convertvector((H)__builtin_shufflevector(x, x, 0, 1), typename T::D),
                    __builtin_convertvector((H)__builtin_shufflevector(x, x, 2, 3), typename T::D)};
        } else {
            return {__builtin_convertvector((H)__builtin_shufflevector(x, x, 0, 1, 2, 3), typename T::D),
                    __builtin_convertvector((H)__builtin_shufflevector(x, x, 4, 5, 6, 7), typename T::D)};
        }
    }
}

template <int W>
PIANOLA_INLINE typename AtanLanes<W>::F narrow(typename AtanLanes<W>::D lo, typename AtanLanes<W>::D hi) {
    using T = AtanLanes<W>;
#if PIANOLA_ATAN_AVX2
    if constexpr (W == 8) {
        return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
    } else
#endif
#if defined(__SSE2__)
        if constexpr (W == 4) {
        return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
    } else
#endif
    {
        using H = typename T::H;
        const H l = __builtin_convertvector(lo, H), h = __builtin_convertvector(hi, H);
        if constexpr (W == 4) {
            return __builtin_shufflevector(l, h, 0, 1, 2, 3);
        } else {
            return __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
        }
    }
}

// A float lane mask (all ones or zero) widened to the double lanes.
template <int W>
PIANOLA_INLINE MaskLanes<W> widenMask(typename AtanLanes<W>::I m) {
    using T = AtanLanes<W>;
    using L = typename T::L;
#if PIANOLA_ATAN_AVX2
    if constexpr (W == 8) {
        const __m256i v = reinterpret_cast<__m256i>(m);
        return {reinterpret_cast<L>(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v))),
                reinterpret_cast<L>(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)))};
    } else
#endif
#if defined(__SSE2__)
        if constexpr (W == 4) {
        // Each 32-bit mask doubled is its 64-bit mask.
        const __m128i v = reinterpret_cast<__m128i>(m);
        return {reinterpret_cast<L>(_mm_unpacklo_epi32(v, v)), reinterpret_cast<L>(_mm_unpackhi_epi32(v, v))};
    } else
#endif
    {
        using J = typename T::J;
        if constexpr (W == 4) {
            return {__builtin_convertvector((J)__builtin_shufflevector(m, m, 0, 1), L),
                    __builtin_convertvector((J)__builtin_shufflevector(m, m, 2, 3), L)};
        } else {
            return {__builtin_convertvector((J)__builtin_shufflevector(m, m, 0, 1, 2, 3), L),
                    __builtin_convertvector((J)__builtin_shufflevector(m, m, 4, 5, 6, 7), L)};
        }
    }
}

// True when a lane of either half is set.
template <int W>
PIANOLA_INLINE bool anyLane(const MaskLanes<W>& m) {
    const typename AtanLanes<W>::L both = m.lo | m.hi;
#if PIANOLA_ATAN_AVX2
    if constexpr (W == 8) {
        const __m256i v = reinterpret_cast<__m256i>(both);
        return !_mm256_testz_si256(v, v);
    } else
#endif
#if defined(__SSE2__)
        if constexpr (W == 4) {
        return _mm_movemask_epi8(reinterpret_cast<__m128i>(both)) != 0;
    } else
#endif
    {
        int64_t lanes[W / 2];
        std::memcpy(lanes, &both, sizeof lanes);
        int64_t any = 0;
        for (int k = 0; k < W / 2; ++k) any |= lanes[k];
        return any != 0;
    }
}

// yes where the lane's mask is set, else no.
template <int W>
PIANOLA_INLINE DoubleLanes<W> pickDouble(const MaskLanes<W>& m, double yes, double no) {
    using L = typename AtanLanes<W>::L;
    using D = typename AtanLanes<W>::D;
    const L y = reinterpret_cast<L>(D{} + yes), n = reinterpret_cast<L>(D{} + no);
    return {reinterpret_cast<D>((y & m.lo) | (n & ~m.lo)), reinterpret_cast<D>((y & m.hi) | (n & ~m.hi))};
}

// All ones in the lanes whose double lies on a float midpoint: the 29 bits
// that the rounding to float drops are 1000...0.
template <int W>
PIANOLA_INLINE typename AtanLanes<W>::L onMidpoint(typename AtanLanes<W>::D p) {
    using L = typename AtanLanes<W>::L;
    return (reinterpret_cast<L>(p) & 0x1FFFFFFF) == 0x10000000;
}

// The float lanes widened to double, times c (Mul) or plus c, rounded once
// back to float. Lanes of `test` that land on a midpoint are marked in
// flags: there the double result may be a rounded one, and rounding it again
// could differ from rounding the exact value once.
template <int W, bool Mul>
PIANOLA_INLINE typename AtanLanes<W>::F roundedLanes(typename AtanLanes<W>::F a, const DoubleLanes<W>& c,
                                                     const MaskLanes<W>& test, MaskLanes<W>& flags) {
    using D = typename AtanLanes<W>::D;
    const DoubleLanes<W> wide = widen<W>(a);
    const D lo = Mul ? wide.lo * c.lo : wide.lo + c.lo;
    const D hi = Mul ? wide.hi * c.hi : wide.hi + c.hi;
    flags.lo |= onMidpoint<W>(lo) & test.lo;
    flags.hi |= onMidpoint<W>(hi) & test.hi;
    return narrow<W>(lo, hi);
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
PIANOLA_INLINE typename AtanLanes<W>::F atanKernel(typename AtanLanes<W>::F x, MaskLanes<W>& flags) {
    using T = AtanLanes<W>;
    using F = typename T::F;
    using I = typename T::I;
    using L = typename T::L;
    const I bits = reinterpret_cast<I>(x);
    const F a = reinterpret_cast<F>(bits & 0x7FFFFFFF);
    const I negative = bits < 0;
    const F s = reinterpret_cast<F>((negative & reinterpret_cast<I>(F{} - 1.0f)) |
                                    (~negative & reinterpret_cast<I>(F{} + 1.0f)));
    const MaskLanes<W> rowB = widenMask<W>(((bits >> 23) & 0xFF) == 127);  // 1 <= |x| < 2
    const MaskLanes<W> all{L{} - 1, L{} - 1};
    const DoubleLanes<W> c1 = pickDouble<W>(rowB, -1.0, 0.43157974);
    const DoubleLanes<W> c3 = pickDouble<W>(rowB, -0.431597974, 1.0);
    const DoubleLanes<W> c2 = pickDouble<W>(rowB, 1.0, 0.05831938);
    const DoubleLanes<W> c5 = pickDouble<W>(rowB, 0.05831938, 1.0);
    const DoubleLanes<W> c6 = pickDouble<W>(rowB, 1.5707963267948966, 0.0);
    const DoubleLanes<W> c4{typename T::D{} + 0.76443945, typename T::D{} + 0.76443945};
    const MaskLanes<W> big = widenMask<W>((bits & 0x7FFFFFFF) >= kAtanLanesLimit);
    flags.lo |= big.lo;
    flags.hi |= big.hi;
    const F a2 = a * a;
    const F num = a * roundedLanes<W, false>(roundedLanes<W, true>(a2, c1, all, flags), c3, rowB, flags);
    const F t = a2 * roundedLanes<W, false>(roundedLanes<W, true>(a2, c2, all, flags), c4, all, flags);
    const F den = roundedLanes<W, false>(t, c5, rowB, flags);
    return s * roundedLanes<W, false>(num / den, c6, all, flags);
}

template <class V>
PIANOLA_INLINE V load(const float* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
PIANOLA_INLINE void store(float* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// W samples at a time, the rest one by one; Drive applies the overdrive's
// gain and bias before the arctangent and its level after.
template <int W, bool Drive>
void atanRun(const float* in, float* out, int n, float gain, float bias, float level) {
    using F = typename AtanLanes<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) {
        F x = load<F>(in + i);
        if constexpr (Drive) x = x * gain + bias;
        MaskLanes<W> flags{};
        F y = atanKernel<W>(x, flags);
        if (anyLane<W>(flags)) {
            float xs[W], ys[W];
            store(xs, x);
            for (int k = 0; k < W; ++k) ys[k] = FastAtan(xs[k]);
            y = load<F>(ys);
        }
        if constexpr (Drive) y = y * level;
        store(out + i, y);
    }
    atanRunScalar<Drive>(in + i, out + i, n - i, gain, bias, level);
}
