#include "engine/lanes/filter_lanes.h"

#include <cstring>

#include "engine/lanes/lanes.h"
#include "engine/math/dsp.h"
#include "engine/math/rate.h"

namespace {

constexpr float kEps = kDenormalBias;

// At most eight groups of lanes in one pass (all 64 voices at AVX2 width);
// a kernel interleaves the latency chains of all the groups it runs.
constexpr int kMaxGroups = 8;
constexpr int kPassLanes = kMaxGroups * kLanesAvx2;

// A pass's samples, lane by lane: row i holds sample i of every lane.
struct alignas(32) LaneBlock {
    float row[kMaxFrameSize * kPassLanes];
    float padding[kMaxFrameSize];  // where the padding lanes' results go
};

// Per-lane values of a pass, loaded into vectors at its start.
struct alignas(32) LaneValues {
    float v[9][kPassLanes];
    int32_t mask[5][kPassLanes];
    int32_t active[kPassLanes];  // the lanes a masked kernel writes
};

// A kernel statement over all G groups, unrolled: each statement runs for
// every group before the next one, so that G independent latency chains are
// in flight at once.
#define PIANOLA_EACH_GROUP _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g)

// Zeros the values of a pass's first `lanes` lanes, the ones its kernels read.
void clearValues(LaneValues& val, int lanes) {
    const size_t bytes = sizeof(float) * static_cast<size_t>(lanes);
    for (auto& v : val.v) std::memset(v, 0, bytes);
    for (auto& m : val.mask) std::memset(m, 0, bytes);
    std::memset(val.active, 0, bytes);
}

// ---- Kernels: G groups of W lanes, row by row, in the scalar loops' order
// of operations (filter.cpp). A kernel's groups start at block; stride is
// the floats from one row to the next. With Masked, only the lanes whose
// active mask is set take the result; the others keep their input. ----

// The state-variable filter; values v[0..3] = cutoff, damping, low, band;
// masks 0..4 select the low, band, high, notch and all-pass outputs. With
// LowOnly every lane is a low-pass and the masks are not read. Its state
// lives in the calling kernel's locals (arrays of G), so that it stays in
// registers: begin loads it, row advances it by one row, end keeps it.
#define PIANOLA_SVF_STATE(F, I, G) \
    F fc[G], d[G], l[G], b[G];     \
    I mask[5][G], active[G]
#define PIANOLA_SVF_ARGS fc, d, l, b, mask, active

template <int W, int G, class F, class I>
PIANOLA_INLINE void svfBegin(const LaneValues& val, F (&fc)[G], F (&d)[G], F (&l)[G], F (&b)[G], I (&mask)[5][G],
                             I (&active)[G]) {
    for (int g = 0; g < G; ++g) {
        fc[g] = lanesLoad<F>(val.v[0] + g * W);
        d[g] = lanesLoad<F>(val.v[1] + g * W);
        l[g] = lanesLoad<F>(val.v[2] + g * W);
        b[g] = lanesLoad<F>(val.v[3] + g * W);
        for (int m = 0; m < 5; ++m) mask[m][g] = lanesLoad<I>(val.mask[m] + g * W);
        active[g] = lanesLoad<I>(val.active + g * W);
    }
}

template <int W, int G, bool LowOnly, bool Masked, class F, class I>
PIANOLA_INLINE void svfRow(float* row, const F (&fc)[G], const F (&d)[G], F (&l)[G], F (&b)[G], const I (&mask)[5][G],
                           const I (&active)[G]) {
    F in[G], x[G], h[G];
    PIANOLA_EACH_GROUP {
        in[g] = lanesLoad<F>(row + g * W);
        x[g] = in[g] + kEps;
    }
    PIANOLA_EACH_GROUP l[g] = l[g] + fc[g] * b[g] - kEps;
    PIANOLA_EACH_GROUP h[g] = x[g] - d[g] * b[g] - l[g];
    PIANOLA_EACH_GROUP b[g] = b[g] + fc[g] * h[g];
    PIANOLA_EACH_GROUP l[g] = l[g] + fc[g] * b[g];
    PIANOLA_EACH_GROUP h[g] = x[g] - d[g] * b[g] - l[g];
    PIANOLA_EACH_GROUP b[g] = b[g] + fc[g] * h[g];
    PIANOLA_EACH_GROUP {
        F out;
        if constexpr (LowOnly) {
            out = l[g];
        } else {
            const F notch = h[g] + l[g];
            const F all = h[g] + b[g] + l[g];
            out = reinterpret_cast<F>(
                (mask[0][g] & reinterpret_cast<I>(l[g])) | (mask[1][g] & reinterpret_cast<I>(b[g])) |
                (mask[2][g] & reinterpret_cast<I>(h[g])) | (mask[3][g] & reinterpret_cast<I>(notch)) |
                (mask[4][g] & reinterpret_cast<I>(all)));
        }
        if constexpr (Masked) out = lanesSelect(active[g], out, in[g]);
        lanesStore(row + g * W, out);
    }
}

template <int W, int G, class F>
PIANOLA_INLINE void svfEnd(LaneValues& val, const F (&l)[G], const F (&b)[G]) {
    for (int g = 0; g < G; ++g) {
        lanesStore(val.v[2] + g * W, l[g]);
        lanesStore(val.v[3] + g * W, b[g]);
    }
}

// The ladder; values v[0..8] = stage decay a, stage gain P, resonance K,
// previous input, stages 1 to 4, the last stage's hold (ladderHoldOf); mask
// 0 selects the high-pass output.
#define PIANOLA_LADDER_STATE(F, I, G)                               \
    F a[G], p[G], k[G], s0[G], s1[G], s2[G], s3[G], s4[G], hold[G]; \
    I high[G], active[G]
#define PIANOLA_LADDER_ARGS a, p, k, s0, s1, s2, s3, s4, hold, high, active

template <int W, int G, class F, class I>
PIANOLA_INLINE void ladderBegin(const LaneValues& val, F (&a)[G], F (&p)[G], F (&k)[G], F (&s0)[G], F (&s1)[G],
                                F (&s2)[G], F (&s3)[G], F (&s4)[G], F (&hold)[G], I (&high)[G], I (&active)[G]) {
    for (int g = 0; g < G; ++g) {
        a[g] = lanesLoad<F>(val.v[0] + g * W);
        p[g] = lanesLoad<F>(val.v[1] + g * W);
        k[g] = lanesLoad<F>(val.v[2] + g * W);
        s0[g] = lanesLoad<F>(val.v[3] + g * W);
        s1[g] = lanesLoad<F>(val.v[4] + g * W);
        s2[g] = lanesLoad<F>(val.v[5] + g * W);
        s3[g] = lanesLoad<F>(val.v[6] + g * W);
        s4[g] = lanesLoad<F>(val.v[7] + g * W);
        hold[g] = lanesLoad<F>(val.v[8] + g * W);
        high[g] = lanesLoad<I>(val.mask[0] + g * W);
        active[g] = lanesLoad<I>(val.active + g * W);
    }
}

template <int W, int G, bool Masked, class F, class I>
PIANOLA_INLINE void ladderRow(float* row, const F (&a)[G], const F (&p)[G], const F (&k)[G], F (&s0)[G], F (&s1)[G],
                              F (&s2)[G], F (&s3)[G], F (&s4)[G], F (&hold)[G], const I (&high)[G],
                              const I (&active)[G]) {
    const F peak = F{} + kLadderPeak;
    const I signBit = I{} + static_cast<int32_t>(0x80000000u);
    // t replaces the stages one by one: each stage reads the one before it,
    // old and new.
    F x0[G], x[G], t[G];
    PIANOLA_EACH_GROUP x0[g] = lanesLoad<F>(row + g * W);
    for (int pass = 0; pass < 2; ++pass) {
        PIANOLA_EACH_GROUP x[g] = x0[g] + kEps - k[g] * s4[g];
        PIANOLA_EACH_GROUP t[g] = s1[g] * a[g] + (x[g] + s0[g]) * p[g];
        PIANOLA_EACH_GROUP {
            const F t2 = s2[g] * a[g] + (s1[g] + t[g]) * p[g];
            s1[g] = t[g];
            t[g] = t2;
        }
        PIANOLA_EACH_GROUP {
            const F t3 = s3[g] * a[g] + (s2[g] + t[g]) * p[g];
            s2[g] = t[g];
            t[g] = t3;
        }
        PIANOLA_EACH_GROUP {
            F t4 = s4[g] * a[g] + (s3[g] + t[g]) * p[g];
            s3[g] = t[g];
            // t4 > H ? L : t4 < -H ? -L : t4 with the hold H, which becomes
            // L once it acts; a NaN passes through.
            const I sign = reinterpret_cast<I>(t4) & signBit;
            const I away = reinterpret_cast<F>(reinterpret_cast<I>(t4) ^ sign) > hold[g];
            t4 = lanesSelect(away, reinterpret_cast<F>(reinterpret_cast<I>(peak) | sign), t4);
            hold[g] = lanesSelect(away, peak, hold[g]);
            s4[g] = t4 - t4 * t4 * t4 * kLadderSixth - kEps;
            s0[g] = x0[g];
        }
    }
    PIANOLA_EACH_GROUP {
        F out = lanesSelect(high[g], x0[g] - s4[g], s4[g]);
        if constexpr (Masked) out = lanesSelect(active[g], out, x0[g]);
        lanesStore(row + g * W, out);
    }
}

template <int W, int G, class F>
PIANOLA_INLINE void ladderEnd(LaneValues& val, const F (&s0)[G], const F (&s1)[G], const F (&s2)[G], const F (&s3)[G],
                              const F (&s4)[G], const F (&hold)[G]) {
    for (int g = 0; g < G; ++g) {
        lanesStore(val.v[3] + g * W, s0[g]);
        lanesStore(val.v[4] + g * W, s1[g]);
        lanesStore(val.v[5] + g * W, s2[g]);
        lanesStore(val.v[6] + g * W, s3[g]);
        lanesStore(val.v[7] + g * W, s4[g]);
        lanesStore(val.v[8] + g * W, hold[g]);
    }
}

template <int W, int G, bool LowOnly, bool Masked>
PIANOLA_INLINE void svfKernel(float* block, int stride, int n, LaneValues& val) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    PIANOLA_SVF_STATE(F, I, G);
    svfBegin<W, G>(val, PIANOLA_SVF_ARGS);
    for (int i = 0; i < n; ++i) svfRow<W, G, LowOnly, Masked>(block + i * stride, PIANOLA_SVF_ARGS);
    svfEnd<W, G>(val, l, b);
}

