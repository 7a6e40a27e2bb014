// The filter lanes' state-variable runs with an active mask at width 4:
// low-pass only or of any response, of 1 to 8 groups.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
void runSvfMasked4(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val) {
    runSvfGrid<4, true>(lowOnly, groups, block, stride, n, val);
}

}  // namespace filter_lanes
