#include "engine/units/dc_lanes.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include "engine/units/dsp.h"
#include "engine/units/rate.h"
#endif

namespace {

#if defined(__SSE2__)

// Pairs of blockers one pass runs interleaved: four vectors of state pairs
// (x1, y1) and the two constants fit the sixteen vector registers.
constexpr int kMaxPairs = 4;

// A pair's lanes are (left, right) of blocker a, then of blocker b.
struct DcPair {
    DcFilter* dc[2];
    float* stereo[2];
};

inline __m128 loadPair(const float* a, const float* b) {
    const __m128 low = _mm_castpd_ps(_mm_load_sd(reinterpret_cast<const double*>(a)));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(b));
}

inline void storePair(float* a, float* b, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(a), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b), v);
}

// G pairs over n frames: y = (R y1 - x1) + x, then (y + eps) - eps, lane by
// lane in the order of dcRenderStereo's step.
template <int G>
void dcPairs(const DcPair* pairs, int n) {
    const __m128 r = _mm_set1_ps(gRate.dcCoefficient);
    const __m128 eps = _mm_set1_ps(kDenormalBias);
    __m128 x1[G], y1[G];
    float* a[G];
    float* b[G];
    for (int g = 0; g < G; ++g) {
        const DcFilter& p = *pairs[g].dc[0];
        const DcFilter& q = *pairs[g].dc[1];
        x1[g] = _mm_setr_ps(p.inLeft, p.inRight, q.inLeft, q.inRight);
        y1[g] = _mm_setr_ps(p.outLeft, p.outRight, q.outLeft, q.outRight);
        a[g] = pairs[g].stereo[0];
        b[g] = pairs[g].stereo[1];
    }
    for (int i = 0; i < 2 * n; i += 2) {
        for (int g = 0; g < G; ++g) {
            const __m128 x = loadPair(a[g] + i, b[g] + i);
            __m128 y = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(r, y1[g]), x1[g]), x);
            y = _mm_sub_ps(_mm_add_ps(y, eps), eps);
            x1[g] = x;
            y1[g] = y;
            storePair(a[g] + i, b[g] + i, y);
        }
    }
    for (int g = 0; g < G; ++g) {
        alignas(16) float x[4], y[4];
        _mm_store_ps(x, x1[g]);
        _mm_store_ps(y, y1[g]);
        for (int k = 0; k < 2; ++k) {
            DcFilter& d = *pairs[g].dc[k];
            d.inLeft = x[2 * k];
            d.inRight = x[2 * k + 1];
            d.outLeft = y[2 * k];
            d.outRight = y[2 * k + 1];
        }
    }
}

#endif

}  // namespace

void dcRenderStereoLanes(const DcStereoJob* jobs, int count, int n) {
#if defined(__SSE2__)
    // An odd blocker out fills both halves of its vector: the two halves
    // load the same samples and store the same results.
    constexpr int kPerPass = 2 * kMaxPairs;
    for (int first = 0; first < count; first += kPerPass) {
        const int units = count - first < kPerPass ? count - first : kPerPass;
        DcPair pairs[kMaxPairs];
        for (int k = 0; k < (units + 1) / 2; ++k) {
            for (int side = 0; side < 2; ++side) {
                const int j = first + 2 * k + (2 * k + side < units ? side : 0);
                pairs[k].dc[side] = jobs[j].dc;
                pairs[k].stereo[side] = jobs[j].stereo;
            }
        }
        switch ((units + 1) / 2) {
        case 1: dcPairs<1>(pairs, n); break;
        case 2: dcPairs<2>(pairs, n); break;
        case 3: dcPairs<3>(pairs, n); break;
        default: dcPairs<4>(pairs, n); break;
        }
    }
#else
    for (int j = 0; j < count; ++j) dcRenderStereo(*jobs[j].dc, jobs[j].stereo, jobs[j].stereo, n);
#endif
}
