#pragma once
// What the engine takes from the processor, in one place: the one platform
// guard, the inline and AVX2 target attributes of the lane kernels, and the
// few scalar instructions of the floating-point mode. Everything else about
// the lanes (their types and operations) is in lanes.h, built on these.
#include <cstdint>

// PIANOLA_X86: 1 where the code is built for x86 with SSE2 (the x86-64
// baseline), 0 elsewhere (the browser build): the one test of the platform.
#if defined(__x86_64__) || defined(__i386__)
#if !defined(__SSE2_MATH__)
#error "the engine's single-precision arithmetic needs SSE math: build with -msse2 -mfpmath=sse"
#endif
#define PIANOLA_X86 1
#include <x86intrin.h>
#else
#define PIANOLA_X86 0
#include <cfenv>
#include <chrono>
#include <cmath>
#endif

// Always inlined: the lane helpers, which pass 32-byte vectors by value, so
// that no such vector crosses a call between code built with and without
// AVX, and every helper becomes part of its kernel's code.
#define PIANOLA_INLINE inline __attribute__((always_inline))

// Code between PIANOLA_AVX2_BEGIN and PIANOLA_AVX2_END is built for AVX2
// (without FMA), for kernels compiled twice, plain and wide: GCC's target
// pragma, clang's attribute pragma; nothing where there is no x86. The one
// way to build code for AVX2.
#if PIANOLA_X86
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

// Code between PIANOLA_AVX512_BEGIN and PIANOLA_AVX512_END is built for
// AVX-512 (F, DQ, BW and VL), for the sixteen-lane kernels: the one way to
// build code for it. Its floating-point instructions round each operation
// as AVX2's do; -ffp-contract=off keeps fused multiply-adds out of both.
#if PIANOLA_X86
#if defined(__clang__)
#define PIANOLA_AVX512_BEGIN \
    _Pragma(                 \
        "clang attribute push(__attribute__((target(\"avx2,avx512f,avx512dq,avx512bw,avx512vl\"))), \
            apply_to = function)")
#define PIANOLA_AVX512_END _Pragma("clang attribute pop")
#else
#define PIANOLA_AVX512_BEGIN \
    _Pragma("GCC push_options") _Pragma("GCC target(\"avx2,avx512f,avx512dq,avx512bw,avx512vl\")")
#define PIANOLA_AVX512_END _Pragma("GCC pop_options")
#endif
#else
#define PIANOLA_AVX512_BEGIN
#define PIANOLA_AVX512_END
#endif

// The floating-point control state: on x86 the SSE control and status word
// (MXCSR), elsewhere the C library's environment.
#if PIANOLA_X86
typedef unsigned PlatformFpState;
inline PlatformFpState platformFpState() { return _mm_getcsr(); }
inline void platformSetFpState(PlatformFpState s) { _mm_setcsr(s); }
// The engine's mode: all six exceptions masked, round to nearest, FTZ and
// DAZ off (0x1F80).
inline void platformSetEngineFpMode() { _mm_setcsr(0x1F80u); }
#else
typedef std::fenv_t PlatformFpState;
inline PlatformFpState platformFpState() {
    std::fenv_t s;
    std::fegetenv(&s);
    return s;
}
inline void platformSetFpState(const PlatformFpState& s) { std::fesetenv(&s); }
inline void platformSetEngineFpMode() { std::fesetround(FE_TONEAREST); }
#endif

// Rounds to the nearest integer under the current rounding mode; NaN and
// values outside the signed 32-bit range give INT32_MIN (0x80000000), as the
// x86 conversion does.
inline int32_t platformRoundToInt(float x) {
#if PIANOLA_X86
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(x));
#endif
}
inline int32_t platformRoundToInt(double x) {
#if PIANOLA_X86
    return _mm_cvtsd_si32(_mm_set_sd(x));
#else
    if (!(x >= -2147483648.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(x));
#endif
}

// A counter that moves on every call, for seeds: the time-stamp counter on
// x86, the steady clock elsewhere.
inline uint32_t platformCounter() {
#if PIANOLA_X86
    return static_cast<uint32_t>(__rdtsc());
#else
    return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
#endif
}
