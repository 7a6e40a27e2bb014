#include "engine/units/filter_lanes.h"

#include <cstring>

#if defined(__SSE2__)
#include <xmmintrin.h>
#endif

#include "engine/units/dsp.h"
#include "engine/units/lanes.h"
#include "engine/units/rate.h"

#define PIANOLA_INLINE inline __attribute__((always_inline))

// The helpers below pass 32-byte vectors by value; they are always inlined
// inside this file, so no call with the AVX argument convention crosses
// into code built without it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

constexpr float kEps = kDenormalBias;

// At most four groups of lanes run interleaved in one pass.
constexpr int kMaxGroups = 4;

// A pass's samples, lane by lane: row i holds sample i of every lane.
struct alignas(32) LaneBlock {
    float row[kMaxFrameSize * kLaneBlock];
    float padding[kMaxFrameSize];  // where the padding lanes' results go
};

// Per-lane values of a pass, loaded into vectors at its start.
struct alignas(32) LaneValues {
    float v[8][kLaneBlock];
    int32_t mask[5][kLaneBlock];
};

template <class V>
PIANOLA_INLINE V load(const void* p) {
    V v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
template <class V>
PIANOLA_INLINE void store(void* p, V v) {
    std::memcpy(p, &v, sizeof v);
}

// ---- Kernels: G groups of W lanes over the block, in the scalar loops'
// order of operations (filter.cpp). ----

// The state-variable filter; values v[0..3] = cutoff, damping, low, band;
// masks 0..4 select the low, band, high, notch and all-pass outputs. With
// LowOnly every lane is a low-pass and the masks are not read.
template <int W, int G, bool LowOnly>
PIANOLA_INLINE void svfKernel(float* block, int n, LaneValues& val) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    constexpr int L = W * G;
    F fc[G], d[G], l[G], b[G];
    I mask[5][G];
    for (int g = 0; g < G; ++g) {
        fc[g] = load<F>(val.v[0] + g * W);
        d[g] = load<F>(val.v[1] + g * W);
        l[g] = load<F>(val.v[2] + g * W);
        b[g] = load<F>(val.v[3] + g * W);
        for (int m = 0; m < 5; ++m) mask[m][g] = load<I>(val.mask[m] + g * W);
    }
    for (int i = 0; i < n; ++i) {
        float* row = block + i * L;
        for (int g = 0; g < G; ++g) {
            const F x = load<F>(row + g * W) + kEps;
            l[g] = l[g] + fc[g] * b[g] - kEps;
            F h = x - d[g] * b[g] - l[g];
            b[g] = b[g] + fc[g] * h;
            l[g] = l[g] + fc[g] * b[g];
            h = x - d[g] * b[g] - l[g];
            b[g] = b[g] + fc[g] * h;
            if constexpr (LowOnly) {
                store(row + g * W, l[g]);
            } else {
                const F notch = h + l[g];
                const F all = h + b[g] + l[g];
                const I out = (mask[0][g] & reinterpret_cast<I>(l[g])) | (mask[1][g] & reinterpret_cast<I>(b[g])) |
                              (mask[2][g] & reinterpret_cast<I>(h)) | (mask[3][g] & reinterpret_cast<I>(notch)) |
                              (mask[4][g] & reinterpret_cast<I>(all));
                store(row + g * W, out);
            }
        }
    }
    for (int g = 0; g < G; ++g) {
        store(val.v[2] + g * W, l[g]);
        store(val.v[3] + g * W, b[g]);
    }
}

