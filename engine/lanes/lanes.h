#pragma once
// Vector lanes for the recursive units: W floats side by side, one unit (or
// one sample) per lane. Every lane repeats its unit's scalar operations in
// the same order, each rounded on its own (no fused multiply-add:
// -ffp-contract=off, and AVX2 code is built without FMA), so a lane gives
// the scalar result to the bit. Width 4 is SSE2, the x86-64 baseline (and
// plain vector code elsewhere); width 8 is AVX2, used only when the
// processor has it.
//
// The one home of the lane vocabulary (this header with platform.h and
// lanes_ops.h): the lane types, and every operation that needs more than the
// compilers' vector arithmetic. The kernels include this header and nothing
// else of the platform; the machine instructions are named here only.
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>

#include "engine/lanes/platform.h"

// PIANOLA_LANES 0 (the size profile) compiles every lane kernel out: the
// widest width is then kLanesScalar and every unit runs its scalar loop,
// which gives the same bits.
#ifndef PIANOLA_LANES
#define PIANOLA_LANES 1
#endif

// The lane widths a render may choose: 0 runs the scalar units one after
// another (the reference path), 4, 8 and 16 the lane kernels. The units
// that come in 4 and 8 lanes only run 8 at width 16.
constexpr int kLanesScalar = 0;
constexpr int kLanesSse2 = 4;
constexpr int kLanesAvx2 = 8;
constexpr int kLanesAvx512 = 16;

// The widest lane width this processor runs.
int lanesWidest();

// Whether this processor runs the lane width (0, 4, 8 or 16).
bool lanesRuns(int width);

// The helpers pass 32-byte vectors by value. They are always inlined
// (PIANOLA_INLINE), so no call with the AVX argument convention crosses
// into code built without it, and the note on that convention says nothing
// here: it is off for every file that works with lanes.
#pragma GCC diagnostic ignored "-Wpsabi"

// W lanes of floats (F), of 32-bit integers (I, U; the masks of
// comparisons are I), and of doubles and 64-bit integers (D, L; twice the
// bytes). A vector of half the lanes is Lanes<W / 2>.
template <int W>
struct Lanes {
    static_assert(W >= 2 && (W & (W - 1)) == 0, "lanes come in powers of two");
    typedef float F __attribute__((vector_size(4 * W)));
    typedef int32_t I __attribute__((vector_size(4 * W)));
    typedef uint32_t U __attribute__((vector_size(4 * W)));
    typedef double D __attribute__((vector_size(8 * W)));
    typedef int64_t L __attribute__((vector_size(8 * W)));
};

// Clears the upper halves of the vector registers (vzeroupper) after lanes
// wider than 16 bytes, where their code calls or returns into code built
// without AVX (a scalar tail, a scalar fallback, the caller): legacy SSE
// instructions meeting a dirty upper state run several times slower (the
// four-lane filters ran at a third of their speed after the eight-lane
// oscillators' scalar tails), and GCC 12 misses some of these calls. In
// inline assembly, so that a template built for the baseline may hold it
// when it is inlined into wider code; for W <= 4 it is nothing. Every
// vector register counts as clobbered, as across any call.
template <int W>
PIANOLA_INLINE void lanesClearUpper() {
#if PIANOLA_X86 && defined(__x86_64__)
    if constexpr (W > 4) {
        __asm__ volatile("vzeroupper" ::
                             : "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8", "xmm9", "xmm10",
                               "xmm11", "xmm12", "xmm13", "xmm14", "xmm15");
    }
#endif
}

// The operations on lanes of any width (lanesLoad, lanesSelect, lanesAny,
// ...), for plain code. Code built for AVX2 includes them again inside its
// own namespace (lanes_ops.h says why).
#include "engine/lanes/lanes_ops.h"

// Transposes four rows of four lanes (r[i][k] becomes r[k][i]).
PIANOLA_INLINE void lanesTranspose(Lanes<4>::F (&r)[4]) {
#if PIANOLA_X86
    __m128 a = r[0], b = r[1], c = r[2], d = r[3];
    _MM_TRANSPOSE4_PS(a, b, c, d);
    r[0] = a;
    r[1] = b;
    r[2] = c;
    r[3] = d;
#else
    using F = Lanes<4>::F;
    const F t0 = __builtin_shufflevector(r[0], r[1], 0, 4, 1, 5), t1 = __builtin_shufflevector(r[2], r[3], 0, 4, 1, 5);
    const F t2 = __builtin_shufflevector(r[0], r[1], 2, 6, 3, 7), t3 = __builtin_shufflevector(r[2], r[3], 2, 6, 3, 7);
    r[0] = __builtin_shufflevector(t0, t1, 0, 1, 4, 5);
    r[1] = __builtin_shufflevector(t0, t1, 2, 3, 6, 7);
    r[2] = __builtin_shufflevector(t2, t3, 0, 1, 4, 5);
    r[3] = __builtin_shufflevector(t2, t3, 2, 3, 6, 7);
#endif
}

