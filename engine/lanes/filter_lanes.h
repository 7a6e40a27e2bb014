#pragma once
// Voice filters and DC blockers of many voices at once, one voice per vector
// lane (engine/lanes/lanes.h): the same results, bit for bit, as
// filterRender, dcRenderMono and the volume ramp on each voice in turn.
#include "engine/units/filter.h"

// Filters a chain runs, in order, before its DC blocker.
constexpr int kChainFilters = 3;
// The most chains one call renders (two for each of 64 voices).
constexpr int kMaxChainJobs = 128;

// One voice's chain over its mono frame, in place: the filters in order
// (null: none; bypass runs as it does alone), then, where dc is set, the DC
// blocker and the volume ramp: the blocker's output sample i is multiplied by
// volume, then volume += step. The filters must have stride 1.
struct ChainLaneJob {
    VoiceFilter* filters[kChainFilters];
    DcFilter* dc;
    float* samples;
    float volume, step;  // the ramp; volume ends where it would after n samples
    bool finite;         // out: false when a DC output sample was an infinity or a NaN
};

// Renders count chains (at most kMaxChainJobs) over n samples each (n at most kMaxFrameSize) at the
// lane width (kLanesSse2, kLanesAvx2 or kLanesAvx512). Every job of one call has a DC
// blocker, or none has. Each frame goes into lane layout once and comes
// back once, whatever its chain.
void chainRenderLanes(ChainLaneJob* jobs, int count, int n, int width);
