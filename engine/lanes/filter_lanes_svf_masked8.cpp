// The filter lanes' state-variable runs with an active mask at width 8:
// low-pass only or of any response, of 1 to 8 groups.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
PIANOLA_AVX2_BEGIN
void runSvfMasked8(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val) {
    runSvfGrid<8, true>(lowOnly, groups, block, stride, n, val);
}
PIANOLA_AVX2_END

}  // namespace filter_lanes
