// Oscillator render cost per mode, in ns per sample frame (one voice-buffer
// sample), over engine frames of 128 samples at 44100 Hz.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>

#include "bench/bench_common.h"
#include "engine/math/fpmode.h"
#include "engine/units/osc.h"
#include "engine/math/rate.h"

namespace {

// Reports the mean time per rendered sample (seconds, SI-prefixed: "2.3n").
void perSample(benchmark::State& state) { reportTimePer(state, "ns_per_sample", kBenchFrame); }

// One oscillator of mode range(0) (ring range(1)) rendering into a buffer
// that first receives a falling saw from an earlier oscillator, as in a
// voice (so FM has a modulator and ring has something to multiply).
void BM_OscRender(benchmark::State& state) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    std::array<float, kBenchFrame> earlier{};
    std::array<float, kBenchFrame> buffer{};
    std::array<float, 2 * kBenchFrame> auxA{}, auxB{};
    for (int i = 0; i < 2 * kBenchFrame; ++i) {
        auxA[i] = 0.001f * static_cast<float>(i % 97);
        auxB[i] = -auxA[i];
    }
    Oscillator first{};
    oscInit(first, 0);
    first.note = 57.0f;
    const float firstParams[6] = {1, 0, 64, 70, 0, 64};
    oscSet(first, firstParams);
    oscRender(first, earlier.data(), kBenchFrame, auxA.data(), auxB.data());

    Oscillator osc{};
    oscInit(osc, 1);
    osc.note = 64.0f;
    const float params[6] = {static_cast<float>(state.range(0)), static_cast<float>(state.range(1)), 64, 60, 40, 100};
    oscSet(osc, params);
    for (auto _ : state) {
        std::copy(earlier.begin(), earlier.end(), buffer.begin());
        oscRender(osc, buffer.data(), kBenchFrame, auxA.data(), auxB.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    perSample(state);
}

void oscModes(benchmark::internal::Benchmark* b) {
    b->ArgNames({"mode", "ring"});
    for (int mode = OscOff; mode <= OscAuxB; ++mode) b->Args({mode, 0});
    for (int mode = OscTriSaw; mode <= OscFm; ++mode) b->Args({mode, 1});
}

}  // namespace

BENCHMARK(BM_OscRender)->Apply(oscModes);
