// The filter lanes' ladder runs with an active mask at width 8, of 1 to 8
// groups.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
PIANOLA_AVX2_BEGIN
void runLadderMasked8(int groups, float* block, int stride, int n, LaneValues& val) {
    runLadderAt<8, true>(groups, block, stride, n, val);
}
PIANOLA_AVX2_END

}  // namespace filter_lanes
