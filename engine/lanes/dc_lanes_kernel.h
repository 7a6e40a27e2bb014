// The DC blockers' lane kernel of dc_lanes.cpp, included there twice: as
// plain code for W = 4 and under the AVX2 target for W = 8, each copy in its
// own namespace, so that every helper of the wide copy is built with AVX2.
// Expects lanes.h, DcSlots, loadStates, storeStates, gRate and
// kDenormalBias in scope.

// This copy's own lane operations, built with its target.
#include "engine/lanes/lanes_ops.h"

// Pairs of floats: lane pair k of the vector from p[k] + offset, and back
// (8-byte loads and stores, which need no more than the floats' own
// alignment).
template <int W>
PIANOLA_INLINE typename Lanes<W>::F loadPairs(const float* const* p, int offset) {
    using F2 = Lanes<2>::F;
    using F4 = Lanes<4>::F;
    const F4 lo = __builtin_shufflevector(lanesLoad<F2>(p[0] + offset), lanesLoad<F2>(p[1] + offset), 0, 1, 2, 3);
    if constexpr (W == 4) {
        return lo;
    } else {
        const F4 hi = __builtin_shufflevector(lanesLoad<F2>(p[2] + offset), lanesLoad<F2>(p[3] + offset), 0, 1, 2, 3);
        return __builtin_shufflevector(lo, hi, 0, 1, 2, 3, 4, 5, 6, 7);
    }
}
template <int W>
PIANOLA_INLINE void storePairs(float* const* p, int offset, typename Lanes<W>::F v) {
    using F4 = Lanes<4>::F;
    const auto storeFour = [offset](float* a, float* b, F4 four) {
        std::memcpy(a + offset, &four, 2 * sizeof(float));
        std::memcpy(b + offset, reinterpret_cast<const char*>(&four) + 2 * sizeof(float), 2 * sizeof(float));
    };
    if constexpr (W == 4) {
        storeFour(p[0], p[1], v);
    } else {
        storeFour(p[0], p[1], __builtin_shufflevector(v, v, 0, 1, 2, 3));
        storeFour(p[2], p[3], __builtin_shufflevector(v, v, 4, 5, 6, 7));
    }
}

// G vectors of W / 2 blockers over n frames: y = (R y1 - x1) + x, then
// (y + eps) - eps, lane by lane in the order of dcStep.
template <int W, int G>
PIANOLA_INLINE void dcVectors(const DcSlots& s, int n) {
    using F = typename Lanes<W>::F;
    constexpr int kPerVector = W / 2;
    const float r = gRate.dcCoefficient;
    F x1[G], y1[G];
    for (int g = 0; g < G; ++g) {
        float x[W], y[W];
        loadStates(s, kPerVector * g, kPerVector, x, y);
        x1[g] = lanesLoad<F>(x);
        y1[g] = lanesLoad<F>(y);
    }
    for (int i = 0; i < 2 * n; i += 2) {
        for (int g = 0; g < G; ++g) {
            float* const* p = s.stereo + kPerVector * g;
            const F x = loadPairs<W>(p, i);
            F y = ((r * y1[g]) - x1[g]) + x;
            y = (y + kDenormalBias) - kDenormalBias;
            x1[g] = x;
            y1[g] = y;
            storePairs<W>(p, i, y);
        }
    }
    for (int g = 0; g < G; ++g) {
        float x[W], y[W];
        lanesStore(x, x1[g]);
        lanesStore(y, y1[g]);
        storeStates(s, kPerVector * g, kPerVector, x, y);
    }
}

template <int W>
PIANOLA_INLINE void dcRun(const DcSlots& s, int vectors, int n) {
    switch (vectors) {
    case 1: dcVectors<W, 1>(s, n); break;
    case 2: dcVectors<W, 2>(s, n); break;
    case 3: dcVectors<W, 3>(s, n); break;
    default: dcVectors<W, 4>(s, n); break;
    }
}
