// Speed of the channel strips' stereo DC blockers over one engine frame
// (128 sample frames at 44100 Hz), in ns per sample frame of all the strips
// together: one after another (the reference) against side by side in
// vector lanes.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_common.h"
#include "engine/lanes/dc_lanes.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/rate.h"

namespace {

// Each strip's interleaved frame: two tones a little apart per strip.
struct StripFrames {
    std::vector<DcFilter> dc;
    std::vector<std::vector<float>> stereo;
    std::vector<DcStereoJob> jobs;

    explicit StripFrames(int strips) : dc(strips), stereo(strips, std::vector<float>(2 * kBenchFrame)) {
        for (int s = 0; s < strips; ++s) {
            dcInit(dc[s]);
            for (int i = 0; i < 2 * kBenchFrame; ++i) {
                stereo[s][i] = 0.4f * std::sin(0.031f * (i + s)) + 0.2f * std::sin(0.47f * i) + 0.05f;
            }
            jobs.push_back({&dc[s], stereo[s].data()});
        }
    }
};

// range(0): strips; range(1): 0 one after another, else the lane width.
void BM_StripDc(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    const int strips = static_cast<int>(state.range(0));
    const int width = static_cast<int>(state.range(1));
    if (width == kLanesAvx2 && lanesWidest() != kLanesAvx2) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    StripFrames f(strips);
    for (auto _ : state) {
        if (width == kLanesScalar) {
            for (const DcStereoJob& j : f.jobs) dcRenderStereo(*j.dc, j.stereo, j.stereo, kBenchFrame);
        } else {
            dcRenderStereoLanes(f.jobs.data(), strips, kBenchFrame, width);
        }
        benchmark::ClobberMemory();
    }
    reportTimePer(state, "ns_per_frame", kBenchFrame);
}
BENCHMARK(BM_StripDc)->ArgsProduct({{1, 4, 8, 12, 16}, {kLanesScalar, kLanesSse2, kLanesAvx2}});

}  // namespace
