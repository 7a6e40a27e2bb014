#pragma once
// The filter lanes' kernels, included by each part of the kernel grid
// (filter_lanes_grid.h): G groups of W lanes, row by row, in the scalar
// loops' order of operations (filter.cpp). Everything here has internal
// linkage, so each part builds the kernels it runs with its own target.
#include "engine/lanes/filter_lanes_grid.h"
#include "engine/math/dsp.h"
#include "engine/math/rate.h"
#include "engine/units/filter.h"

namespace filter_lanes {
namespace {

constexpr float kEps = kDenormalBias;

// A kernel statement over all G groups, unrolled: each statement runs for
// every group before the next one, so that G independent latency chains are
// in flight at once.
#define PIANOLA_EACH_GROUP _Pragma("GCC unroll 8") for (int g = 0; g < G; ++g)

// ---- A kernel's groups start at block; stride is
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

// The group count of a run as a template argument: call(g) for g = groups.
// Past four groups only where a pass holds them (passGroups(W)).
#define PIANOLA_GROUPS(call)                         \
    switch (groups) {                                \
    case 1: call(1); break;                          \
    case 2: call(2); break;                          \
    case 3: call(3); break;                          \
    case 4: call(4); break;                          \
    default:                                         \
        if constexpr (passGroups(W) == kMaxGroups) { \
            switch (groups) {                        \
            case 5: call(5); break;                  \
            case 6: call(6); break;                  \
            case 7: call(7); break;                  \
            default: call(8); break;                 \
            }                                        \
        }                                            \
        break;                                       \
    }

// A state-variable run of 1 to passGroups(W) groups.
template <int W, bool LowOnly, bool Masked>
PIANOLA_INLINE void runSvfAt(int groups, float* block, int stride, int n, LaneValues& val) {
#define PIANOLA_CALL(g) svfKernel<W, g, LowOnly, Masked>(block, stride, n, val)
    PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
}

// A ladder run of 1 to passGroups(W) groups.
template <int W, bool Masked>
PIANOLA_INLINE void runLadderAt(int groups, float* block, int stride, int n, LaneValues& val) {
#define PIANOLA_CALL(g) ladderKernel<W, g, Masked>(block, stride, n, val)
    PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
}

// A state-variable run and a ladder run of 1 to 4 groups each, row by row
// together.
template <int W, bool LowOnly>
PIANOLA_INLINE void runPairAt(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                              LaneValues& ladderVal, int stride, int n) {
#define PIANOLA_LADDERS(gs)                                                                                  \
    switch (ladderGroups) {                                                                                  \
    case 1: svfLadderKernel<W, gs, 1, LowOnly>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break;  \
    case 2: svfLadderKernel<W, gs, 2, LowOnly>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break;  \
    case 3: svfLadderKernel<W, gs, 3, LowOnly>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break;  \
    default: svfLadderKernel<W, gs, 4, LowOnly>(svfBlock, svfVal, ladderBlock, ladderVal, stride, n); break; \
    }
    switch (svfGroups) {
    case 1: PIANOLA_LADDERS(1) break;
    case 2: PIANOLA_LADDERS(2) break;
    case 3: PIANOLA_LADDERS(3) break;
    default: PIANOLA_LADDERS(4) break;
    }
#undef PIANOLA_LADDERS
}

// A state-variable run of 1 to 4 groups, a one-group ladder run and a
// one-group state-variable run, row by row together.
template <int W, bool LowOnly, bool LowOnlyAfter>
PIANOLA_INLINE void runTripleAt(int svfGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                                LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n) {
#define PIANOLA_CALL(gs)                                                                                             \
    svfLadderSvfKernel<W, gs, LowOnly, LowOnlyAfter>(svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal, \
                                                     stride, n)
    switch (svfGroups) {
    case 1: PIANOLA_CALL(1); break;
    case 2: PIANOLA_CALL(2); break;
    case 3: PIANOLA_CALL(3); break;
    default: PIANOLA_CALL(4); break;
    }
#undef PIANOLA_CALL
}

// The parts' entry points at width W (filter_lanes_grid.h): the run's
// options and group count as template arguments.
template <int W, bool Masked>
PIANOLA_INLINE void runSvfGrid(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val) {
    if (lowOnly) {
        runSvfAt<W, true, Masked>(groups, block, stride, n, val);
    } else {
        runSvfAt<W, false, Masked>(groups, block, stride, n, val);
    }
}

template <int W>
PIANOLA_INLINE void runLadderDcGrid(bool ramp, int groups, float* block, int stride, int n, LaneValues& val) {
    if (ramp) {
#define PIANOLA_CALL(g) dcKernel<W, g>(block, stride, n, val)
        PIANOLA_GROUPS(PIANOLA_CALL)
#undef PIANOLA_CALL
    } else {
        runLadderAt<W, false>(groups, block, stride, n, val);
    }
}

template <int W>
PIANOLA_INLINE void runTripleGrid(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal,
                                  float* ladderBlock, LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal,
                                  int stride, int n) {
    if (lowOnly) {
        if (lowOnlyAfter)
            runTripleAt<W, true, true>(svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                                       stride, n);
        else
            runTripleAt<W, true, false>(svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                                        stride, n);
    } else {
        if (lowOnlyAfter)
            runTripleAt<W, false, true>(svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                                        stride, n);
        else
            runTripleAt<W, false, false>(svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                                         stride, n);
    }
}

}  // namespace
}  // namespace filter_lanes
