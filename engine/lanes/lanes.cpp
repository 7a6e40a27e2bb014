#include "engine/lanes/lanes.h"

int lanesWidest() {
#if !PIANOLA_LANES
    return kLanesScalar;
#elif defined(__x86_64__) || defined(__i386__)
    static const int widest = __builtin_cpu_supports("avx2") ? kLanesAvx2 : kLanesSse2;
    return widest;
#else
    return kLanesSse2;
#endif
}
