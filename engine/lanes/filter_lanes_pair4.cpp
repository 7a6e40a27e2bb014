// The filter lanes' state-variable runs of any response with a ladder run,
// row by row together, at width 4, of 1 to 4 groups each.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
void runPair4(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
              LaneValues& ladderVal, int stride, int n) {
    runPairAt<4, false>(svfGroups, ladderGroups, svfBlock, svfVal, ladderBlock, ladderVal, stride, n);
}

}  // namespace filter_lanes
