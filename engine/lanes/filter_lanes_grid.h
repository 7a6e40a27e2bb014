#pragma once
// The filter lanes' kernel grid: every kernel the passes of
// filter_lanes.cpp run, by structure, group count and lane width. The grid
// is compiled in several parts (filter_lanes_*.cpp), one structure and
// width each, so that no one file takes long to build; the arithmetic is
// the kernels' own (filter_lanes_kernel.h) whichever part runs it.
#include <cstdint>

#include "engine/lanes/lanes.h"

namespace filter_lanes {

// At most eight groups of lanes in one pass (all 64 voices at AVX2 width,
// four groups at AVX-512's); a kernel interleaves the latency chains of all
// the groups it runs.
constexpr int kMaxGroups = 8;
constexpr int kPassLanes = kMaxGroups * kLanesAvx2;

// The most groups of W lanes a pass holds.
constexpr int passGroups(int w) { return kPassLanes / w < kMaxGroups ? kPassLanes / w : kMaxGroups; }

// Per-lane values of a pass, loaded into vectors at its start.
struct alignas(32) LaneValues {
    float v[9][kPassLanes];
    int32_t mask[5][kPassLanes];
    int32_t active[kPassLanes];  // the lanes a masked kernel writes
};

// The parts, at width 4 (plain code), 8 (built for AVX2) and 16 (built for
// AVX-512). groups: 1 to passGroups(width) (at most 4 for the runs that go
// together); block: the first group's rows; stride: the floats from one row
// to the next; n: the rows.

// State-variable runs, low-pass only (no masks read) or of any response,
// without and with an active mask.
void runSvf4(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val);
void runSvf8(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val);
void runSvfMasked4(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val);
void runSvfMasked8(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val);

// Ladder runs without a mask, or the DC blockers with the volume ramp (ramp:
// true); ladder runs with an active mask.
void runLadderDc4(bool ramp, int groups, float* block, int stride, int n, LaneValues& val);
void runLadderDc8(bool ramp, int groups, float* block, int stride, int n, LaneValues& val);
void runLadderMasked4(int groups, float* block, int stride, int n, LaneValues& val);
void runLadderMasked8(int groups, float* block, int stride, int n, LaneValues& val);

// A state-variable run and a ladder run, row by row together, with the
// state-variable run low-pass only (PairLow) or of any response (Pair).
void runPairLow4(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                 LaneValues& ladderVal, int stride, int n);
void runPairLow8(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                 LaneValues& ladderVal, int stride, int n);
void runPair4(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
              LaneValues& ladderVal, int stride, int n);
void runPair8(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
              LaneValues& ladderVal, int stride, int n);

// A state-variable run, a one-group ladder run and a one-group
// state-variable run, row by row together.
void runTriple4(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n);
void runTriple8(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n);

// The same parts at width 16, built for AVX-512 on x86. Elsewhere there is
// no width 16 (lanesWidest() is 4): its names stand for the eight-lane
// parts, so that the dispatch builds the same.
#if PIANOLA_X86
void runSvf16(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val);
void runSvfMasked16(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val);
void runLadderDc16(bool ramp, int groups, float* block, int stride, int n, LaneValues& val);
void runLadderMasked16(int groups, float* block, int stride, int n, LaneValues& val);
void runPairLow16(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                  LaneValues& ladderVal, int stride, int n);
void runPair16(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
               LaneValues& ladderVal, int stride, int n);
void runTriple16(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal,
                 float* ladderBlock, LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n);
#else
inline constexpr auto& runSvf16 = runSvf8;
inline constexpr auto& runSvfMasked16 = runSvfMasked8;
inline constexpr auto& runLadderDc16 = runLadderDc8;
inline constexpr auto& runLadderMasked16 = runLadderMasked8;
inline constexpr auto& runPairLow16 = runPairLow8;
inline constexpr auto& runPair16 = runPair8;
inline constexpr auto& runTriple16 = runTriple8;
#endif

}  // namespace filter_lanes
