// Speed of the voice filter responses, the DC blocker and the bass boost over
// one engine frame (128 samples at 44100 Hz), in ns per sample frame.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "bench/bench_common.h"
#include "engine/units/bassboost.h"
#include "engine/units/filter.h"
#include "engine/math/fpmode.h"
#include "engine/math/rate.h"

namespace {

// A voice-like signal: two detuned tones on the 2^-18 bias.
std::vector<float> filterBenchSignal(int floats) {
    std::vector<float> x(floats);
    for (int i = 0; i < floats; ++i) x[i] = 0.4f * std::sin(0.031f * i) + 0.3f * std::sin(0.47f * i) + 3.814697e-06f;
    return x;
}

// Reports the time per processed sample frame.
void perFrame(benchmark::State& state) { reportTimePer(state, "ns_per_frame", kBenchFrame); }

void BM_FilterResponse(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    VoiceFilter f{};
    filterInit(f);
    const float params[3] = {static_cast<float>(state.range(0)), 90.0f, 80.0f};
    filterSet(f, params);
    const std::vector<float> in = filterBenchSignal(kBenchFrame);
    std::vector<float> out(kBenchFrame);
    for (auto _ : state) {
        filterRender(f, in.data(), out.data(), kBenchFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
// 0 bypass, 1 low, 2 band, 3 high, 4 notch, 5 all, 6 ladder low, 7 ladder high.
BENCHMARK(BM_FilterResponse)->DenseRange(0, 7);

void BM_DcMono(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    DcFilter dc;
    dcInit(dc);
    const std::vector<float> in = filterBenchSignal(kBenchFrame);
    std::vector<float> out(kBenchFrame);
    for (auto _ : state) {
        dcRenderMono(dc, in.data(), out.data(), kBenchFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_DcMono);

void BM_DcStereo(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    DcFilter dc;
    dcInit(dc);
    const std::vector<float> in = filterBenchSignal(2 * kBenchFrame);
    std::vector<float> out(2 * kBenchFrame);
    for (auto _ : state) {
        dcRenderStereo(dc, in.data(), out.data(), kBenchFrame);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_DcStereo);

void BM_BassBoost(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    BassBoost b{};
    boostInit(b);
    boostSet(b, 96.0f);
    const std::vector<float> in = filterBenchSignal(2 * kBenchFrame);
    std::vector<float> buf(2 * kBenchFrame);
    for (auto _ : state) {
        buf = in;  // in place, from a fresh copy so levels stay bounded
        boostRender(b, buf.data(), kBenchFrame);
        benchmark::DoNotOptimize(buf.data());
        benchmark::ClobberMemory();
    }
    perFrame(state);
}
BENCHMARK(BM_BassBoost);

}  // namespace
