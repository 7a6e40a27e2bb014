#include "engine/units/bassboost.h"

#include <cmath>

#include "engine/fpmode.h"
#include "engine/rate.h"
#include "engine/units/mathkernels.h"

namespace {

// 2^-18 added to every input sample keeps the recursion out of denormals.
constexpr float kBias = 3.814697265625e-06f;

// One side of the interleaved buffer (every second float from `samples`),
// direct form I: y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2. The stored input
// history holds the biased input.
void boostSide(const BassBoost& b, float* samples, int n, float& x1r, float& x2r, float& y1r, float& y2r) {
    const float b0 = b.b0, b1 = b.b1, b2 = b.b2, a1 = b.a1, a2 = b.a2;
    float x1 = x1r, x2 = x2r, y1 = y1r, y2 = y2r;
    for (int i = 0; i < n; ++i, samples += 2) {
        const float x = *samples + kBias;
        const float y = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2;
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        *samples = y;
    }
    x1r = x1;
    x2r = x2;
    y1r = y1;
    y2r = y2;
}

}  // namespace

void boostInit(BassBoost&) {}

// The standard second-order low shelf (slope 1) at 150 Hz, with shelf
// amplitude A = 2^(v/128), so the DC gain is A^2 = 2^(v/64): +6 dB at v = 64.
// w0 = 2 pi 150/sr comes in as boostSin and boostCos.
void boostSet(BassBoost& b, float v) {
    b.amount = roundToInt(v);
    if (b.amount == 0) return;
    const float a = Pow2(v * 0.0078125f);
    const float beta = std::sqrt(2.0f * a) * gRate.boostSin;
    const float k = gRate.boostCos;
    const float a0 = (a + 1.0f) + (a - 1.0f) * k + beta;
    b.a1 = -2.0f * ((a - 1.0f) + (a + 1.0f) * k) / a0;
    b.a2 = ((a + 1.0f) + (a - 1.0f) * k - beta) / a0;
    b.b0 = a * ((a + 1.0f) - (a - 1.0f) * k + beta) / a0;
    b.b1 = 2.0f * a * ((a - 1.0f) - (a + 1.0f) * k) / a0;
    b.b2 = a * ((a + 1.0f) - (a - 1.0f) * k - beta) / a0;
}

void boostRender(BassBoost& b, float* stereo, int n) {
    if (b.amount == 0) return;
    boostSide(b, stereo, n, b.x1Left, b.x2Left, b.y1Left, b.y2Left);
    boostSide(b, stereo + 1, n, b.x1Right, b.x2Right, b.y1Right, b.y2Right);
}
