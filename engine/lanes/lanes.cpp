#include "engine/lanes/lanes.h"

int lanesWidest() {
#if !PIANOLA_LANES
    return kLanesScalar;
#elif PIANOLA_X86
    static const int widest = __builtin_cpu_supports("avx2") ? kLanesAvx2 : kLanesSse2;
    return widest;
#else
    return kLanesSse2;
#endif
}
