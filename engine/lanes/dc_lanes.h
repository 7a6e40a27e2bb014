#pragma once
// Many stereo DC blockers at once: the left and right sides of two blockers
// share one four-lane vector (four blockers an eight-lane AVX2 vector), and
// up to four such vectors run interleaved, so the recursions of eight (or
// sixteen) strips overlap instead of waiting on each other. The same
// results, bit for bit, as dcRenderStereo on each in turn.
#include "engine/units/filter.h"

// One blocker's frame: its state and the interleaved stereo buffer it
// filters in place.
struct DcStereoJob {
    DcFilter* dc;
    float* stereo;
};

// Filters count jobs over n frames each (n at most kMaxFrameSize) at the
// lane width (kLanesSse2, or kLanesAvx2 where the processor has it).
void dcRenderStereoLanes(const DcStereoJob* jobs, int count, int n, int width);
