#pragma once
// Floating-point mode of the engine and the one float-to-integer conversion.
//
// The engine's sound is defined bit for bit in IEEE single precision with
// round-to-nearest (ties to even) and no exception trapping. Every engine
// entry point saves the caller's control state, sets that mode and restores
// the caller's on return. Flush-to-zero and denormals-are-zero stay off: the
// units keep their signals out of the denormal range themselves.
#include <cstdint>
#include <cstring>

#if defined(__i386__) && !defined(__SSE2_MATH__)
#error "the engine's single-precision arithmetic needs SSE math: build with -msse2 -mfpmath=sse"
#endif

#if defined(__SSE2__) || defined(__x86_64__)
#include <immintrin.h>
#define PIANOLA_FP_SSE 1
#else
#include <cfenv>
#endif

// Saves the caller's floating-point control state and installs the engine's;
// restores the caller's when it goes out of scope.
class FpModeGuard {
public:
    FpModeGuard() {
#if PIANOLA_FP_SSE
        saved_ = _mm_getcsr();
        // 0x1F80: all six exceptions masked, round to nearest, FTZ and DAZ off.
        _mm_setcsr(0x1F80u);
#else
        std::fegetenv(&saved_);
        std::fesetround(FE_TONEAREST);
#endif
    }
    ~FpModeGuard() {
#if PIANOLA_FP_SSE
        _mm_setcsr(saved_);
#else
        std::fesetenv(&saved_);
#endif
    }
    FpModeGuard(const FpModeGuard&) = delete;
    FpModeGuard& operator=(const FpModeGuard&) = delete;

private:
#if PIANOLA_FP_SSE
    unsigned saved_;
#else
    std::fenv_t saved_;
#endif
};

// Rounds to the nearest integer, ties to even; NaN and values outside the
// signed 32-bit range give INT32_MIN (0x80000000), as the hardware
// conversion does. Call only under the engine's mode (round to nearest).
inline int32_t roundToInt(float x) {
#if PIANOLA_FP_SSE
    return _mm_cvtss_si32(_mm_set_ss(x));
#else
    if (!(x >= -2147483648.0f && x < 2147483648.0f)) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(x));
#endif
}

// The same conversion for a value computed in double precision.
inline int32_t roundToInt(double x) {
#if PIANOLA_FP_SSE
    return _mm_cvtsd_si32(_mm_set_sd(x));
#else
    if (!(x >= -2147483648.0 && x < 2147483648.0)) return INT32_MIN;
    return static_cast<int32_t>(std::nearbyint(x));
#endif
}

// True when none of the count floats is an infinity or a NaN (exponent bits
// all ones). The engine's last line of defence runs this over each voice's,
// each strip's and the master's frame: a unit whose output stops being
// finite is cleared before its samples reach anything else.
inline bool samplesFinite(const float* x, int count) {
    uint32_t special = 0;
    for (int i = 0; i < count; ++i) {
        uint32_t bits;
        std::memcpy(&bits, x + i, sizeof bits);
        special |= (bits & 0x7F800000u) == 0x7F800000u;
    }
    return special == 0;
}
