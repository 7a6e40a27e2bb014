// Speed of each distortion mode over one engine frame (128 samples at
// 44100 Hz), mono as on a voice and stereo as on a channel strip, in ns per
// sample frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_common.h"
#include "engine/units/distortion.h"
#include "engine/math/fpmode.h"
#include "engine/math/rate.h"

namespace {

std::vector<float> distBenchSignal(int floats) {
    std::vector<float> x(floats);
    for (int i = 0; i < floats; ++i) x[i] = 0.6f * std::sin(0.023f * i) + 0.2f * std::sin(0.71f * i);
    return x;
}

// Mode, then gain and parameters that exercise it: A mid-range, B off-centre.
Distortion distBenchUnit(int mode) {
    Distortion d{};
    distInit(d);
    const float params[4] = {static_cast<float>(mode), 60.0f, 90.0f, 70.0f};
    distSet(d, params);
    return d;
}

void perFrame(benchmark::State& state) { reportTimePer(state, "ns_per_frame", kBenchFrame); }

void BM_DistMono(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    Distortion d = distBenchUnit(static_cast<int>(state.range(0)));
    const std::vector<float> in = distBenchSignal(kBenchFrame);
    std::vector<float> out(kBenchFrame);
    for (auto _ : state) {
        distRenderMono(d, in.data(), out.data(), kBenchFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
// 0 off, 1 overdrive, 2 clip, 3 crush, 4 decimate, 5 to 11 the filter modes.
BENCHMARK(BM_DistMono)->DenseRange(0, 11);

void BM_DistStereo(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    Distortion d = distBenchUnit(static_cast<int>(state.range(0)));
    const std::vector<float> in = distBenchSignal(2 * kBenchFrame);
    std::vector<float> out(2 * kBenchFrame);
    for (auto _ : state) {
        distRenderStereo(d, in.data(), out.data(), kBenchFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_DistStereo)->DenseRange(0, 11);

}  // namespace