template <int W, int G, bool Masked>
PIANOLA_INLINE void ladderKernel(float* block, int stride, int n, LaneValues& val) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    PIANOLA_LADDER_STATE(F, I, G);
    ladderBegin<W, G>(val, PIANOLA_LADDER_ARGS);
    for (int i = 0; i < n; ++i) ladderRow<W, G, Masked>(block + i * stride, PIANOLA_LADDER_ARGS);
    ladderEnd<W, G>(val, s0, s1, s2, s3, s4, hold);
}

// A state-variable run and a ladder run over the same rows, the first
// one's row before the second's: what running one after the other gives,
// as each reads and writes only the row it is at, but with the two latency
// chains in flight together. Both take masks.
template <int W, int Gs, int Gl, bool LowOnly>
PIANOLA_INLINE void svfLadderKernel(float* svfBlock, LaneValues& svfVal, float* ladderBlock, LaneValues& ladderVal,
                                    int stride, int n) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    PIANOLA_SVF_STATE(F, I, Gs);
    F a[Gl], p[Gl], k[Gl], s0[Gl], s1[Gl], s2[Gl], s3[Gl], s4[Gl], hold[Gl];
    I high[Gl], ladderActive[Gl];
    svfBegin<W, Gs>(svfVal, PIANOLA_SVF_ARGS);
    ladderBegin<W, Gl>(ladderVal, a, p, k, s0, s1, s2, s3, s4, hold, high, ladderActive);
    for (int i = 0; i < n; ++i) {
        svfRow<W, Gs, LowOnly, true>(svfBlock + i * stride, PIANOLA_SVF_ARGS);
        ladderRow<W, Gl, true>(ladderBlock + i * stride, a, p, k, s0, s1, s2, s3, s4, hold, high, ladderActive);
    }
    svfEnd<W, Gs>(svfVal, l, b);
    ladderEnd<W, Gl>(ladderVal, s0, s1, s2, s3, s4, hold);
}

