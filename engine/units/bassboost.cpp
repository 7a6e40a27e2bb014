#include "engine/units/bassboost.h"

#include <cmath>

#include "engine/units/dsp.h"
#include "engine/units/fpmode.h"
#include "engine/units/mathkernels.h"
#include "engine/units/rate.h"

namespace {

// One biquad step, direct form I: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2,
// evaluated left to right. The denormal bias enters every input sample, and
// the stored input history holds the biased input.
struct BoostCoeffs {
    float b0, b1, b2, a1, a2;
};

inline float boostStep(const BoostCoeffs& c, float in, float& x1, float& x2, float& y1, float& y2) {
    const float x = in + kDenormalBias;
    const float y = c.b0 * x + c.b1 * x1 + c.b2 * x2 - c.a1 * y1 - c.a2 * y2;
    x2 = x1;
    x1 = x;
    y2 = y1;
    y1 = y;
    return y;
}

}  // namespace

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

// The two sides share nothing, so one loop runs both recursions side by side
// (the same results as filtering all left samples, then all right samples).
void boostRender(BassBoost& b, float* stereo, int n) {
    if (b.amount == 0) return;
    const BoostCoeffs c{b.b0, b.b1, b.b2, b.a1, b.a2};
    float x1l = b.x1Left, x2l = b.x2Left, y1l = b.y1Left, y2l = b.y2Left;
    float x1r = b.x1Right, x2r = b.x2Right, y1r = b.y1Right, y2r = b.y2Right;
    for (int i = 0; i < n; ++i, stereo += 2) {
        stereo[0] = boostStep(c, stereo[0], x1l, x2l, y1l, y2l);
        stereo[1] = boostStep(c, stereo[1], x1r, x2r, y1r, y2r);
    }
    b.x1Left = x1l;
    b.x2Left = x2l;
    b.y1Left = y1l;
    b.y2Left = y2l;
    b.x1Right = x1r;
    b.x2Right = x2r;
    b.y1Right = y1r;
    b.y2Right = y2r;
}
