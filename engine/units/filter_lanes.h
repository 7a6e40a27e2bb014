#pragma once
// The voice filter and the DC blocker of many voices at once, one unit per
// vector lane (engine/units/lanes.h): the same results, bit for bit, as
// filterRender and dcRenderMono on each unit in turn.
#include "engine/units/filter.h"

// One unit's frame: its state and the mono buffer it filters in place.
struct FilterLaneJob {
    VoiceFilter* filter;
    float* samples;
};
struct DcLaneJob {
    DcFilter* dc;
    float* samples;
};

// Filters count jobs over n samples each (n at most kMaxFrameSize) at the
// lane width (kLanesSse2 or kLanesAvx2). The filters must have stride 1.
// Jobs of any mode are accepted: bypass runs as it does alone, the
// state-variable responses and the ladder in lanes of their structure.
void filterRenderLanes(const FilterLaneJob* jobs, int count, int n, int width);
void dcRenderLanes(const DcLaneJob* jobs, int count, int n, int width);
