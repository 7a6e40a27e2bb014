#include "engine/units/bassboost.h"

#include <cmath>
#include <cstring>

#include "engine/lanes/lanes.h"
#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"

void boostInit(BassBoost&) {}

void boostClear(BassBoost& b) {
    b.x1Left = b.x1Right = b.x2Left = b.x2Right = 0.0f;
    b.y1Left = b.y1Right = b.y2Left = b.y2Right = 0.0f;
}

// The standard second-order low shelf (slope 1) at 150 Hz, with shelf
// amplitude A = 2^(v/128), so the DC gain is A^2 = 2^(v/64): +6 dB at v = 64.
// w0 = 2 pi 150/sr comes in as boostSin and boostCos.
void boostSet(BassBoost& b, float v) {
    b.amount = roundToInt(v);
    if (b.amount == 0) return;
    const float a = Pow2(v * kParamScale);
    const float beta = std::sqrt(2.0f * a) * gRate.boostSin;
    const float k = gRate.boostCos;
    const float a0 = (a + 1.0f) + (a - 1.0f) * k + beta;
    b.a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * k) / a0;
    b.a2 = ((a + 1.0f) + (a - 1.0f) * k - beta) / a0;
    b.b0 = a * ((a + 1.0f) - (a - 1.0f) * k + beta) / a0;
    b.b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * k) / a0;
    b.b2 = a * ((a + 1.0f) - (a - 1.0f) * k - beta) / a0;
}

// One biquad step per frame, direct form I: y = b0 x + b1 x1 + b2 x2 - a1 y1
// - a2 y2, evaluated left to right. The denormal bias enters every input
// sample, and the stored input history holds the biased input. The two sides
// share nothing, so their recursions run side by side in the two low lanes
// of one vector (the two idle lanes filter the bias alone): the same results
// as filtering all left samples, then all right samples.
void boostRender(BassBoost& b, float* stereo, int n) {
    if (b.amount == 0) return;
    typedef Lanes<4>::F F;
    const F b0 = {b.b0, b.b0, b.b0, b.b0}, b1 = {b.b1, b.b1, b.b1, b.b1}, b2 = {b.b2, b.b2, b.b2, b.b2};
    const F a1 = {b.a1, b.a1, b.a1, b.a1}, a2 = {b.a2, b.a2, b.a2, b.a2};
    F x1 = {b.x1Left, b.x1Right, 0.0f, 0.0f}, x2 = {b.x2Left, b.x2Right, 0.0f, 0.0f};
    F y1 = {b.y1Left, b.y1Right, 0.0f, 0.0f}, y2 = {b.y2Left, b.y2Right, 0.0f, 0.0f};
    for (int i = 0; i < n; ++i, stereo += 2) {
        double pair;  // the frame's two floats as one 8-byte load
        std::memcpy(&pair, stereo, sizeof pair);
        const F x = reinterpret_cast<F>(Lanes<2>::D{pair, 0.0}) + kDenormalBias;
        const F y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        std::memcpy(stereo, &y, 2 * sizeof(float));
    }
    b.x1Left = x1[0];
    b.x2Left = x2[0];
    b.y1Left = y1[0];
    b.y2Left = y2[0];
    b.x1Right = x1[1];
    b.x2Right = x2[1];
    b.y1Right = y1[1];
    b.y2Right = y2[1];
}