// The same with a second state-variable run after the ladder, of one group
// each for the ladder and the second run: a lone ladder voice between the
// filters of the voices beside it.
template <int W, int Gs, bool LowOnly, bool LowOnlyAfter>
PIANOLA_INLINE void svfLadderSvfKernel(float* svfBlock, LaneValues& svfVal, float* ladderBlock, LaneValues& ladderVal,
                                       float* afterBlock, LaneValues& afterVal, int stride, int n) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    PIANOLA_SVF_STATE(F, I, Gs);
    F a[1], p[1], k[1], s0[1], s1[1], s2[1], s3[1], s4[1], hold[1];
    I high[1], ladderActive[1];
    F fc2[1], d2[1], l2[1], b2[1];
    I mask2[5][1], active2[1];
    svfBegin<W, Gs>(svfVal, PIANOLA_SVF_ARGS);
    ladderBegin<W, 1>(ladderVal, a, p, k, s0, s1, s2, s3, s4, hold, high, ladderActive);
    svfBegin<W, 1>(afterVal, fc2, d2, l2, b2, mask2, active2);
    for (int i = 0; i < n; ++i) {
        svfRow<W, Gs, LowOnly, true>(svfBlock + i * stride, PIANOLA_SVF_ARGS);
        ladderRow<W, 1, true>(ladderBlock + i * stride, a, p, k, s0, s1, s2, s3, s4, hold, high, ladderActive);
        svfRow<W, 1, LowOnlyAfter, true>(afterBlock + i * stride, fc2, d2, l2, b2, mask2, active2);
    }
    svfEnd<W, Gs>(svfVal, l, b);
    ladderEnd<W, 1>(ladderVal, s0, s1, s2, s3, s4, hold);
    svfEnd<W, 1>(afterVal, l2, b2);
}

