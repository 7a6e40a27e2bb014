#include "engine/lanes/dc_lanes.h"

#if defined(__SSE2__)
#include <immintrin.h>

#include "engine/math/dsp.h"
#include "engine/lanes/lanes.h"
#include "engine/math/rate.h"
#endif

namespace {

#if defined(__SSE2__)

// Vectors one pass runs interleaved: four vectors of states (x1, y1) and
// the two constants fit the sixteen vector registers.
constexpr int kMaxVectors = 4;

// A vector's lanes hold (left, right) of two blockers (SSE2) or four (AVX2).
// Slots past the last blocker repeat it: those lanes load the same samples
// and store the same results.
struct DcSlots {
    DcFilter* dc[4 * kMaxVectors];
    float* stereo[4 * kMaxVectors];
};

// A frame's (left, right) of blockers a and b: 8-byte loads and stores,
// which need no more than the floats' own alignment.
inline __m128 loadPair(const float* a, const float* b) {
    const __m128 low = _mm_castsi128_ps(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(a)));
    return _mm_loadh_pi(low, reinterpret_cast<const __m64*>(b));
}

inline void storePair(float* a, float* b, __m128 v) {
    _mm_storel_pi(reinterpret_cast<__m64*>(a), v);
    _mm_storeh_pi(reinterpret_cast<__m64*>(b), v);
}

// The states of slots [first, first + count) into lanes, and back.
void loadStates(const DcSlots& s, int first, int count, float* x1, float* y1) {
    for (int k = 0; k < count; ++k) {
        const DcFilter& d = *s.dc[first + k];
        x1[2 * k] = d.inLeft;
        x1[2 * k + 1] = d.inRight;
        y1[2 * k] = d.outLeft;
        y1[2 * k + 1] = d.outRight;
    }
}

void storeStates(const DcSlots& s, int first, int count, const float* x1, const float* y1) {
    for (int k = 0; k < count; ++k) {
        DcFilter& d = *s.dc[first + k];
        d.inLeft = x1[2 * k];
        d.inRight = x1[2 * k + 1];
        d.outLeft = y1[2 * k];
        d.outRight = y1[2 * k + 1];
    }
}

// G vectors of two blockers over n frames: y = (R y1 - x1) + x, then
// (y + eps) - eps, lane by lane in the order of dcStep.
template <int G>
void dcPairs(const DcSlots& s, int n) {
    const __m128 r = _mm_set1_ps(gRate.dcCoefficient);
    const __m128 eps = _mm_set1_ps(kDenormalBias);
    __m128 x1[G], y1[G];
    for (int g = 0; g < G; ++g) {
        alignas(16) float x[4], y[4];
        loadStates(s, 2 * g, 2, x, y);
        x1[g] = _mm_load_ps(x);
        y1[g] = _mm_load_ps(y);
    }
    for (int i = 0; i < 2 * n; i += 2) {
        for (int g = 0; g < G; ++g) {
            const __m128 x = loadPair(s.stereo[2 * g] + i, s.stereo[2 * g + 1] + i);
            __m128 y = _mm_add_ps(_mm_sub_ps(_mm_mul_ps(r, y1[g]), x1[g]), x);
            y = _mm_sub_ps(_mm_add_ps(y, eps), eps);
            x1[g] = x;
            y1[g] = y;
            storePair(s.stereo[2 * g] + i, s.stereo[2 * g + 1] + i, y);
        }
    }
    for (int g = 0; g < G; ++g) {
        alignas(16) float x[4], y[4];
        _mm_store_ps(x, x1[g]);
        _mm_store_ps(y, y1[g]);
        storeStates(s, 2 * g, 2, x, y);
    }
}

void runPairs(const DcSlots& s, int vectors, int n) {
    switch (vectors) {
    case 1: dcPairs<1>(s, n); break;
    case 2: dcPairs<2>(s, n); break;
    case 3: dcPairs<3>(s, n); break;
    default: dcPairs<4>(s, n); break;
    }
}

#if defined(__x86_64__) || defined(__i386__)
// The same with four blockers to a vector.
template <int G>
__attribute__((target("avx2"))) void dcQuads(const DcSlots& s, int n) {
    const __m256 r = _mm256_set1_ps(gRate.dcCoefficient);
    const __m256 eps = _mm256_set1_ps(kDenormalBias);
    __m256 x1[G], y1[G];
    for (int g = 0; g < G; ++g) {
        alignas(32) float x[8], y[8];
        loadStates(s, 4 * g, 4, x, y);
        x1[g] = _mm256_load_ps(x);
        y1[g] = _mm256_load_ps(y);
    }
    for (int i = 0; i < 2 * n; i += 2) {
        for (int g = 0; g < G; ++g) {
            float* const* p = s.stereo + 4 * g;
            const __m256 x = _mm256_insertf128_ps(_mm256_castps128_ps256(loadPair(p[0] + i, p[1] + i)),
                                                  loadPair(p[2] + i, p[3] + i), 1);
            __m256 y = _mm256_add_ps(_mm256_sub_ps(_mm256_mul_ps(r, y1[g]), x1[g]), x);
            y = _mm256_sub_ps(_mm256_add_ps(y, eps), eps);
            x1[g] = x;
            y1[g] = y;
            storePair(p[0] + i, p[1] + i, _mm256_castps256_ps128(y));
            storePair(p[2] + i, p[3] + i, _mm256_extractf128_ps(y, 1));
        }
    }
    for (int g = 0; g < G; ++g) {
        alignas(32) float x[8], y[8];
        _mm256_store_ps(x, x1[g]);
        _mm256_store_ps(y, y1[g]);
        storeStates(s, 4 * g, 4, x, y);
    }
}

__attribute__((target("avx2"))) void runQuads(const DcSlots& s, int vectors, int n) {
    switch (vectors) {
    case 1: dcQuads<1>(s, n); break;
    case 2: dcQuads<2>(s, n); break;
    case 3: dcQuads<3>(s, n); break;
    default: dcQuads<4>(s, n); break;
    }
}
#endif

#endif

}  // namespace

void dcRenderStereoLanes(const DcStereoJob* jobs, int count, int n, int width) {
#if defined(__SSE2__)
    // Eight blockers fit one SSE2 pass; with AVX2, more than eight go in one
    // pass of up to sixteen (eight or fewer gain nothing from the wider
    // vector: the pass waits on the recursion's latency either way).
#if defined(__x86_64__) || defined(__i386__)
    const int perVector = width == kLanesAvx2 && count > 2 * kMaxVectors ? 4 : 2;
#else
    (void)width;
    const int perVector = 2;
#endif
    const int perPass = perVector * kMaxVectors;
    for (int first = 0; first < count; first += perPass) {
        const int units = count - first < perPass ? count - first : perPass;
        const int vectors = (units + perVector - 1) / perVector;
        DcSlots s;
        for (int k = 0; k < vectors * perVector; ++k) {
            const DcStereoJob& j = jobs[first + (k < units ? k : units - 1)];
            s.dc[k] = j.dc;
            s.stereo[k] = j.stereo;
        }
#if defined(__x86_64__) || defined(__i386__)
        if (perVector == 4) {
            runQuads(s, vectors, n);
            continue;
        }
#endif
        runPairs(s, vectors, n);
    }
#else
    (void)width;
    for (int j = 0; j < count; ++j) dcRenderStereo(*jobs[j].dc, jobs[j].stereo, jobs[j].stereo, n);
#endif
}
