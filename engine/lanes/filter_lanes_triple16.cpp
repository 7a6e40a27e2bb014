// The filter lanes' state-variable run, one-group ladder run and one-group
// state-variable run, row by row together, at width 16 (AVX-512).
#include "engine/lanes/filter_lanes_kernel.h"

#if PIANOLA_X86  // elsewhere width 16 never runs (filter_lanes_grid.h)
namespace filter_lanes {
PIANOLA_AVX512_BEGIN
void runTriple16(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal,
                 float* ladderBlock, LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride,
                 int n) {
    runTripleGrid<16>(lowOnly, lowOnlyAfter, svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                      stride, n);
}
PIANOLA_AVX512_END

}  // namespace filter_lanes
#endif
