/*
 * Finds the widest lane width that build and processor allow, and checks requested widths against
 * it.
 */
#include "engine/lanes/lanes.h"

int lanesWidest() {
#if !PIANOLA_LANES
    return kLanesScalar;
#elif PIANOLA_X86
    // Detected once, on the first call; a processor lacking any one of the four AVX-512 subsets
    // drops to the AVX2 test.
    static const int widest = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq") &&
                                      __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")
                                  ? kLanesAvx512
                              : __builtin_cpu_supports("avx2") ? kLanesAvx2
                                                               : kLanesSse2;
    return widest;
#else
    return kLanesSse2;
#endif
}

bool lanesRuns(int width) {
    if (width == kLanesScalar) return true;
    // The list rejects widths such as 6 that the limit alone would pass.
    return (width == kLanesSse2 || width == kLanesAvx2 || width == kLanesAvx512) && width <= lanesWidest();
}
