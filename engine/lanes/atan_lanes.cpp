/*
 * Runs an arctangent over a run of samples, in lanes where the width allows and in a scalar loop
 * otherwise. Both public calls share one dispatcher, and Drive settles at compile time whether
 * gain, bias and level apply. The lane kernels hand their leftover samples to the scalar loop, so
 * it must precede their include.
 */
#include "engine/lanes/atan_lanes.h"

#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"

namespace {

// The scalar kernel sample by sample: the reference, and the tail of a run.
template <bool Drive>
PIANOLA_INLINE void atanRunScalar(const float* in, float* out, int n, float gain, float bias, float level) {
    // With n = 19 at eight lanes, two groups take 16 samples and this loop the last 3.
    for (int i = 0; i < n; ++i) {
        const float x = Drive ? in[i] * gain + bias : in[i];
        out[i] = Drive ? FastAtan(x) * level : FastAtan(x);
    }
}

#if PIANOLA_LANES
namespace atan4 {
#include "engine/lanes/atan_lanes_kernel.h"
}  // namespace atan4

PIANOLA_AVX2_BEGIN
namespace atan8 {
#include "engine/lanes/atan_lanes_kernel.h"
}  // namespace atan8
PIANOLA_AVX2_END
#endif

template <bool Drive>
void atanDispatch(int width, const float* in, float* out, int n, float gain, float bias, float level) {
#if PIANOLA_LANES
    if (width >= kLanesAvx2) {  // eight lanes at width 16 too
        atan8::atanRun<8, Drive>(in, out, n, gain, bias, level);
        return;
    }
    if (width == kLanesSse2) {
        atan4::atanRun<4, Drive>(in, out, n, gain, bias, level);
        return;
    }
#else
    (void)width;
#endif
    atanRunScalar<Drive>(in, out, n, gain, bias, level);
}

}  // namespace

// With Drive false the 1, 0 and 1 are never read.
void atanLanesRun(int width, const float* x, float* y, int n) { atanDispatch<false>(width, x, y, n, 1.0f, 0.0f, 1.0f); }

void atanLanesOverdrive(int width, const float* in, float* out, int n, float gain, float bias, float level) {
    atanDispatch<true>(width, in, out, n, gain, bias, level);
}
