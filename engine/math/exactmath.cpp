#include "engine/math/exactmath.h"

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/math/fpmode.h"

namespace {

// ---- Error-free transformations (no fused multiply-add: the build keeps
// every product and sum rounded on its own). ----

// s + e == a + b exactly.
inline Dd twoSum(double a, double b) {
    const double s = a + b;
    const double bb = s - a;
    return {s, (a - (s - bb)) + (b - bb)};
}

// The same for |a| >= |b|.
inline Dd fastTwoSum(double a, double b) {
    const double s = a + b;
    return {s, b - (s - a)};
}

// Splits a into two halves of 26 bits (Veltkamp), so products of halves are exact.
inline Dd split(double a) {
    const double c = 134217729.0 * a;  // 2^27 + 1
    const double hi = c - (c - a);
    return {hi, a - hi};
}

// p + e == a * b exactly (Dekker).
inline Dd twoProd(double a, double b) {
    const double p = a * b;
    const Dd x = split(a), y = split(b);
    const double e = ((x.hi * y.hi - p) + x.hi * y.lo + x.lo * y.hi) + x.lo * y.lo;
    return {p, e};
}

inline Dd ddScale(Dd a, double s) { return {a.hi * s, a.lo * s}; }  // s a power of two
inline Dd ddNeg(Dd a) { return {-a.hi, -a.lo}; }
inline Dd ddMulD(Dd a, double b) {
    Dd p = twoProd(a.hi, b);
    p.lo += a.lo * b;
    return fastTwoSum(p.hi, p.lo);
}

// Constants to about 120 bits, computed with exact integer arithmetic.
constexpr Dd kLn2 = {0x1.62e42fefa39efp-1, 0x1.abc9e3b39803fp-56};
constexpr Dd kInvLn2 = {0x1.71547652b82fep+0, 0x1.777d0ffda0d24p-56};
constexpr Dd kHalfPi = {0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54};
// ln 2 and pi/2 cut into parts of at most 30 bits, so that k times a part is
// exact for |k| below 2^23: the reductions below subtract k ln 2 or k pi/2
// without error from the first parts on.
constexpr double kLn2Parts[4] = {0x1.62e42fe8p-1, 0x1.e8e7bcdp-31, 0x1.793c767p-61, 0x1.803f2f68p-92};
constexpr double kHalfPiParts[5] = {0x1.921fb54p+0, 0x1.10b46118p-30, 0x1.313198ap-61, 0x1.701b8398p-92,
                                    0x1.129024ep-123};

// Subtracts k times the constant given by parts from x, in double-double.
Dd reduce(Dd x, double k, const double* parts, int count) {
    Dd r = x;
    for (int i = 0; i < count; ++i) r = ddAdd(r, ddOf(-k * parts[i]));
    return r;
}

// Taylor coefficient 1/n! in double-double.
Dd inverseFactorial(int n) {
    Dd f = ddOf(1.0);
    for (int i = 2; i <= n; ++i) f = ddDiv(f, ddOf(static_cast<double>(i)));
    return f;
}

struct Factorials {
    Dd inv[32];
    Factorials() {
        for (int n = 0; n < 32; ++n) inv[n] = inverseFactorial(n);
    }
};
const Factorials& factorials() {
    static const Factorials f;
    return f;
}

// sum of c[n] x^n for n = first, first + step, ..., last, by Horner in x^step.
Dd series(Dd x, int first, int last, int step) {
    const Factorials& f = factorials();
    Dd xs = x;
    for (int i = 1; i < step; ++i) xs = ddMul(xs, x);
    Dd sum = f.inv[last];
    for (int n = last - step; n >= first; n -= step) sum = ddAdd(ddMul(sum, xs), f.inv[n]);
    return sum;
}

// sin r and cos r for |r| <= pi/4 (about 0.785): the terms past n = 27 are
// below 2^-105 of the result.
Dd sinSmall(Dd r) {
    const Dd r2 = ddMul(r, r);
    // r (1 - r^2/3! + r^4/5! - ...): alternate signs through -r^2.
    const Factorials& f = factorials();
    Dd sum = f.inv[27];
    for (int n = 25; n >= 1; n -= 2) {
        sum = ddAdd(ddMul(sum, ddNeg(r2)), f.inv[n]);
    }
    return ddMul(sum, r);
}
Dd cosSmall(Dd r) {
    const Dd r2 = ddMul(r, r);
    const Factorials& f = factorials();
    Dd sum = f.inv[28];
    for (int n = 26; n >= 0; n -= 2) sum = ddAdd(ddMul(sum, ddNeg(r2)), f.inv[n]);
    return sum;
}

// The quadrant q (mod 4) and remainder r = x - q pi/2 with |r| <= pi/4.
Dd reduceHalfPi(double x, int& q) {
    const double n = std::floor(x / kHalfPi.hi + 0.5);
    Dd r = reduce(ddOf(x), n, kHalfPiParts, 5);
    // n from the double quotient can be one off near a boundary.
    if (r.hi > 0x1.921fb54442d18p-1) {
        r = ddAdd(r, ddNeg(kHalfPi));
        q = static_cast<int>(std::fmod(n + 1.0, 4.0));
    } else if (r.hi < -0x1.921fb54442d18p-1) {
        r = ddAdd(r, kHalfPi);
        q = static_cast<int>(std::fmod(n - 1.0, 4.0));
    } else {
        q = static_cast<int>(std::fmod(n, 4.0));
    }
    if (q < 0) q += 4;
    return r;
}

// atan t for |t| <= tan(pi/32) (0.0985): t - t^3/3 + ..., terms past t^35
// below 2^-110 of the result.
Dd atanSmall(Dd t) {
    const Dd t2 = ddMul(t, t);
    Dd sum = ddDiv(ddOf(1.0), ddOf(35.0));
    for (int n = 33; n >= 1; n -= 2) {
        sum = ddAdd(ddMul(sum, ddNeg(t2)), ddDiv(ddOf(1.0), ddOf(static_cast<double>(n))));
    }
    return ddMul(sum, t);
}

Dd ddSqrt(Dd a) {
    if (a.hi <= 0.0) return ddOf(0.0);
    const double s = std::sqrt(a.hi);  // IEEE square root: exact rounding everywhere
    // One Newton step: s + (a - s^2) / (2 s).
    const Dd s2 = twoProd(s, s);
    const Dd diff = ddAdd(a, ddNeg(s2));
    return fastTwoSum(s, diff.hi / (2.0 * s));
}

inline uint64_t bitsOf(double x) { return std::bit_cast<uint64_t>(x); }

// Rounds hi + lo to a double whose last bit is odd whenever the sum is not
// exactly hi: that value rounds to float exactly as the sum would (the
// round-to-odd rule, with 53 >= 24 + 2 bits).
double roundToOdd(Dd x) {
    double hi = x.hi;
    if (x.lo != 0.0 && (bitsOf(hi) & 1u) == 0) {
        const bool away = (x.lo > 0.0) == (hi > 0.0);
        hi = std::bit_cast<double>(bitsOf(hi) + (away ? 1 : -1));
    }
    return hi;
}

}  // namespace