// Transposes eight rows of eight lanes: eight samples of eight lanes with
// eight loads and eight stores. Shuffles only, so it needs no target of its
// own: built into AVX2 code, it becomes AVX2's unpacks, shuffles and
// 128-bit permutes.
PIANOLA_INLINE void lanesTranspose(Lanes<8>::F (&r)[8]) {
    using F = Lanes<8>::F;
    F t[8], u[8];
    for (int k = 0; k < 4; ++k) {
        t[2 * k] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 0, 8, 1, 9, 4, 12, 5, 13);
        t[2 * k + 1] = __builtin_shufflevector(r[2 * k], r[2 * k + 1], 2, 10, 3, 11, 6, 14, 7, 15);
    }
    for (int k = 0; k < 2; ++k) {
        const F* p = t + 4 * k;
        u[4 * k] = __builtin_shufflevector(p[0], p[2], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 1] = __builtin_shufflevector(p[0], p[2], 2, 3, 10, 11, 6, 7, 14, 15);
        u[4 * k + 2] = __builtin_shufflevector(p[1], p[3], 0, 1, 8, 9, 4, 5, 12, 13);
        u[4 * k + 3] = __builtin_shufflevector(p[1], p[3], 2, 3, 10, 11, 6, 7, 14, 15);
    }
    for (int k = 0; k < 4; ++k) {
        r[k] = __builtin_shufflevector(u[k], u[k + 4], 0, 1, 2, 3, 8, 9, 10, 11);
        r[k + 4] = __builtin_shufflevector(u[k], u[k + 4], 4, 5, 6, 7, 12, 13, 14, 15);
    }
}

// Floats widened to doubles as two halves (lo: lanes 0 .. W/2 - 1), back
// narrowed to floats, and masks widened from 32 to 64 bits, for W = 4: SSE2
// instructions on x86, else plain vector code. The eight-lane forms follow
// in the AVX2 part.
template <int W>
struct LanesWide {
    typename Lanes<W / 2>::D lo, hi;
};
template <int W>
struct LanesWideMask {
    typename Lanes<W / 2>::L lo, hi;
};
PIANOLA_INLINE LanesWide<4> lanesWiden(Lanes<4>::F x) {
#if PIANOLA_X86
    return {_mm_cvtps_pd(x), _mm_cvtps_pd(_mm_movehl_ps(x, x))};
#else
    using H = Lanes<2>::F;
    return {__builtin_convertvector((H)__builtin_shufflevector(x, x, 0, 1), Lanes<2>::D),
            __builtin_convertvector((H)__builtin_shufflevector(x, x, 2, 3), Lanes<2>::D)};
#endif
}
PIANOLA_INLINE Lanes<4>::F lanesNarrow(Lanes<2>::D lo, Lanes<2>::D hi) {
#if PIANOLA_X86
    return _mm_movelh_ps(_mm_cvtpd_ps(lo), _mm_cvtpd_ps(hi));
#else
    using H = Lanes<2>::F;
    const H l = __builtin_convertvector(lo, H), h = __builtin_convertvector(hi, H);
    return __builtin_shufflevector(l, h, 0, 1, 2, 3);
#endif
}
PIANOLA_INLINE LanesWideMask<4> lanesWidenMask(Lanes<4>::I m) {
    using L = Lanes<2>::L;
#if PIANOLA_X86
    // Each 32-bit mask doubled is its 64-bit mask.
    const __m128i v = reinterpret_cast<__m128i>(m);
    return {reinterpret_cast<L>(_mm_unpacklo_epi32(v, v)), reinterpret_cast<L>(_mm_unpackhi_epi32(v, v))};
#else
    using J = Lanes<2>::I;
    return {__builtin_convertvector((J)__builtin_shufflevector(m, m, 0, 1), L),
            __builtin_convertvector((J)__builtin_shufflevector(m, m, 2, 3), L)};
#endif
}

// ---- Eight lanes: built for AVX2 on x86, for the AVX2 kernels only. ----
PIANOLA_AVX2_BEGIN

PIANOLA_INLINE LanesWide<8> lanesWiden(Lanes<8>::F x) {
#if PIANOLA_X86
    return {_mm256_cvtps_pd(_mm256_castps256_ps128(x)), _mm256_cvtps_pd(_mm256_extractf128_ps(x, 1))};
#else
    using H = Lanes<4>::F;
    return {__builtin_convertvector((H)__builtin_shufflevector(x, x, 0, 1, 2, 3), Lanes<4>::D),
            __builtin_convertvector((H)__builtin_shufflevector(x, x, 4, 5, 6, 7), Lanes<4>::D)};
#endif
}
PIANOLA_INLINE Lanes<8>::F lanesNarrow(Lanes<4>::D lo, Lanes<4>::D hi) {
#if PIANOLA_X86
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_cvtpd_ps(lo)), _mm256_cvtpd_ps(hi), 1);
#else
    using H = Lanes<4>::F;
    const H l = __builtin_convertvector(lo, H), h = __builtin_convertvector(hi, H);
    return __builtin_shufflevector(l, h, 0, 1, 2, 3, 4, 5, 6, 7);
#endif
}
PIANOLA_INLINE LanesWideMask<8> lanesWidenMask(Lanes<8>::I m) {
    using L = Lanes<4>::L;
#if PIANOLA_X86
    const __m256i v = reinterpret_cast<__m256i>(m);
    return {reinterpret_cast<L>(_mm256_cvtepi32_epi64(_mm256_castsi256_si128(v))),
            reinterpret_cast<L>(_mm256_cvtepi32_epi64(_mm256_extracti128_si256(v, 1)))};
#else
    using J = Lanes<4>::I;
    return {__builtin_convertvector((J)__builtin_shufflevector(m, m, 0, 1, 2, 3), L),
            __builtin_convertvector((J)__builtin_shufflevector(m, m, 4, 5, 6, 7), L)};
#endif
}

// base[index[k]] in every lane.
PIANOLA_INLINE Lanes<8>::F lanesGather(const float* base, Lanes<8>::I index) {
#if PIANOLA_X86
    return _mm256_i32gather_ps(base, reinterpret_cast<__m256i>(index), 4);
#else
    Lanes<8>::F v;
    for (int k = 0; k < 8; ++k) v[k] = base[index[k]];
    return v;
#endif
}

PIANOLA_AVX2_END