// The DC blocker, then the volume ramp; values v[0..3] = previous input and
// output, volume, volume step. Mask 0 collects, per lane, whether a DC
// output had all exponent bits set (an infinity or a NaN).
template <int W, int G>
PIANOLA_INLINE void dcKernel(float* block, int stride, int n, LaneValues& val) {
    using F = typename Lanes<W>::F;
    using I = typename Lanes<W>::I;
    const float r = gRate.dcCoefficient;
    const I exponent = I{} + 0x7F800000;
    F x1[G], y1[G], volume[G], step[G];
    I special[G];
    for (int g = 0; g < G; ++g) {
        x1[g] = lanesLoad<F>(val.v[0] + g * W);
        y1[g] = lanesLoad<F>(val.v[1] + g * W);
        volume[g] = lanesLoad<F>(val.v[2] + g * W);
        step[g] = lanesLoad<F>(val.v[3] + g * W);
        special[g] = I{};
    }
    for (int i = 0; i < n; ++i) {
        float* row = block + i * stride;
        PIANOLA_EACH_GROUP {
            const F x = lanesLoad<F>(row + g * W);
            F y = (r * y1[g] - x1[g]) + x;
            y = (y + kEps) - kEps;
            x1[g] = x;
            y1[g] = y;
            special[g] |= (reinterpret_cast<I>(y) & exponent) == exponent;
            lanesStore(row + g * W, y * volume[g]);
            volume[g] = volume[g] + step[g];
        }
    }
    for (int g = 0; g < G; ++g) {
        lanesStore(val.v[0] + g * W, x1[g]);
        lanesStore(val.v[1] + g * W, y1[g]);
        lanesStore(val.v[2] + g * W, volume[g]);
        lanesStore(val.mask[0] + g * W, special[g]);
    }
}

#undef PIANOLA_EACH_GROUP

enum class Kernel { SvfLow, Svf, Ladder, Dc };

// One run of groups at width W: the kernel with the group count it needs.
template <int W, bool Masked>
PIANOLA_INLINE void runKernelMasked(Kernel kind, int groups, float* block, int stride, int n, LaneValues& val) {
#define PIANOLA_GROUPS(call) \
    switch (groups) {        \
    case 1: call(1); break;  \
    case 2: call(2); break;  \
    case 3: call(3); break;  \
    case 4: call(4); break;  \
    case 5: call(5); break;  \
    case 6: call(6); break;  \
    case 7: call(7); break;  \
    default: call(8); break; \
    }
    switch (kind) {
    case Kernel::SvfLow:
#define PIANOLA_CALL(g) svfKernel<W, g, true, Masked>(block, stride, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    case Kernel::Svf:
#define PIANOLA_CALL(g) svfKernel<W, g, false, Masked>(block, stride, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    case Kernel::Ladder:
#define PIANOLA_CALL(g) ladderKernel<W, g, Masked>(block, stride, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    case Kernel::Dc:
#define PIANOLA_CALL(g) dcKernel<W, g>(block, stride, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
        break;
    }
#undef PIANOLA_GROUPS
}