Dd ddAdd(Dd a, Dd b) {
    Dd s = twoSum(a.hi, b.hi);
    const Dd t = twoSum(a.lo, b.lo);
    s.lo += t.hi;
    s = fastTwoSum(s.hi, s.lo);
    s.lo += t.lo;
    return fastTwoSum(s.hi, s.lo);
}

Dd ddMul(Dd a, Dd b) {
    Dd p = twoProd(a.hi, b.hi);
    p.lo += a.hi * b.lo + a.lo * b.hi;
    return fastTwoSum(p.hi, p.lo);
}

Dd ddDiv(Dd a, Dd b) {
    const double q1 = a.hi / b.hi;
    Dd r = ddAdd(a, ddNeg(ddMulD(b, q1)));
    const double q2 = r.hi / b.hi;
    r = ddAdd(r, ddNeg(ddMulD(b, q2)));
    const double q3 = r.hi / b.hi;
    return ddAdd(fastTwoSum(q1, q2), ddOf(q3));
}

// e^x = 2^k e^r with r = x - k ln 2, |r| <= 0.35; e^r = (e^(r/256))^256 with
// the Taylor series to t^11/11! for |t| <= 0.0014.
Dd ddExp(Dd x) {
    if (x.hi == 0.0) return ddOf(1.0);
    if (x.hi > 709.0) return ddOf(INFINITY);
    if (x.hi < -745.0) return ddOf(0.0);
    const double k = std::floor(x.hi * kInvLn2.hi + 0.5);
    const Dd r = reduce(x, k, kLn2Parts, 4);
    const Dd t = ddScale(r, 1.0 / 256.0);
    Dd e = series(t, 0, 11, 1);
    for (int i = 0; i < 8; ++i) e = ddMul(e, e);
    // 2^k in two steps, so that the scale itself never overflows.
    const int ki = static_cast<int>(k);
    const int k1 = ki / 2, k2 = ki - k1;
    return ddScale(ddScale(e, std::ldexp(1.0, k1)), std::ldexp(1.0, k2));
}

