#pragma once
// A fixed set of worker threads that run the engine's per-frame jobs
// (engineSetParallel) for offline renders. The calling thread takes jobs
// too; between frames the workers spin briefly, then sleep.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "engine/engine.h"

class WorkerPool {
public:
    // The most threads a pool runs, the caller included.
    static constexpr int kMaxThreads = 64;

    // threads - 1 workers beside the caller (at most kMaxThreads in all);
    // 1 or fewer starts none.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return static_cast<int>(workers_.size()) + 1; }
    // Installs the pool on the engine (nothing when it has no workers).
    void attach(SynthEngine* e);
    // engineSetParallel's parallelFor; count at most 255.
    static void parallelFor(void* pool, int count, EngineJob job, void* jobContext);

private:
    void work();
    // Claims and runs jobs of the current batch until none is left; returns
    // the ticket it saw last.
    uint64_t runJobs();

    std::vector<std::thread> workers_;
    // The batch in one word, so that a job is only ever claimed together
    // with the batch it belongs to: batch number (bits 40 up), job count
    // (bits 32 to 39) and the next job to hand out (bits 0 to 31).
    std::atomic<uint64_t> ticket_{0};
    std::atomic<int> done_{0};
    std::atomic<EngineJob> job_{nullptr};
    std::atomic<void*> context_{nullptr};
    std::atomic<bool> stop_{false};
    std::mutex mutex_;  // guards the sleep: a new batch or the stop wakes the workers
    std::condition_variable wake_;
};