template <int W>
PIANOLA_INLINE void runKernel(Kernel kind, bool masked, int groups, float* block, int stride, int n, LaneValues& val) {
    if (masked) {
        runKernelMasked<W, true>(kind, groups, block, stride, n, val);
    } else {
        runKernelMasked<W, false>(kind, groups, block, stride, n, val);
    }
}

void runKernel4(Kernel kind, bool masked, int groups, float* block, int stride, int n, LaneValues& val) {
    runKernel<4>(kind, masked, groups, block, stride, n, val);
}

PIANOLA_AVX2_BEGIN
void runKernel8(Kernel kind, bool masked, int groups, float* block, int stride, int n, LaneValues& val) {
    runKernel<8>(kind, masked, groups, block, stride, n, val);
}
PIANOLA_AVX2_END

// A state-variable run and then a ladder run, row by row together.
template <int W>
PIANOLA_INLINE void runPair(bool lowOnly, int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal,
                            float* ladderBlock, LaneValues& ladderVal, int stride, int n) {
#define PIANOLA_LADDERS(gs, low)                                                                         \
    switch (ladderGroups) {                                                                              \
    case 1: svfLadderKernel<W, gs, 1, low>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break;  \
    case 2: svfLadderKernel<W, gs, 2, low>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break;  \
    case 3: svfLadderKernel<W, gs, 3, low>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break;  \
    default: svfLadderKernel<W, gs, 4, low>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break; \
    }
#define PIANOLA_SVFS(low)                   \
    switch (svfGroups) {                    \
    case 1: PIANOLA_LADDERS(1, low) break;  \
    case 2: PIANOLA_LADDERS(2, low) break;  \
    case 3: PIANOLA_LADDERS(3, low) break;  \
    default: PIANOLA_LADDERS(4, low) break; \
    }
    if (lowOnly) {
        PIANOLA_SVFS(true)
    } else {
        PIANOLA_SVFS(false)
    }
#undef PIANOLA_SVFS
#undef PIANOLA_LADDERS
}

void runPair4(bool lowOnly, int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
              LaneValues& ladderVal, int stride, int n) {
    runPair<4>(lowOnly, svfGroups, ladderGroups, svfBlock, svfVal, ladderBlock, ladderVal, stride, n);
}

PIANOLA_AVX2_BEGIN
void runPair8(bool lowOnly, int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
              LaneValues& ladderVal, int stride, int n) {
    runPair<8>(lowOnly, svfGroups, ladderGroups, svfBlock, svfVal, ladderBlock, ladderVal, stride, n);
}
PIANOLA_AVX2_END

// A state-variable run, a one-group ladder run and a one-group
// state-variable run, row by row together.
template <int W>
PIANOLA_INLINE void runTriple(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal,
                              float* ladderBlock, LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal,
                              int stride, int n) {
#define PIANOLA_CALL(gs, low, after) \
    svfLadderSvfKernel<W, gs, low, after>(svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal, stride, n)
#define PIANOLA_SVFS(low, after)                 \
    switch (svfGroups) {                         \
    case 1: PIANOLA_CALL(1, low, after); break;  \
    case 2: PIANOLA_CALL(2, low, after); break;  \
    case 3: PIANOLA_CALL(3, low, after); break;  \
    default: PIANOLA_CALL(4, low, after); break; \
    }
    if (lowOnly) {
        if (lowOnlyAfter) {
            PIANOLA_SVFS(true, true)
        } else {
            PIANOLA_SVFS(true, false)
        }
    } else {
        if (lowOnlyAfter) {
            PIANOLA_SVFS(false, true)
        } else {
            PIANOLA_SVFS(false, false)
        }
    }
#undef PIANOLA_SVFS
#undef PIANOLA_CALL
}

void runTriple4(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n) {
    runTriple<4>(lowOnly, lowOnlyAfter, svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                 stride, n);
}

PIANOLA_AVX2_BEGIN
void runTriple8(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n) {
    runTriple<8>(lowOnly, lowOnlyAfter, svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                 stride, n);
}
PIANOLA_AVX2_END

