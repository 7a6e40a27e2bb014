#include "engine/lanes/filter_lanes.h"

#include <cstring>

#include "engine/lanes/filter_lanes_grid.h"
#include "engine/lanes/lanes.h"
#include "engine/math/rate.h"

namespace {

namespace fl = filter_lanes;
using fl::kMaxGroups;
using fl::kPassLanes;
using fl::LaneValues;

// A pass's samples, lane by lane: row i holds sample i of every lane.
struct alignas(32) LaneBlock {
    float row[kMaxFrameSize * kPassLanes];
    float padding[kMaxFrameSize];  // where the padding lanes' results go
};

// Zeros the values of a pass's first `lanes` lanes, the ones its kernels read.
void clearValues(LaneValues& val, int lanes) {
    const size_t bytes = sizeof(float) * static_cast<size_t>(lanes);
    for (auto& v : val.v) std::memset(v, 0, bytes);
    for (auto& m : val.mask) std::memset(m, 0, bytes);
    std::memset(val.active, 0, bytes);
}

// The kernels a run may take: their parts of the grid are
// filter_lanes_grid.h's.
enum class Kernel { SvfLow, Svf, Ladder, Dc };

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

// The block's rows from the lanes' frames, and back (at width 16 as two
// groups of eight lanes each).
void gatherRows(const float* const* src, float* rows, int stride, int width, int n) {
    if (width >= kLanesAvx2) {
        for (int k = 0; k < stride; k += 8) gatherEight(src + k, rows + k, stride, n);
        return;
    }
    for (int k = 0; k < stride; k += 4) gatherFour(src + k, rows + k, stride, n);
}

void scatterRows(const float* rows, float* const* dst, int stride, int width, int n) {
    if (width >= kLanesAvx2) {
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

// The part of a kernel for the lane width: four, eight or sixteen lanes.
template <class Run>
Run byWidth(int width, Run four, Run eight, Run sixteen) {
    return width == kLanesAvx512 ? sixteen : width == kLanesAvx2 ? eight : four;
}

void runStep(const Pass& p, Kernel kind, bool masked, int first, int groups, LaneValues& val) {
    float* rows = p.block->row + first * p.width;
    const int stride = p.groups * p.width;
    const int w = p.width;
    switch (kind) {
    case Kernel::SvfLow:
    case Kernel::Svf: {
        const auto svf = masked ? byWidth(w, fl::runSvfMasked4, fl::runSvfMasked8, fl::runSvfMasked16)
                                : byWidth(w, fl::runSvf4, fl::runSvf8, fl::runSvf16);
        svf(kind == Kernel::SvfLow, groups, rows, stride, p.n, val);
        break;
    }
    case Kernel::Ladder:
        if (masked) {
            byWidth(w, fl::runLadderMasked4, fl::runLadderMasked8, fl::runLadderMasked16)(groups, rows, stride, p.n,
                                                                                          val);
        } else {
            byWidth(w, fl::runLadderDc4, fl::runLadderDc8, fl::runLadderDc16)(false, groups, rows, stride, p.n, val);
        }
        break;
    case Kernel::Dc:
        byWidth(w, fl::runLadderDc4, fl::runLadderDc8, fl::runLadderDc16)(true, groups, rows, stride, p.n, val);
        break;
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
            byWidth(w, fl::runTriple4, fl::runTriple8, fl::runTriple16)(low, lowAfter, run.groups, rows + run.first * w,
                                                                        run.val, rows + ladder.first * w, ladder.val,
                                                                        rows + after.first * w, after.val, stride, p.n);
            r += 2;
        } else if (r + 1 < count && run.kind != Kernel::Ladder && runs[r + 1].kind == Kernel::Ladder &&
                   run.groups <= 4 && runs[r + 1].groups <= 4) {
            Run& next = runs[r + 1];
            float* svfRows = p.block->row + run.first * p.width;
            float* ladderRows = p.block->row + next.first * p.width;
            const bool lowOnly = run.kind == Kernel::SvfLow;
            const auto pair = lowOnly ? byWidth(p.width, fl::runPairLow4, fl::runPairLow8, fl::runPairLow16)
                                      : byWidth(p.width, fl::runPair4, fl::runPair8, fl::runPair16);
            pair(run.groups, next.groups, svfRows, run.val, ladderRows, next.val, stride, p.n);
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
    const int perPass = fl::passGroups(width) * width;
    for (int first = 0; first < count; first += perPass) {
        const int lanes = count - first < perPass ? count - first : perPass;
        const Pass p{order + first, lanes, (lanes + width - 1) / width, width, n, &block};
        runPass(p);
    }
}
