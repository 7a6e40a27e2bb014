// The filter lanes' state-variable run, one-group ladder run and one-group
// state-variable run, row by row together, at width 8.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
PIANOLA_AVX2_BEGIN
void runTriple8(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n) {
    runTripleGrid<8>(lowOnly, lowOnlyAfter, svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                     stride, n);
}
PIANOLA_AVX2_END

}  // namespace filter_lanes
