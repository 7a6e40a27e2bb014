// The filter lanes' ladder runs without a mask, and the DC blockers with
// their volume ramps, at width 16 (AVX-512), of 1 to 4 groups.
#include "engine/lanes/filter_lanes_kernel.h"

#if PIANOLA_X86  // elsewhere width 16 never runs (filter_lanes_grid.h)
namespace filter_lanes {
PIANOLA_AVX512_BEGIN
void runLadderDc16(bool ramp, int groups, float* block, int stride, int n, LaneValues& val) {
    runLadderDcGrid<16>(ramp, groups, block, stride, n, val);
}
PIANOLA_AVX512_END

}  // namespace filter_lanes
#endif
