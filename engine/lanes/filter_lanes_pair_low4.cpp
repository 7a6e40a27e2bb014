// The filter lanes' low-pass state-variable runs with a ladder run, row by
// row together, at width 4, of 1 to 4 groups each.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
void runPairLow4(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                 LaneValues& ladderVal, int stride, int n) {
    runPairAt<4, true>(svfGroups, ladderGroups, svfBlock, svfVal, ladderBlock, ladderVal, stride, n);
}

}  // namespace filter_lanes
