#include "engine/units/mathkernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace {

// Exponents beyond this range overflow or underflow single precision anyway;
// clamping keeps the integer split defined for any input.
constexpr float kPow2Limit = 512.0f;

// The FastSin polynomial's coefficients, used at double width as written.
constexpr double kSinC3 = -0.16666;
constexpr double kSinC5 = 0.0083143;
constexpr double kSinC7 = -0.00018542;

}  // namespace

float Pow2(float x) {
    if (x != x) return x;  // NaN passes through
    if (x > kPow2Limit) x = kPow2Limit;
    if (x < -kPow2Limit) x = -kPow2Limit;
    const float i = std::trunc(x);
    const float f = x - i;  // exact: -1 < f < 1
    const float frac = static_cast<float>(std::exp2(static_cast<double>(f)));
    return std::ldexp(frac, static_cast<int>(i));
}

float CalcFreq(float x) { return Pow2((x - 1.0f) * 10.0f); }

float CalcFreqWide(float x) { return Pow2((x - 1.0f) * 11.0f); }

float PowXY(float x, float y) {
    const float e = static_cast<float>(static_cast<double>(y) * std::log2(static_cast<double>(x)));
    return Pow2(e);
}

double Pow2d(double x) { return std::exp2(x); }

double PowXYd(double x, double y) { return std::exp2(y * std::log2(x)); }

// One step of the polynomial in engine precision: each product and sum is
// rounded to single, a double constant enters with its full value.
static inline float mulD(float a, double c) {
    return static_cast<float>(static_cast<double>(a) * c);
}
static inline float addD(float a, double c) {
    return static_cast<float>(static_cast<double>(a) + c);
}

float FastSin(float x) {
    constexpr float kTwoPi = 6.28318548f;
    constexpr float kHalfPi = 1.57079637f;
    constexpr float kThreeHalfPi = 4.71238899f;
    const float r = std::fmod(x, kTwoPi);  // exact, sign of x
    float y;
    if (r <= kHalfPi) {
        y = r;
    } else if (r <= kThreeHalfPi) {
        y = static_cast<float>(M_PI - static_cast<double>(r));
    } else {
        y = r - kTwoPi;
    }
    const float y2 = y * y;
    float p = addD(mulD(y2, kSinC7), kSinC5);
    p = addD(y2 * p, kSinC3);
    p = y2 * p + 1.0f;
    return y * p;
}

float FastAtan(float x) {
    uint32_t bits;
    std::memcpy(&bits, &x, sizeof bits);
    const float a = std::fabs(x);
    const float s = (bits & 0x80000000u) ? -1.0f : 1.0f;
    const bool rowB = ((bits >> 23) & 0xFFu) == 127u;  // 1 <= a < 2
    const double c1 = rowB ? -1.0 : 0.43157974;
    const double c3 = rowB ? -0.431597974 : 1.0;
    const double c2 = rowB ? 1.0 : 0.05831938;
    const double c5 = rowB ? 0.05831938 : 1.0;
    const double c6 = rowB ? 1.5707963267948966 : 0.0;
    const float a2 = a * a;
    const float num = a * addD(mulD(a2, c1), c3);
    const float den = addD(a2 * addD(mulD(a2, c2), 0.76443945), c5);
    return s * addD(num / den, c6);
}
