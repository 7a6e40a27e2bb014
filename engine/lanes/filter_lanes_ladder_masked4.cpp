// The filter lanes' ladder runs with an active mask at width 4, of 1 to 8
// groups.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
void runLadderMasked4(int groups, float* block, int stride, int n, LaneValues& val) {
    runLadderAt<4, true>(groups, block, stride, n, val);
}

}  // namespace filter_lanes
