#pragma once
// The constants and bit helpers that the sound units, the voice, the strip
// and the singer share: each has its one home here.
#include <bit>
#include <cstdint>

// 2^-18, added to signals and states so that decaying recursions settle on
// small normal values (or zero) instead of drifting into the denormal range,
// where the arithmetic becomes very slow. Flush-to-zero stays off, so this
// bias is what keeps the units fast; each user says where it is removed.
constexpr float kDenormalBias = 0x1p-18f;

// 1/128: parameters arrive on the 0..128 scale, and v * kParamScale takes
// one to 0..1. A power of two, so the product is exact (the same bits as
// v / 128, in float or in double).
constexpr float kParamScale = 0x1p-7f;

// pi and its multiples as stored in single precision.
constexpr float kPi = 3.14159274f;
constexpr float kHalfPi = 1.57079637f;
constexpr float kThreeHalfPi = 4.71238899f;
constexpr float kTwoPi = 6.28318548f;

// The one pseudo-random generator of the sound: the linear congruential step
// x * 196314165 + 907633515 modulo 2^32. The LFOs' random waveform, the
// oscillator noise and the singer's noise each run their own state through it.
inline uint32_t lcgNext(uint32_t x) { return x * 196314165u + 907633515u; }

// The top 23 bits of x as a fraction in [0, 1): they become the mantissa of
// a float in [1, 2) and 1 is subtracted (exact, no integer-to-float step).
inline float mantissaFraction(uint32_t x) { return std::bit_cast<float>(0x3F800000u | (x >> 9)) - 1.0f; }

// The top 23 bits of x as a value in [-1, 1): the mantissa of a float in
// [2, 4), minus 3 (exact). White noise from the generator's state.
inline float mantissaSigned(uint32_t x) { return std::bit_cast<float>(0x40000000u | (x >> 9)) - 3.0f; }

// The odd 7th-order sine polynomial x (1 + x^2 (c3 + x^2 (c5 + x^2 c7))) on
// [-pi/2, pi/2], shared by FastSin and the sine oscillator. The coefficients
// are used at double width as written: each product or sum with one of them
// is computed in double and rounded once to single.
constexpr double kSinC3 = -0.16666;
constexpr double kSinC5 = 0.0083143;
constexpr double kSinC7 = -0.00018542;
