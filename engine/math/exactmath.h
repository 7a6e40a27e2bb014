#pragma once
// Exact arithmetic for the engine's transcendental values: no bit of the
// sound comes from the C library, so every build (another libm, the browser
// build's) computes the same numbers.
//
// The functions evaluate in double-double arithmetic (a value held as the
// unevaluated sum hi + lo of two doubles, about 106 bits) with an error near
// 2^-100 relative, then round once: to double (cr* on doubles) or to float
// (cr*f, and ddRoundToFloat through round-to-odd). So each result is the
// correctly rounded value of the exact function unless that value lies
// within about 2^-100 of a rounding boundary.
#include <bit>
#include <cstdint>

struct Dd {
    double hi, lo;  // the value hi + lo, |lo| at most half an ulp of hi
};

// a * c and a + c of a float and a double, rounded once to float. The double
// operation is exact unless it lands on a float midpoint, the only place
// where rounding it again could go wrong; only then is the exact error
// computed to decide (a cheap test in the sample loops that use these).
float mulRoundedSlow(float a, double c);
float addRoundedSlow(float a, double c);

inline bool onFloatMidpoint(double p) {
    // Doubles in the normal float range drop 29 bits on the way to float:
    // a midpoint has them 1000...0. Smaller values take the exact path.
    const uint64_t bits = std::bit_cast<uint64_t>(p);
    const uint64_t magnitude = bits & 0x7FFFFFFFFFFFFFFFull;
    return (bits & 0x1FFFFFFFull) == 0x10000000ull || magnitude < 0x3810000000000000ull;
}
inline float mulRounded(float a, double c) {
    const double p = static_cast<double>(a) * c;
    return onFloatMidpoint(p) ? mulRoundedSlow(a, c) : static_cast<float>(p);
}
inline float addRounded(float a, double c) {
    const double s = static_cast<double>(a) + c;
    return onFloatMidpoint(s) ? addRoundedSlow(a, c) : static_cast<float>(s);
}

Dd ddAdd(Dd a, Dd b);
Dd ddMul(Dd a, Dd b);
Dd ddDiv(Dd a, Dd b);
inline Dd ddOf(double x) { return {x, 0.0}; }

// e^x, 2^x, log2 x (x > 0), sin x, cos x and atan x in double-double. The
// sine and cosine reduce exactly for |x| below 2^22.
Dd ddExp(Dd x);
Dd ddExp2(Dd x);
Dd ddLog2(double x);
Dd ddSin(double x);
Dd ddCos(double x);
Dd ddAtan(double x);

// The value rounded once to double or to float (nearest, ties to even).
double ddRoundToDouble(Dd x);
float ddRoundToFloat(Dd x);

// Correctly rounded double results.
inline double crExp(double x) { return ddRoundToDouble(ddExp(ddOf(x))); }
inline double crExp2(double x) { return ddRoundToDouble(ddExp2(ddOf(x))); }
inline double crLog2(double x) { return ddRoundToDouble(ddLog2(x)); }
inline double crSin(double x) { return ddRoundToDouble(ddSin(x)); }
inline double crCos(double x) { return ddRoundToDouble(ddCos(x)); }
inline double crAtan(double x) { return ddRoundToDouble(ddAtan(x)); }

// Correctly rounded float results of float arguments: a fast evaluation in
// double, and the double-double one only when the fast result is too close
// to a float midpoint to tell which way it rounds.
float crExpf(float x);
float crCosf(float x);
float crExp2f(float x);
