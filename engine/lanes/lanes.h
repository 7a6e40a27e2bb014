#pragma once
// Vector lanes for the recursive units: W floats side by side, one unit per
// lane. Every lane repeats its unit's scalar operations in the same order,
// each rounded on its own (no fused multiply-add: -ffp-contract=off, and
// AVX2 code is built without FMA), so a lane gives the scalar result to the
// bit. Width 4 is SSE2, the x86-64 baseline (and plain vector code
// elsewhere); width 8 is AVX2, used only when the processor has it.
#include <cstdint>

// PIANOLA_LANES 0 (the size profile) compiles every lane kernel out: the
// widest width is then kLanesScalar and every unit runs its scalar loop,
// which gives the same bits.
#ifndef PIANOLA_LANES
#define PIANOLA_LANES 1
#endif

// The lane widths a render may choose: 0 runs the scalar units one after
// another (the reference path), 4 and 8 the lane kernels.
constexpr int kLanesScalar = 0;
constexpr int kLanesSse2 = 4;
constexpr int kLanesAvx2 = 8;

// The widest lane width this processor runs.
int lanesWidest();

// F: W floats, I: W 32-bit integers (the masks of comparisons).
template <int W>
struct Lanes;
template <>
struct Lanes<4> {
    typedef float F __attribute__((vector_size(16)));
    typedef int32_t I __attribute__((vector_size(16)));
};
template <>
struct Lanes<8> {
    typedef float F __attribute__((vector_size(32)));
    typedef int32_t I __attribute__((vector_size(32)));
};

// Selects yes where the mask lane is all ones, no where it is zero. Always
// inlined into the lane kernels, so its 32-byte vectors never pass through
// a call between code built with and without AVX.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"
template <class F, class I>
inline __attribute__((always_inline)) F lanesSelect(I mask, F yes, F no) {
    return reinterpret_cast<F>((reinterpret_cast<I>(yes) & mask) | (reinterpret_cast<I>(no) & ~mask));
}
#pragma GCC diagnostic pop

// Code between PIANOLA_AVX2_BEGIN and PIANOLA_AVX2_END is built for AVX2
// (without FMA), for kernels compiled twice, plain and wide: GCC's target
// pragma, clang's attribute pragma; nothing where there is no x86.
#if defined(__x86_64__) || defined(__i386__)
#if defined(__clang__)
#define PIANOLA_AVX2_BEGIN _Pragma("clang attribute push(__attribute__((target(\"avx2\"))), apply_to = function)")
#define PIANOLA_AVX2_END _Pragma("clang attribute pop")
#else
#define PIANOLA_AVX2_BEGIN _Pragma("GCC push_options") _Pragma("GCC target(\"avx2\")")
#define PIANOLA_AVX2_END _Pragma("GCC pop_options")
#endif
#else
#define PIANOLA_AVX2_BEGIN
#define PIANOLA_AVX2_END
#endif