// 2^x = 2^n 2^f, n the nearest integer, f = x - n exactly, 2^f = e^(f ln 2).
Dd ddExp2(Dd x) {
    if (x.hi > 1024.0) return ddOf(INFINITY);
    if (x.hi < -1080.0) return ddOf(0.0);
    const double n = std::floor(x.hi + 0.5);
    const Dd f = ddAdd(ddOf(x.hi - n), ddOf(x.lo));
    if (f.hi == 0.0) return ddOf(std::ldexp(1.0, static_cast<int>(n)));
    const Dd e = ddExp(ddMul(f, kLn2));
    const int ni = static_cast<int>(n);
    const int n1 = ni / 2, n2 = ni - n1;
    return ddScale(ddScale(e, std::ldexp(1.0, n1)), std::ldexp(1.0, n2));
}

// x = 2^e m with m in [sqrt(1/2), sqrt(2)); ln m = 2 atanh s, s = (m - 1)/(m + 1),
// |s| <= 0.172: 2 (s + s^3/3 + ...), terms past s^43 below 2^-110.
Dd ddLog2(double x) {
    int e = 0;
    double m = std::frexp(x, &e);  // [0.5, 1)
    if (m < 0.70710678118654752) {
        m *= 2.0;
        --e;
    }
    const Dd s = ddDiv(ddOf(m - 1.0), twoSum(m, 1.0));  // m - 1 is exact
    const Dd s2 = ddMul(s, s);
    Dd sum = ddDiv(ddOf(1.0), ddOf(43.0));
    for (int n = 41; n >= 1; n -= 2) sum = ddAdd(ddMul(sum, s2), ddDiv(ddOf(1.0), ddOf(static_cast<double>(n))));
    const Dd ln = ddScale(ddMul(sum, s), 2.0);
    return ddAdd(ddOf(static_cast<double>(e)), ddMul(ln, kInvLn2));
}

Dd ddSin(double x) {
    if (std::fabs(x) <= 0x1.921fb54442d18p-1) return sinSmall(ddOf(x));
    int q = 0;
    const Dd r = reduceHalfPi(x, q);
    switch (q) {
    case 0: return sinSmall(r);
    case 1: return cosSmall(r);
    case 2: return ddNeg(sinSmall(r));
    default: return ddNeg(cosSmall(r));
    }
}

Dd ddCos(double x) {
    if (std::fabs(x) <= 0x1.921fb54442d18p-1) return cosSmall(ddOf(x));
    int q = 0;
    const Dd r = reduceHalfPi(x, q);
    switch (q) {
    case 0: return cosSmall(r);
    case 1: return ddNeg(sinSmall(r));
    case 2: return ddNeg(cosSmall(r));
    default: return sinSmall(r);
    }
}

// atan x: odd; for |x| > 1, pi/2 - atan(1/x); then three halvings
// atan t = 2 atan(t / (1 + sqrt(1 + t^2))) bring |t| to tan(pi/32) or below.
Dd ddAtan(double x) {
    const bool negative = x < 0.0;
    const double a = std::fabs(x);
    if (a == 0.0) return ddOf(x);
    const bool inverted = a > 1.0;
    Dd t = inverted ? ddDiv(ddOf(1.0), ddOf(a)) : ddOf(a);
    for (int i = 0; i < 3; ++i) {
        const Dd root = ddSqrt(ddAdd(ddOf(1.0), ddMul(t, t)));
        t = ddDiv(t, ddAdd(ddOf(1.0), root));
    }
    Dd result = ddScale(atanSmall(t), 8.0);
    if (inverted) result = ddAdd(kHalfPi, ddNeg(result));
    return negative ? ddNeg(result) : result;
}

double ddRoundToDouble(Dd x) { return fastTwoSum(x.hi, x.lo).hi; }

float ddRoundToFloat(Dd x) { return static_cast<float>(roundToOdd(fastTwoSum(x.hi, x.lo))); }

float mulRoundedSlow(float a, double c) { return static_cast<float>(roundToOdd(twoProd(static_cast<double>(a), c))); }

float addRoundedSlow(float a, double c) { return static_cast<float>(roundToOdd(twoSum(static_cast<double>(a), c))); }

