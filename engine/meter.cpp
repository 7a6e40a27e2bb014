/*
 * Measures a stereo block into two caller-kept floats: peak mode carries them on from block to
 * block, mean-square mode overwrites them.
 */
#include "engine/meter.h"

namespace {

// Peak meter decay per sample frame: single-precision 0.9999 (0.99989998).
constexpr float kPeakDecay = 0.9999f;

}  // namespace

void meterRender(int32_t mode, float* level, const float* stereo, int n) {
    if (mode == 0) {
        float l = level[0], r = level[1];
        for (int i = 0; i < n; ++i) {
            const float al = stereo[2 * i] < 0.0f ? -stereo[2 * i] : stereo[2 * i];
            const float ar = stereo[2 * i + 1] < 0.0f ? -stereo[2 * i + 1] : stereo[2 * i + 1];
            if (al > l) l = al;
            if (ar > r) r = ar;
            // Decay follows the comparison, so a lone 1.0 sample already reads 0.9999 after its
            // own step.
            l *= kPeakDecay;
            r *= kPeakDecay;
        }
        level[0] = l;
        level[1] = r;
    } else {
        float sl = 0.0f, sr = 0.0f;
        for (int i = 0; i < n; ++i) {
            sl += stereo[2 * i] * stereo[2 * i];
            sr += stereo[2 * i + 1] * stereo[2 * i + 1];
        }
        // No root is taken: a constant 0.5 gives 0.25. n must be above 0, as 0/0 would store a
        // NaN.
        level[0] = sl / static_cast<float>(n);
        level[1] = sr / static_cast<float>(n);
    }
}
