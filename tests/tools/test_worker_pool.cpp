#include "tools/lib/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

namespace {

// Counts each job's runs; job k works k % 5 units, so that threads finish
// at different times and take each other's jobs.
struct Tally {
    std::atomic<int> runs[WorkerPool::kMaxJobs];
    std::atomic<uint64_t> sink{0};
    Tally() {
        for (auto& r : runs) r = 0;
    }
    static void job(void* self, int k) {
        auto& t = *static_cast<Tally*>(self);
        uint64_t x = static_cast<uint64_t>(k);
        for (int i = 0; i < (k % 5) * 200; ++i) x = x * 6364136223846793005u + 1;
        t.sink.fetch_add(x, std::memory_order_relaxed);
        t.runs[k].fetch_add(1, std::memory_order_relaxed);
    }
};

// Runs `batches` batches of the counts in turn; true when every job of
// every batch ran exactly once, and had ended when parallelFor returned.
bool everyJobOnce(WorkerPool& pool, const std::vector<int>& counts, int batches) {
    Tally tally;
    for (int b = 0; b < batches; ++b) {
        const int count = counts[b % counts.size()];
        WorkerPool::parallelFor(&pool, count, Tally::job, &tally);
        for (int k = 0; k < WorkerPool::kMaxJobs; ++k) {
            if (tally.runs[k].exchange(0) != (k < count ? 1 : 0)) return false;
        }
    }
    return true;
}

}  // namespace

TEST(WorkerPool, RunsEveryJobOnceForAnyCountOfJobsAndThreads) {
    // Fewer jobs than threads, as many, more, and the most a batch holds.
    const std::vector<int> counts = {2, 3, 8, 1, 17, 64, WorkerPool::kMaxJobs, 5};
    for (int threads : {1, 2, 3, 8, 16}) {
        WorkerPool pool(threads);
        EXPECT_EQ(pool.threads(), threads);
        EXPECT_TRUE(everyJobOnce(pool, counts, 400)) << threads << " threads";
    }
    // Out of range: no workers, or at most kMaxThreads in all.
    EXPECT_EQ(WorkerPool(0).threads(), 1);
    EXPECT_EQ(WorkerPool(WorkerPool::kMaxThreads + 5).threads(), WorkerPool::kMaxThreads);
}

TEST(WorkerPool, WakesSleepingWorkersAndStopsFromAnyState) {
    // Workers asleep (long past their spin) take the next batch; pools stop
    // while spinning, while asleep and right after starting, without a hang.
    for (int round = 0; round < 3; ++round) {
        WorkerPool pool(4);
        EXPECT_TRUE(everyJobOnce(pool, {4}, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_TRUE(everyJobOnce(pool, {4, 7}, 10));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (int round = 0; round < 50; ++round) {
        WorkerPool busy(8);
        EXPECT_TRUE(everyJobOnce(busy, {8, 3}, 20));
        WorkerPool idle(8);
    }
}