// Zeros read by the padding lanes.
alignas(32) const float kZeroFrame[kMaxFrameSize] = {};

// Samples of W lanes into the rows (gather) or back (scatter), W samples at
// a time with a W x W transpose (eight loads and eight stores move eight
// samples of eight lanes); the rest one by one.
template <int W>
PIANOLA_INLINE void gatherLanes(const float* const* src, float* rows, int stride, int n) {
    using F = typename Lanes<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) {
        F r[W];
        for (int k = 0; k < W; ++k) r[k] = lanesLoad<F>(src[k] + i);
        lanesTranspose(r);
        for (int k = 0; k < W; ++k) lanesStore(rows + (i + k) * stride, r[k]);
    }
    for (; i < n; ++i) {
        for (int k = 0; k < W; ++k) rows[i * stride + k] = src[k][i];
    }
}

template <int W>
PIANOLA_INLINE void scatterLanes(const float* rows, float* const* dst, int stride, int n) {
    using F = typename Lanes<W>::F;
    int i = 0;
    for (; i + W <= n; i += W) {
        F r[W];
        for (int k = 0; k < W; ++k) r[k] = lanesLoad<F>(rows + (i + k) * stride);
        lanesTranspose(r);
        for (int k = 0; k < W; ++k) lanesStore(dst[k] + i, r[k]);
    }
    for (; i < n; ++i) {
        for (int k = 0; k < W; ++k) dst[k][i] = rows[i * stride + k];
    }
}

void gatherFour(const float* const* src, float* rows, int stride, int n) { gatherLanes<4>(src, rows, stride, n); }
void scatterFour(const float* rows, float* const* dst, int stride, int n) { scatterLanes<4>(rows, dst, stride, n); }

PIANOLA_AVX2_BEGIN
void gatherEight(const float* const* src, float* rows, int stride, int n) { gatherLanes<8>(src, rows, stride, n); }
void scatterEight(const float* rows, float* const* dst, int stride, int n) { scatterLanes<8>(rows, dst, stride, n); }
PIANOLA_AVX2_END

// The block's rows from the lanes' frames, and back.
void gatherRows(const float* const* src, float* rows, int stride, int width, int n) {
    if (width == kLanesAvx2) {
        for (int k = 0; k < stride; k += 8) gatherEight(src + k, rows + k, stride, n);
        return;
    }
    for (int k = 0; k < stride; k += 4) gatherFour(src + k, rows + k, stride, n);
}

void scatterRows(const float* rows, float* const* dst, int stride, int width, int n) {
    if (width == kLanesAvx2) {
        for (int k = 0; k < stride; k += 8) scatterEight(rows + k, dst + k, stride, n);
        return;
    }
    for (int k = 0; k < stride; k += 4) scatterFour(rows + k, dst + k, stride, n);
}

// What a chain step does to a lane, by the filter's response: the jobs are
// sorted by these, so lanes of one structure sit side by side.
enum StepKind { StepNone, StepSvfLow, StepSvf, StepLadder, StepKindCount };

StepKind stepKind(const VoiceFilter* f) {
    if (f == nullptr) return StepNone;
    const int response = f->mode & 7;
    if (response == FilterBypass) return StepNone;
    if (response == FilterLow) return StepSvfLow;
    return response >= FilterLadderLow ? StepLadder : StepSvf;
}

// One pass: up to kMaxGroups groups of lanes, lane k running chain jobs[k]
// (k < lanes; the rest are padding), in the block's rows.
struct Pass {
    ChainLaneJob* const* jobs;
    int lanes, groups, width, n;
    LaneBlock* block;
};

void runStep(const Pass& p, Kernel kind, bool masked, int first, int groups, LaneValues& val) {
    float* rows = p.block->row + first * p.width;
    const int stride = p.groups * p.width;
    if (p.width == kLanesAvx2) {
        runKernel8(kind, masked, groups, rows, stride, p.n, val);
    } else {
        runKernel4(kind, masked, groups, rows, stride, p.n, val);
    }
}

// One kernel's run over neighbouring groups of a pass, with its values.
struct Run {
    Kernel kind;
    bool masked;
    int step, first, groups;
    LaneValues val;
};

// The most runs a pass holds: each step's state-variable and ladder lanes
// in runs of neighbouring groups, at most one run per two of its groups.
constexpr int kMaxRuns = kChainFilters * 2 * (kMaxGroups + 1) / 2;

