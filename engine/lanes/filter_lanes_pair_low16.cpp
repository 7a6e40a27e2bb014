// The filter lanes' low-pass state-variable runs with a ladder run, row by
// row together, at width 16 (AVX-512), of 1 to 4 groups each.
#include "engine/lanes/filter_lanes_kernel.h"

#if PIANOLA_X86  // elsewhere width 16 never runs (filter_lanes_grid.h)
namespace filter_lanes {
PIANOLA_AVX512_BEGIN
void runPairLow16(int svfGroups, int ladderGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                  LaneValues& ladderVal, int stride, int n) {
    runPairAt<16, true>(svfGroups, ladderGroups, svfBlock, svfVal, ladderBlock, ladderVal, stride, n);
}
PIANOLA_AVX512_END

}  // namespace filter_lanes
#endif
