/*
 * Fills blocks of sine samples from a steadily advancing phase or an array of arguments. Each
 * block function switches on the width to a fixed-width wrapper, whose inlined loop computes whole
 * groups in lanes and leaves the last n % W samples to the scalar function.
 */
#include "engine/lanes/sine_lanes.h"

#if PIANOLA_LANES
namespace {

template <int W>
PIANOLA_INLINE void sineOfPhaseLanes(float g, uint32_t phase, uint32_t inc, float* out, int n) {
    using S = Lanes<W>;
    const typename S::U steps = lanesIndex<W>() * inc;
    int i = 0;
    for (; i + W <= n; i += W) {
        lanesStore(out + i, lanesSineOfPhase<W>(g, phase + steps));
        // Unsigned, so it wraps modulo 2^32 like the phase. With W = 8 and n = 10, the scalar tail
        // starts at sample 8 with the phase already 8 * inc on.
        phase += W * inc;
    }
    lanesClearUpper<W>();
    for (; i < n; ++i, phase += inc) out[i] = sineOfPhase(g, phase);
}

template <int W>
PIANOLA_INLINE void fastSinLanes(const float* x, float* y, int n) {
    int i = 0;
    for (; i + W <= n; i += W) {
        // Each group is loaded whole before it is stored, so y may be the same array as x.
        lanesStore(y + i, lanesFastSin<W>(lanesLoad<typename Lanes<W>::F>(x + i)));
    }
    lanesClearUpper<W>();
    for (; i < n; ++i) y[i] = FastSin(x[i]);
}

void sineOfPhase4(float g, uint32_t phase, uint32_t inc, float* out, int n) {
    sineOfPhaseLanes<4>(g, phase, inc, out, n);
}
void fastSin4(const float* x, float* y, int n) { fastSinLanes<4>(x, y, n); }

PIANOLA_AVX2_BEGIN
void sineOfPhase8(float g, uint32_t phase, uint32_t inc, float* out, int n) {
    sineOfPhaseLanes<8>(g, phase, inc, out, n);
}
void fastSin8(const float* x, float* y, int n) { fastSinLanes<8>(x, y, n); }
PIANOLA_AVX2_END

}  // namespace
#endif

void sineOfPhaseBlock(int width, float g, uint32_t phase, uint32_t inc, float* out, int n) {
    switch (width) {
#if PIANOLA_LANES
    case kLanesSse2: sineOfPhase4(g, phase, inc, out, n); break;
    case kLanesAvx512:  // eight lanes at width 16 too
    case kLanesAvx2: sineOfPhase8(g, phase, inc, out, n); break;
#endif
    // Takes every width where PIANOLA_LANES is 0, as the lane cases are then compiled out.
    default:
        for (int i = 0; i < n; ++i, phase += inc) out[i] = sineOfPhase(g, phase);
        break;
    }
}

void fastSinBlock(int width, const float* x, float* y, int n) {
    switch (width) {
#if PIANOLA_LANES
    case kLanesSse2: fastSin4(x, y, n); break;
    case kLanesAvx512:
    case kLanesAvx2: fastSin8(x, y, n); break;
#endif
    default:
        for (int i = 0; i < n; ++i) y[i] = FastSin(x[i]);
        break;
    }
}
