// The filter lanes' ladder runs with an active mask at width 16 (AVX-512), of 1 to 4
// groups.
#include "engine/lanes/filter_lanes_kernel.h"

#if PIANOLA_X86  // elsewhere width 16 never runs (filter_lanes_grid.h)
namespace filter_lanes {
PIANOLA_AVX512_BEGIN
void runLadderMasked16(int groups, float* block, int stride, int n, LaneValues& val) {
    runLadderAt<16, true>(groups, block, stride, n, val);
}
PIANOLA_AVX512_END

}  // namespace filter_lanes
#endif
