#pragma once
// Many stereo DC blockers at once: the left and right sides of two blockers
// share one four-lane vector, and up to four such vectors run interleaved,
// so the recursions of eight strips overlap instead of waiting on each
// other. The same results, bit for bit, as dcRenderStereo on each in turn.
#include "engine/units/filter.h"

// One blocker's frame: its state and the interleaved stereo buffer it
// filters in place.
struct DcStereoJob {
    DcFilter* dc;
    float* stereo;
};

// Filters count jobs over n frames each (n at most kMaxFrameSize).
void dcRenderStereoLanes(const DcStereoJob* jobs, int count, int n);