// The ladder; values v[0..7] = stage decay a, stage gain P, resonance K,
// previous input, stages 1 to 4; mask 0 selects the high-pass output.
template <int W, int G>
PIANOLA_INLINE void ladderKernel(float* block, int n, LaneValues& val) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    constexpr int L = W * G;
    F a[G], p[G], k[G], s0[G], s1[G], s2[G], s3[G], s4[G];
    I high[G];
    for (int g = 0; g < G; ++g) {
        a[g] = load<F>(val.v[0] + g * W);
        p[g] = load<F>(val.v[1] + g * W);
        k[g] = load<F>(val.v[2] + g * W);
        s0[g] = load<F>(val.v[3] + g * W);
        s1[g] = load<F>(val.v[4] + g * W);
        s2[g] = load<F>(val.v[5] + g * W);
        s3[g] = load<F>(val.v[6] + g * W);
        s4[g] = load<F>(val.v[7] + g * W);
        high[g] = load<I>(val.mask[0] + g * W);
    }
    const F limit = F{} + kLadderLimit;
    for (int i = 0; i < n; ++i) {
        float* row = block + i * L;
        for (int g = 0; g < G; ++g) {
            const F x0 = load<F>(row + g * W);
            for (int pass = 0; pass < 2; ++pass) {
                const F x = x0 + kEps - k[g] * s4[g];
                const F t1 = s1[g] * a[g] + (x + s0[g]) * p[g];
                const F t2 = s2[g] * a[g] + (s1[g] + t1) * p[g];
                const F t3 = s3[g] * a[g] + (s2[g] + t2) * p[g];
                F t4 = s4[g] * a[g] + (s3[g] + t3) * p[g];
                // t4 > L ? L : t4 < -L ? -L : t4, a NaN passing through.
                t4 = lanesSelect(t4 < -limit, -limit, t4);
                t4 = lanesSelect(t4 > limit, limit, t4);
                t4 = t4 - t4 * t4 * t4 * kLadderSixth - kEps;
                s1[g] = t1;
                s2[g] = t2;
                s3[g] = t3;
                s4[g] = t4;
                s0[g] = x0;
            }
            store(row + g * W, lanesSelect(high[g], x0 - s4[g], s4[g]));
        }
    }
    for (int g = 0; g < G; ++g) {
        store(val.v[3] + g * W, s0[g]);
        store(val.v[4] + g * W, s1[g]);
        store(val.v[5] + g * W, s2[g]);
        store(val.v[6] + g * W, s3[g]);
        store(val.v[7] + g * W, s4[g]);
    }
}

// The DC blocker; values v[0..1] = previous input and output.
template <int W, int G>
PIANOLA_INLINE void dcKernel(float* block, int n, LaneValues& val) {
    using F = typename Lanes<W>::F;
    constexpr int L = W * G;
    const float r = gRate.dcCoefficient;
    F x1[G], y1[G];
    for (int g = 0; g < G; ++g) {
        x1[g] = load<F>(val.v[0] + g * W);
        y1[g] = load<F>(val.v[1] + g * W);
    }
    for (int i = 0; i < n; ++i) {
        float* row = block + i * L;
        for (int g = 0; g < G; ++g) {
            const F x = load<F>(row + g * W);
            F y = (r * y1[g] - x1[g]) + x;
            y = (y + kEps) - kEps;
            x1[g] = x;
            y1[g] = y;
            store(row + g * W, y);
        }
    }
    for (int g = 0; g < G; ++g) {
        store(val.v[0] + g * W, x1[g]);
        store(val.v[1] + g * W, y1[g]);
    }
}

enum class Kernel { SvfLow, Svf, Ladder, Dc };

