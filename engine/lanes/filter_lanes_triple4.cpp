// The filter lanes' state-variable run, one-group ladder run and one-group
// state-variable run, row by row together, at width 4.
#include "engine/lanes/filter_lanes_kernel.h"

namespace filter_lanes {
void runTriple4(bool lowOnly, bool lowOnlyAfter, int svfGroups, float* svfBlock, LaneValues& svfVal, float* ladderBlock,
                LaneValues& ladderVal, float* afterBlock, LaneValues& afterVal, int stride, int n) {
    runTripleGrid<4>(lowOnly, lowOnlyAfter, svfGroups, svfBlock, svfVal, ladderBlock, ladderVal, afterBlock, afterVal,
                     stride, n);
}

}  // namespace filter_lanes
