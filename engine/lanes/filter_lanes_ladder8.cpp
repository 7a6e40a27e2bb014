// The filter lanes' ladder runs without a mask, and the DC blockers with
// their volume ramps, at width 8, of 1 to 8 groups.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
PIANOLA_AVX2_BEGIN
void runLadderDc8(bool ramp, int groups, float* block, int stride, int n, LaneValues& val) {
    runLadderDcGrid<8>(ramp, groups, block, stride, n, val);
}
PIANOLA_AVX2_END

}  // namespace filter_lanes
