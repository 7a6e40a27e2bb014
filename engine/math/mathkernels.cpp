#include "engine/math/mathkernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "engine/math/dsp.h"
#include "engine/math/exactmath.h"

// x modulo 2 pi (single-precision 6.28318548) with the sign of x, exactly as
// fmod gives it. Below 2^28 periods the quotient q is at most one off and
// x - q 2pi is exact in double (the product has at most 53 bits, the
// difference is a float or a float plus or minus one period).
float remainderTwoPi(float x) {
    const float a = std::fabs(x);
    if (a < kTwoPi) return x;
    if (!(a < 1.6e9f)) return std::fmod(x, kTwoPi);  // far out, infinite or NaN
    const double c = kTwoPi;
    const double q = static_cast<double>(static_cast<int64_t>(static_cast<double>(a) * (1.0 / c)));
    double r = static_cast<double>(a) - q * c;
    if (r < 0.0) r += c;
    if (r >= c) r -= c;
    const float m = static_cast<float>(r);  // exact
    return x < 0.0f ? -m : m;
}

float Pow2(float x) { return crExp2f(x); }

float CalcFreq(float x) { return Pow2((x - 1.0f) * 10.0f); }

float CalcFreqWide(float x) { return Pow2((x - 1.0f) * 11.0f); }

float PowXY(float x, float y) {
    const float e = ddRoundToFloat(ddMul(ddLog2(static_cast<double>(x)), ddOf(static_cast<double>(y))));
    return Pow2(e);
}

double Pow2d(double x) { return crExp2(x); }

double PowXYd(double x, double y) { return crExp2(y * crLog2(x)); }

// In the polynomials each product and sum is rounded to single once; a
// double constant enters with its full value (mulRounded, addRounded).
float FastSin(float x) {
    const float r = remainderTwoPi(x);
    float y;
    if (r <= kHalfPi) {
        y = r;
    } else if (r <= kThreeHalfPi) {
        y = addRounded(-r, M_PI);
    } else {
        y = r - kTwoPi;
    }
    const float y2 = y * y;
    float p = addRounded(mulRounded(y2, kSinC7), kSinC5);
    p = addRounded(y2 * p, kSinC3);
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
    const float num = a * addRounded(mulRounded(a2, c1), c3);
    const float den = addRounded(a2 * addRounded(mulRounded(a2, c2), 0.76443945), c5);
    return s * addRounded(num / den, c6);
}