// Filter `step` of every lane whose filter there is of the structure
// (state-variable or ladder), as runs of neighbouring groups that hold
// such a lane; lanes of other structures in those groups pass unchanged.
void planFilterStep(const Pass& p, int step, bool ladder, Run* runs, int& runCount) {
    const auto mine = [&](int k) {
        if (k >= p.lanes) return false;
        const StepKind kind = stepKind(p.jobs[k]->filters[step]);
        return ladder ? kind == StepLadder : kind == StepSvfLow || kind == StepSvf;
    };
    const int w = p.width;
    for (int g = 0; g < p.groups;) {
        bool any = false;
        for (int k = g * w; k < (g + 1) * w; ++k) any = any || mine(k);
        if (!any) {
            ++g;
            continue;
        }
        const int first = g;
        for (; g < p.groups; ++g) {
            bool groupHas = false;
            for (int k = g * w; k < (g + 1) * w; ++k) groupHas = groupHas || mine(k);
            if (!groupHas) break;
        }
        Run& run = runs[runCount++];
        LaneValues& val = run.val;
        clearValues(val, (g - first) * w);
        bool masked = false, lowOnly = true;
        for (int k = first * w; k < g * w; ++k) {
            const int j = k - first * w;
            if (!mine(k)) {
                masked = masked || k < p.lanes;  // a padding lane may take any result
                continue;
            }
            const VoiceFilter& f = *p.jobs[k]->filters[step];
            val.active[j] = -1;
            if (ladder) {
                val.v[0][j] = f.stageDecay;
                val.v[1][j] = f.stageGain;
                val.v[2][j] = f.ladderResonance;
                val.v[3][j] = f.ladderInput;
                val.v[4][j] = f.stage1;
                val.v[5][j] = f.stage2;
                val.v[6][j] = f.stage3;
                val.v[7][j] = f.stage4;
                val.v[8][j] = ladderHoldOf(f);
                val.mask[0][j] = (f.mode & 7) == FilterLadderHigh ? -1 : 0;
            } else {
                const int response = f.mode & 7;
                val.v[0][j] = f.cutoff;
                val.v[1][j] = f.damping;
                val.v[2][j] = f.low;
                val.v[3][j] = f.band;
                val.mask[response - FilterLow][j] = -1;
                lowOnly = lowOnly && response == FilterLow;
            }
        }
        run.kind = ladder ? Kernel::Ladder : lowOnly ? Kernel::SvfLow : Kernel::Svf;
        run.masked = masked;
        run.step = step;
        run.first = first;
        run.groups = g - first;
    }
}

// The run's filter states back into the filters.
void keepRun(const Pass& p, const Run& run) {
    const int w = p.width;
    for (int j = 0; j < run.groups * w; ++j) {
        if (run.val.active[j] == 0) continue;
        VoiceFilter& f = *p.jobs[run.first * w + j]->filters[run.step];
        if (run.kind == Kernel::Ladder) {
            f.ladderInput = run.val.v[3][j];
            f.stage1 = run.val.v[4][j];
            f.stage2 = run.val.v[5][j];
            f.stage3 = run.val.v[6][j];
            f.stage4 = run.val.v[7][j];
            f.ladderHeld = run.val.v[8][j] == kLadderPeak;
        } else {
            f.low = run.val.v[2][j];
            f.band = run.val.v[3][j];
        }
    }
}

