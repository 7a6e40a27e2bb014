// The filter lanes' ladder runs without a mask, and the DC blockers with
// their volume ramps, at width 4, of 1 to 8 groups.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
void runLadderDc4(bool ramp, int groups, float* block, int stride, int n, LaneValues& val) {
    runLadderDcGrid<4>(ramp, groups, block, stride, n, val);
}

}  // namespace filter_lanes
