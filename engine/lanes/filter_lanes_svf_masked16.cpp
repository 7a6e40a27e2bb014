// The filter lanes' state-variable runs with an active mask at width 16 (AVX-512):
// low-pass only or of any response, of 1 to 4 groups.
#include "engine/lanes/filter_lanes_kernel.h"

#if PIANOLA_X86  // elsewhere width 16 never runs (filter_lanes_grid.h)
namespace filter_lanes {
PIANOLA_AVX512_BEGIN
void runSvfMasked16(bool lowOnly, int groups, float* block, int stride, int n, LaneValues& val) {
    runSvfGrid<16, true>(lowOnly, groups, block, stride, n, val);
}
PIANOLA_AVX512_END

}  // namespace filter_lanes
#endif
