#pragma once
// A fixed set of worker threads that run the engine's per-frame jobs
// (engineSetParallel) for offline renders; the calling thread takes jobs
// too. A frame's jobs are a few to tens of microseconds long and come every
// few tens of microseconds, so the hand-out must cost well under a
// microsecond: a batch is published in one word that idle workers spin on,
// job k goes first to thread k mod threads, and each job has its own cache
// line for its claim and its end, so that threads touch no shared line while
// they work. A thread done with its own jobs takes those not yet started
// (a worker the system has put aside delays nobody). An idle worker spins
// with a pause, then yields its core between looks, and after 300 us sleeps
// on a futex until the next batch.
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/engine.h"

class WorkerPool {
public:
    // The most threads a pool runs, the caller included.
    static constexpr int kMaxThreads = 64;
    // The most jobs in one batch.
    static constexpr int kMaxJobs = 255;

    // threads - 1 workers beside the caller (at most kMaxThreads in all);
    // 1 or fewer starts none. When the system refuses a thread, the pool
    // runs with the workers it has.
    explicit WorkerPool(int threads);
    ~WorkerPool();
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    int threads() const { return threads_; }
    // Installs the pool on the engine (nothing when it has no workers).
    void attach(SynthEngine* e);
    // Runs job(jobContext, k) once for each k in [0, count) on the workers
    // and the caller, and returns when all are done. count at most kMaxJobs;
    // one caller at a time. engineSetParallel's parallelFor.
    static void parallelFor(void* pool, int count, EngineJob job, void* jobContext);

private:
    // A job's claim and end, each the number of the batch that last claimed
    // or ended it, on a cache line of their own.
    struct alignas(64) JobSlot {
        std::atomic<uint64_t> claimed{0};
        std::atomic<uint64_t> ended{0};
    };

    void work(int thread);
    // Thread `thread`'s part of the batch in `word`: its own jobs, then any
    // not yet claimed (always for the caller, which waits anyway).
    void runBatch(uint64_t word, int thread);
    // Runs job k of batch b unless it is claimed already; true when it ran.
    bool runUnclaimed(int k, uint64_t b);
    // Spins until the batch word differs from `seen` or the spin budget is
    // spent; returns the word last read.
    uint64_t spinWhile(uint64_t seen) const;
    void sleepWhile(uint64_t seen);

    int threads_ = 1;
    std::vector<std::thread> workers_;
    // The current batch: its number (bits 8 up) and job count (bits 0 to
    // 7), or kStop. The workers spin on it: it has its cache line to itself.
    alignas(64) std::atomic<uint64_t> batch_{0};
    // The batch's job and context, written before the word that publishes
    // them; the caller's count of batches.
    alignas(64) EngineJob job_ = nullptr;
    void* context_ = nullptr;
    uint64_t batches_ = 0;
    // The futex word the sleeping workers wait on (it changes with every
    // batch and at the stop), and how many workers are asleep or about to
    // be, so that the caller makes the wake call only when someone sleeps.
    alignas(64) std::atomic<uint32_t> wakeWord_{0};
    std::atomic<int> sleepers_{0};
    JobSlot jobs_[kMaxJobs];
};
