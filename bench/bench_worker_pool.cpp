// The worker pool's cost per batch: a frame's worth of work (about 70 us on
// one core) split into as many jobs as threads, against the same work done
// alone; and empty batches, which are the pure hand-out cost.
#include <atomic>
#include <cstdint>

#include "bench/bench_common.h"
#include "tools/lib/worker_pool.h"

namespace {

// A chain of dependent multiply-adds in integers, `steps` long: work that
// takes the same time on any core and that the compiler cannot drop.
struct Spin {
    uint64_t steps;
    std::atomic<uint64_t> sink{0};
};

void spinJob(void* context, int k) {
    auto& s = *static_cast<Spin*>(context);
    uint64_t x = static_cast<uint64_t>(k) + 1;
    for (uint64_t i = 0; i < s.steps; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    s.sink.fetch_add(x, std::memory_order_relaxed);
}

// Steps of spinJob in about 70 us of one core (about 3 cycles a step).
constexpr uint64_t kFrameSteps = 70000;

// state.range(0) threads share one frame of work, one job per thread.
void BM_WorkerPoolFrame(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    WorkerPool pool(threads);
    Spin spin{kFrameSteps / static_cast<uint64_t>(threads)};
    for (auto _ : state) WorkerPool::parallelFor(&pool, threads, spinJob, &spin);
    benchmark::DoNotOptimize(spin.sink.load());
}

// Half of the frame's work on the caller alone, as the strips and the
// master chain are, and the other half spread: the workers idle (spinning)
// while the caller works alone, which must not slow it down.
void BM_WorkerPoolHalfSerialFrame(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    WorkerPool pool(threads);
    Spin serial{kFrameSteps / 2}, spin{kFrameSteps / 2 / static_cast<uint64_t>(threads)};
    for (auto _ : state) {
        spinJob(&serial, 0);
        WorkerPool::parallelFor(&pool, threads, spinJob, &spin);
    }
    benchmark::DoNotOptimize(spin.sink.load());
}

// Empty jobs: what a batch costs beyond its work.
void BM_WorkerPoolEmptyBatch(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    WorkerPool pool(threads);
    Spin spin{0};
    for (auto _ : state) WorkerPool::parallelFor(&pool, threads, spinJob, &spin);
    benchmark::DoNotOptimize(spin.sink.load());
}

}  // namespace

BENCHMARK(BM_WorkerPoolFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_WorkerPoolHalfSerialFrame)->Arg(1)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
BENCHMARK(BM_WorkerPoolEmptyBatch)->Arg(2)->Arg(4)->Arg(8)->UseRealTime();
