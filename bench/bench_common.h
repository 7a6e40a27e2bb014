#pragma once
// Pieces every benchmark shares.
#include <benchmark/benchmark.h>

// One engine frame at 44100 Hz: the block every unit renders per call.
constexpr int kBenchFrame = 128;

// Reports the time per item (a sample frame, a sample or a control tick) as
// the counter `name`, for `items` items per iteration.
inline void reportTimePer(benchmark::State& state, const char* name, double items) {
    state.counters[name] =
        benchmark::Counter(items, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