// Every filter step of the pass in order; a state-variable run followed by
// a ladder run goes row by row together with it.
void filterSteps(const Pass& p) {
    Run runs[kMaxRuns];
    int count = 0;
    for (int step = 0; step < kChainFilters; ++step) {
        planFilterStep(p, step, false, runs, count);
        planFilterStep(p, step, true, runs, count);
    }
    const int stride = p.groups * p.width;
    for (int r = 0; r < count; ++r) {
        Run& run = runs[r];
        const bool svfFirst = run.kind != Kernel::Ladder && run.groups <= 4;
        if (svfFirst && r + 2 < count && runs[r + 1].kind == Kernel::Ladder && runs[r + 1].groups == 1 &&
            runs[r + 2].kind != Kernel::Ladder && runs[r + 2].groups == 1) {
            Run& ladder = runs[r + 1];
            Run& after = runs[r + 2];
            float* rows = p.block->row;
            const int w = p.width;
            const bool low = run.kind == Kernel::SvfLow, lowAfter = after.kind == Kernel::SvfLow;
            if (w == kLanesAvx2) {
                runTriple8(low, lowAfter, run.groups, rows + run.first * w, run.val, rows + ladder.first * w,
                           ladder.val, rows + after.first * w, after.val, stride, p.n);
            } else {
                runTriple4(low, lowAfter, run.groups, rows + run.first * w, run.val, rows + ladder.first * w,
                           ladder.val, rows + after.first * w, after.val, stride, p.n);
            }
            r += 2;
        } else if (r + 1 < count && run.kind != Kernel::Ladder && runs[r + 1].kind == Kernel::Ladder &&
                   run.groups <= 4 && runs[r + 1].groups <= 4) {
            Run& next = runs[r + 1];
            float* svfRows = p.block->row + run.first * p.width;
            float* ladderRows = p.block->row + next.first * p.width;
            const bool lowOnly = run.kind == Kernel::SvfLow;
            if (p.width == kLanesAvx2) {
                runPair8(lowOnly, run.groups, next.groups, svfRows, run.val, ladderRows, next.val, stride, p.n);
            } else {
                runPair4(lowOnly, run.groups, next.groups, svfRows, run.val, ladderRows, next.val, stride, p.n);
            }
            ++r;
        } else {
            runStep(p, run.kind, run.masked, run.first, run.groups, run.val);
        }
    }
    for (int r = 0; r < count; ++r) keepRun(p, runs[r]);
}

// The DC blockers and volume ramps of the whole pass.
void rampStep(const Pass& p) {
    LaneValues val;
    clearValues(val, p.groups * p.width);
    for (int k = 0; k < p.lanes; ++k) {
        const ChainLaneJob& j = *p.jobs[k];
        val.v[0][k] = j.dc->inLeft;
        val.v[1][k] = j.dc->outLeft;
        val.v[2][k] = j.volume;
        val.v[3][k] = j.step;
    }
    runStep(p, Kernel::Dc, false, 0, p.groups, val);
    for (int k = 0; k < p.lanes; ++k) {
        ChainLaneJob& j = *p.jobs[k];
        j.dc->inLeft = val.v[0][k];
        j.dc->outLeft = val.v[1][k];
        j.volume = val.v[2][k];
        j.finite = val.mask[0][k] == 0;
    }
}

// Gathers the lanes' frames into the block's rows (padding lanes get 0),
// runs every step of their chains and scatters the rows back.
void runPass(const Pass& p) {
    const int stride = p.groups * p.width;
    const float* in[kPassLanes];
    float* out[kPassLanes];
    for (int k = 0; k < stride; ++k) {
        in[k] = k < p.lanes ? p.jobs[k]->samples : kZeroFrame;
        out[k] = k < p.lanes ? p.jobs[k]->samples : p.block->padding;
    }
    gatherRows(in, p.block->row, stride, p.width, p.n);
    filterSteps(p);
    if (p.jobs[0]->dc != nullptr) rampStep(p);
    scatterRows(p.block->row, out, stride, p.width, p.n);
}

}  // namespace

void chainRenderLanes(ChainLaneJob* jobs, int count, int n, int width) {
    // Sorted by the structures of the chain's steps (a stable counting
    // sort), so that lanes side by side mostly run the same kernels: most
    // passes then need no masks and no output selection.
    constexpr int kKeys = StepKindCount * StepKindCount * StepKindCount;
    static_assert(kChainFilters == 3, "the key holds three steps");
    int key[kMaxChainJobs];
    int start[kKeys + 1] = {};
    for (int j = 0; j < count; ++j) {
        int k = 0;
        for (const VoiceFilter* f : jobs[j].filters) k = k * StepKindCount + stepKind(f);
        key[j] = k;
        ++start[k + 1];
    }
    for (int k = 0; k < kKeys; ++k) start[k + 1] += start[k];
    ChainLaneJob* order[kMaxChainJobs];
    for (int j = 0; j < count; ++j) order[start[key[j]]++] = &jobs[j];

    LaneBlock block;
    const int perPass = kMaxGroups * width;
    for (int first = 0; first < count; first += perPass) {
        const int lanes = count - first < perPass ? count - first : perPass;
        const Pass p{order + first, lanes, (lanes + width - 1) / width, width, n, &block};
        runPass(p);
    }
}
