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

#include "engine/lanes/platform.h"

// Saves the caller's floating-point control state and installs the engine's;
// restores the caller's when it goes out of scope.
class FpModeGuard {
public:
    FpModeGuard() : saved_(platformFpState()) { platformSetEngineFpMode(); }
    ~FpModeGuard() { platformSetFpState(saved_); }
    FpModeGuard(const FpModeGuard&) = delete;
    FpModeGuard& operator=(const FpModeGuard&) = delete;

private:
    PlatformFpState saved_;
};

// Rounds to the nearest integer, ties to even; NaN and values outside the
// signed 32-bit range give INT32_MIN (0x80000000), as the hardware
// conversion does. Call only under the engine's mode (round to nearest).
inline int32_t roundToInt(float x) { return platformRoundToInt(x); }

// The same conversion for a value computed in double precision.
inline int32_t roundToInt(double x) { return platformRoundToInt(x); }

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
