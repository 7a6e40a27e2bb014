// Control-rate cost of the envelope and the LFO, in ns per tick (one tick
// per engine frame of 128 samples).
#include <benchmark/benchmark.h>

#include "bench/bench_common.h"
#include "engine/units/envelope.h"
#include "engine/math/fpmode.h"
#include "engine/units/lfo.h"

namespace {

// Reports the mean time per tick (seconds, SI-prefixed).
void perTick(benchmark::State& state) { reportTimePer(state, "ns_per_tick", 1); }

// A note every 1024 ticks, held for 512: runs through attack, decay,
// sustain, release and off.
void BM_EnvTick(benchmark::State& state) {
    FpModeGuard fp;
    Envelope env{};
    envInit(env);
    const float params[6] = {60, 70, 50, 60, 60, 128};
    envSet(env, params);
    uint32_t step = 0;
    for (auto _ : state) {
        envTick(env, (step++ & 1023u) < 512u ? 1 : 0);
        benchmark::DoNotOptimize(env.out);
    }
    perTick(state);
}

void BM_LfoTick(benchmark::State& state) {
    FpModeGuard fp;
    Lfo lfo{};
    lfoInit(lfo, 0x2545F491u);
    const float params[7] = {static_cast<float>(state.range(0)), 0, 0, 90, 0, 2, 100};
    lfoSet(lfo, params);
    for (auto _ : state) {
        lfoTick(lfo);
        benchmark::DoNotOptimize(lfo.out);
    }
    perTick(state);
}

}  // namespace

BENCHMARK(BM_EnvTick);
BENCHMARK(BM_LfoTick)->ArgName("shape")->DenseRange(LfoSaw, LfoRandom);
