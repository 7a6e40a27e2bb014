// The whole engine at each lane width: the built-in song through the player,
// start to end, with the voices and strips side by side in vector lanes of
// the width given (0: the scalar units one after another, the reference
// path; 4: SSE2; 8: AVX2; 16: AVX-512), as seconds of music per second of CPU. Every
// width renders the same samples; only the speed differs.
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "engine/lanes/lanes.h"

namespace {

void BM_LaneWidth(benchmark::State& state) {
    const int32_t width = static_cast<int32_t>(state.range(0));
    if (width > lanesWidest()) {
        state.SkipWithError("this processor does not run that lane width");
        return;
    }
    double seconds = 0;
    for (auto _ : state) {
        int32_t ranAt = 0;
        seconds += benchRenderEmbeddedSong(width, ranAt);
        if (ranAt != width) state.SkipWithError("the engine did not take the lane width");
    }
    state.counters["realtime_x"] = benchmark::Counter(seconds, benchmark::Counter::kIsRate);
}

}  // namespace

BENCHMARK(BM_LaneWidth)
    ->ArgName("width")
    ->Arg(kLanesScalar)
    ->Arg(kLanesSse2)
    ->Arg(kLanesAvx2)
    ->Arg(kLanesAvx512)
    ->Unit(benchmark::kMillisecond);
