// The filter lanes' state-variable runs without a mask at width 4: low-pass
// only or of any response, of 1 to 8 groups.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
void runSvf4(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val) {
    runSvfGrid<4, false>(lowOnly, groups, block, stride, n, val);
}

}  // namespace filter_lanes