namespace {

// The fast 2^x below: 2^(j/64) for j = 0..63 and the Taylor coefficients
// 1/n! of e^t, each a double rounded once from the double-double value.
struct FastExp2 {
    double power[64];
    double c[7];
    FastExp2() {
        for (int j = 0; j < 64; ++j) power[j] = ddRoundToDouble(ddExp2(ddOf(j / 64.0)));
        for (int n = 0; n < 7; ++n) c[n] = ddRoundToDouble(inverseFactorial(n));
    }
};

// The Taylor coefficients of cos and sin, (-1)^k / (2k)! and (-1)^k / (2k+1)!
// for k = 0 to 8: on |r| <= pi/4 + 2^-20 the first omitted terms are below
// 2^-57 and 2^-61.
struct FastCosSin {
    double cos[9], sin[9];
    FastCosSin() {
        for (int k = 0; k < 9; ++k) {
            const double sign = k % 2 ? -1.0 : 1.0;
            cos[k] = sign * ddRoundToDouble(inverseFactorial(2 * k));
            sin[k] = sign * ddRoundToDouble(inverseFactorial(2 * k + 1));
        }
    }
};

// True when the double z rounds to the same float as every value within
// err of it: no float midpoint lies in [z - err, z + err].
bool roundsSafely(double z, double err) {
    const float f = static_cast<float>(z);
    const double fd = f;
    if (std::isinf(f) || f == 0.0f) return false;
    const uint32_t bits = std::bit_cast<uint32_t>(f);
    // The neighbour on z's side of f (same sign: f is not zero).
    const bool up = (z > fd) == (f > 0.0f);
    const float g = std::bit_cast<float>(up ? bits + 1 : bits - 1);
    const double mid = (fd + static_cast<double>(g)) * 0.5;
    return std::fabs(z - mid) > err;
}

// 2^y for |y| below 160 in double, to within 2^-46 relative: 2^y =
// 2^n 2^(j/64) e^t with k = 64 n + j the integer nearest to 64 y,
// r = y - k/64 (exact, |r| <= 1/128) and t = r ln 2 (|t| <= 0.0055).
double fastExp2(double y) {
    static const FastExp2 fast;
    const double k = static_cast<double>(roundToInt(y * 64.0));
    const double r = y - k * 0.015625;  // exact
    const double t = r * kLn2.hi;
    double p = fast.c[6];
    for (int i = 5; i >= 0; --i) p = p * t + fast.c[i];
    const int64_t ki = static_cast<int64_t>(k);
    const int64_t n = ki >> 6;  // floor(k / 64)
    // 2^n as a double built from its exponent field (n is within -160..160).
    const double scale = std::bit_cast<double>(static_cast<uint64_t>(n + 1023) << 52);
    // Truncation after t^6 is below 2^-65, the table entries, t and the
    // evaluation carry a few units of 2^-53: 2^-46 relative is a wide margin.
    return fast.power[ki & 63] * p * scale;
}

}  // namespace

float crExp2f(float x) {
    if (x != x) return x;
    if (x >= 128.0f) return INFINITY;
    if (x < -151.0f) return 0.0f;
    const double z = fastExp2(static_cast<double>(x));
    if (roundsSafely(z, z * 0x1p-46)) return static_cast<float>(z);
    return ddRoundToFloat(ddExp2(ddOf(x)));
}

// e^x = 2^y with y = x log2(e) in double. y is off by at most |y| 2^-52
// (the product's rounding and the constant's), which moves 2^y by less than
// |y| 2^-52 relative; the evaluation adds its 2^-46.
float crExpf(float x) {
    if (std::fabs(x) < 110.0f) {
        const double y = static_cast<double>(x) * kInvLn2.hi;
        const double z = fastExp2(y);
        if (roundsSafely(z, z * (0x1p-46 + std::fabs(y) * 0x1p-52))) return static_cast<float>(z);
    }
    return ddRoundToFloat(ddExp(ddOf(x)));
}

// cos |x| for |x| below 2^20: n the integer nearest to |x| / (pi/2) and
// r = |x| - n pi/2 by the 30-bit parts of pi/2 (n times a part is exact, the
// first difference too), off by a few units of 2^-54; then +-cos r or +-sin r
// by their series. The result is within 2^-50 of cos x; 2^-48 is the margin.
float crCosf(float x) {
    const double a = std::fabs(static_cast<double>(x));
    if (a < 0x1p20) {
        static const FastCosSin fast;
        const double n = static_cast<double>(static_cast<int64_t>(a * (1.0 / kHalfPi.hi) + 0.5));
        const double r = ((a - n * kHalfPiParts[0]) - n * kHalfPiParts[1]) - n * kHalfPiParts[2];
        const double r2 = r * r;
        const int q = static_cast<int>(static_cast<int64_t>(n) & 3);
        const double* c = (q & 1) ? fast.sin : fast.cos;
        double p = c[8];
        for (int k = 7; k >= 0; --k) p = p * r2 + c[k];
        if (q & 1) p = p * r;
        const double z = (q == 1 || q == 2) ? -p : p;
        if (roundsSafely(z, 0x1p-48)) return static_cast<float>(z);
    }
    return ddRoundToFloat(ddCos(x));
}