// One pass at width W: the kernel with the group count the lanes need.
template <int W>
PIANOLA_INLINE void runKernel(Kernel kind, int groups, float* block, int n, LaneValues& val) {
#define PIANOLA_GROUPS(call) \
    switch (groups) {        \
    case 1: call(1); break;  \
    case 2: call(2); break;  \
    case 3: call(3); break;  \
    default: call(4); break; \
    }
    switch (kind) {
    case Kernel::SvfLow:
#define PIANOLA_CALL(g) svfKernel<W, g, true>(block, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    case Kernel::Svf:
#define PIANOLA_CALL(g) svfKernel<W, g, false>(block, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    case Kernel::Ladder:
#define PIANOLA_CALL(g) ladderKernel<W, g>(block, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    case Kernel::Dc:
#define PIANOLA_CALL(g) dcKernel<W, g>(block, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    }
#undef PIANOLA_GROUPS
}

void runKernel4(Kernel kind, int groups, float* block, int n, LaneValues& val) {
    runKernel<4>(kind, groups, block, n, val);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) void runKernel8(Kernel kind, int groups, float* block, int n, LaneValues& val) {
    runKernel<8>(kind, groups, block, n, val);
}
#else
void runKernel8(Kernel kind, int groups, float* block, int n, LaneValues& val) {
    runKernel<8>(kind, groups, block, n, val);
}
#endif

// Zeros read by the padding lanes.
alignas(32) const float kZeroFrame[kMaxFrameSize] = {};

// Samples of four lanes into the rows (gather) or back (scatter), four
// samples at a time with a 4 x 4 transpose; the rest one by one.
void gatherFour(const float* const* src, float* rows, int stride, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        __m128 a = _mm_loadu_ps(src[0] + i), b = _mm_loadu_ps(src[1] + i);
        __m128 c = _mm_loadu_ps(src[2] + i), d = _mm_loadu_ps(src[3] + i);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(rows + i * stride, a);
        _mm_storeu_ps(rows + (i + 1) * stride, b);
        _mm_storeu_ps(rows + (i + 2) * stride, c);
        _mm_storeu_ps(rows + (i + 3) * stride, d);
    }
#endif
    for (; i < n; ++i) {
        for (int k = 0; k < 4; ++k) rows[i * stride + k] = src[k][i];
    }
}

void scatterFour(const float* rows, float* const* dst, int stride, int n) {
    int i = 0;
#if defined(__SSE2__)
    for (; i + 4 <= n; i += 4) {
        __m128 a = _mm_loadu_ps(rows + i * stride), b = _mm_loadu_ps(rows + (i + 1) * stride);
        __m128 c = _mm_loadu_ps(rows + (i + 2) * stride), d = _mm_loadu_ps(rows + (i + 3) * stride);
        _MM_TRANSPOSE4_PS(a, b, c, d);
        _mm_storeu_ps(dst[0] + i, a);
        _mm_storeu_ps(dst[1] + i, b);
        _mm_storeu_ps(dst[2] + i, c);
        _mm_storeu_ps(dst[3] + i, d);
    }
#endif
    for (; i < n; ++i) {
        for (int k = 0; k < 4; ++k) dst[k][i] = rows[i * stride + k];
    }
}

// Gathers the lanes' samples into the block's rows (padding lanes get 0),
// runs the pass and scatters the rows back.
void runPass(Kernel kind, int width, float* const* samples, int lanes, int n, LaneValues& val, LaneBlock& block) {
    const int groups = (lanes + width - 1) / width;
    const int stride = groups * width;
    const float* in[kLaneBlock];
    float* out[kLaneBlock];
    for (int k = 0; k < stride; ++k) {
        in[k] = k < lanes ? samples[k] : kZeroFrame;
        out[k] = k < lanes ? samples[k] : block.padding;
    }
    for (int k = 0; k < stride; k += 4) gatherFour(in + k, block.row + k, stride, n);
    if (width == kLanesAvx2) {
        runKernel8(kind, groups, block.row, n, val);
    } else {
        runKernel4(kind, groups, block.row, n, val);
    }
    for (int k = 0; k < stride; k += 4) scatterFour(block.row + k, out + k, stride, n);
}

bool isLadder(const VoiceFilter& f) { return (f.mode & 7) >= FilterLadderLow; }

