// The filter lanes' low-pass state-variable runs with a ladder run, row by
// row together, at width 8, of 1 to 4 groups each.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
PIANOLA_AVX2_BEGIN
void runPairLow8(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                 LaneValues& ladderVal, int stride, int n) {
    runPairAt<8, true>(svfGroups, ladderGroups, svfBlock, svfVal, ladderBlock, ladderVal, stride, n);
}
PIANOLA_AVX2_END

}  // namespace filter_lanes
