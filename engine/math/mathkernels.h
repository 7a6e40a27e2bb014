#pragma once
// The numeric kernels every sound unit shares: exact exponentials for turning
// the 0..128 parameter scale into frequencies, rates and gains, and the fast
// sine and arctangent used inside sample loops.

// 2^x, correctly rounded to single precision for any x whose result is
// representable: 2^f for the fraction f, scaled exactly by 2^i.
float Pow2(float x);

// 2^(10 * (x - 1)): x = v/128 of a parameter v; 1.0 at v = 128, 2^-10 at v = 0.
float CalcFreq(float x);

// 2^(11 * (x - 1)): the wider curve of envelope decay and release.
float CalcFreqWide(float x);

// x^y for x > 0, as 2^(y * log2 x) with the product rounded once.
float PowXY(float x, float y);

// Double-precision forms of the same kernels, for the set-up code that runs
// in the caller's extended precision and rounds once when it stores a float.
double Pow2d(double x);
double PowXYd(double x, double y);

// x modulo single-precision 2 pi (6.28318548) with the sign of x: exactly
// fmod's value, without the C library for |x| below 1.6e9.
float remainderTwoPi(float x);

// Sine approximation for x >= 0: reduction modulo 2*pi (single-precision
// 6.28318548), fold to [-pi/2, pi/2], odd 7th-order polynomial. Error about
// 6.5e-6 over the cycle; peaks at 0.9999935. Negative x is not folded: a
// remainder below -pi/2 goes to the polynomial as it is (see the FM oscillator).
float FastSin(float x);

// Arctangent approximation: a rational function on |x| < 1 and x >= 2 (row A)
// and its reflection pi/2 - f(1/x) on 1 <= |x| < 2 (row B), chosen by the
// float's biased exponent. Within 1.5e-5 of atan below |x| = 2; from 2 on it
// folds back towards 0 (1.16256 near 3, 0.36031 at 20), which the overdrive
// uses as its sound.
float FastAtan(float x);