// The state-variable jobs, pass by pass; low-pass-only passes skip the
// output selection.
void svfJobs(const FilterLaneJob* const* jobs, int count, int n, int width, LaneBlock& block) {
    const int perPass = kMaxGroups * width;
    for (int first = 0; first < count; first += perPass) {
        const int lanes = count - first < perPass ? count - first : perPass;
        LaneValues val{};
        float* samples[kLaneBlock];
        bool lowOnly = true;
        for (int k = 0; k < lanes; ++k) {
            const FilterLaneJob& j = *jobs[first + k];
            const VoiceFilter& f = *j.filter;
            const int response = f.mode & 7;
            samples[k] = j.samples;
            val.v[0][k] = f.cutoff;
            val.v[1][k] = f.damping;
            val.v[2][k] = f.low;
            val.v[3][k] = f.band;
            val.mask[response - FilterLow][k] = -1;
            lowOnly = lowOnly && response == FilterLow;
        }
        runPass(lowOnly ? Kernel::SvfLow : Kernel::Svf, width, samples, lanes, n, val, block);
        for (int k = 0; k < lanes; ++k) {
            VoiceFilter& f = *jobs[first + k]->filter;
            f.low = val.v[2][k];
            f.band = val.v[3][k];
        }
    }
}

void ladderJobs(const FilterLaneJob* const* jobs, int count, int n, int width, LaneBlock& block) {
    const int perPass = kMaxGroups * width;
    for (int first = 0; first < count; first += perPass) {
        const int lanes = count - first < perPass ? count - first : perPass;
        LaneValues val{};
        float* samples[kLaneBlock];
        for (int k = 0; k < lanes; ++k) {
            const FilterLaneJob& j = *jobs[first + k];
            const VoiceFilter& f = *j.filter;
            samples[k] = j.samples;
            val.v[0][k] = f.stageDecay;
            val.v[1][k] = f.stageGain;
            val.v[2][k] = f.ladderResonance;
            val.v[3][k] = f.ladderInput;
            val.v[4][k] = f.stage1;
            val.v[5][k] = f.stage2;
            val.v[6][k] = f.stage3;
            val.v[7][k] = f.stage4;
            val.mask[0][k] = (f.mode & 7) == FilterLadderHigh ? -1 : 0;
        }
        runPass(Kernel::Ladder, width, samples, lanes, n, val, block);
        for (int k = 0; k < lanes; ++k) {
            VoiceFilter& f = *jobs[first + k]->filter;
            f.ladderInput = val.v[3][k];
            f.stage1 = val.v[4][k];
            f.stage2 = val.v[5][k];
            f.stage3 = val.v[6][k];
            f.stage4 = val.v[7][k];
        }
    }
}

}  // namespace

void filterRenderLanes(const FilterLaneJob* jobs, int count, int n, int width) {
    // Sorted by structure: state-variable low-pass first (the common case,
    // so most passes need no output selection), then the other responses,
    // then the ladders. Bypass changes nothing in place.
    const FilterLaneJob* order[2 * 64];
    const FilterLaneJob* ladders[2 * 64];
    int svf = 0, ladder = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (int j = 0; j < count && svf < 2 * 64; ++j) {
            const int response = jobs[j].filter->mode & 7;
            if (response == FilterBypass || isLadder(*jobs[j].filter)) continue;
            if ((response == FilterLow) == (pass == 0)) order[svf++] = &jobs[j];
        }
    }
    for (int j = 0; j < count && ladder < 2 * 64; ++j) {
        if (isLadder(*jobs[j].filter)) ladders[ladder++] = &jobs[j];
    }
    LaneBlock block;
    svfJobs(order, svf, n, width, block);
    ladderJobs(ladders, ladder, n, width, block);
}

void dcRenderLanes(const DcLaneJob* jobs, int count, int n, int width) {
    LaneBlock block;
    const int perPass = kMaxGroups * width;
    for (int first = 0; first < count; first += perPass) {
        const int lanes = count - first < perPass ? count - first : perPass;
        LaneValues val{};
        float* samples[kLaneBlock];
        for (int k = 0; k < lanes; ++k) {
            const DcLaneJob& j = jobs[first + k];
            samples[k] = j.samples;
            val.v[0][k] = j.dc->inLeft;
            val.v[1][k] = j.dc->outLeft;
        }
        runPass(Kernel::Dc, width, samples, lanes, n, val, block);
        for (int k = 0; k < lanes; ++k) {
            jobs[first + k].dc->inLeft = val.v[0][k];
            jobs[first + k].dc->outLeft = val.v[1][k];
        }
    }
}
