#include "tools/lib/worker_pool.h"

WorkerPool::WorkerPool(int threads) {
    if (threads > kMaxThreads) threads = kMaxThreads;
    for (int t = 1; t < threads; ++t) workers_.emplace_back([this] { work(); });
}

WorkerPool::~WorkerPool() {
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    for (auto& w : workers_) w.join();
}

void WorkerPool::attach(SynthEngine* e) {
    if (!workers_.empty()) engineSetParallel(e, parallelFor, this, threads());
}

uint64_t WorkerPool::runJobs() {
    uint64_t t = ticket_.load();
    while (true) {
        const uint32_t k = static_cast<uint32_t>(t);
        const uint32_t count = static_cast<uint32_t>(t >> 32) & 0xFFu;
        if (k >= count) return t;
        if (ticket_.compare_exchange_weak(t, t + 1)) {
            // Claimed: the batch cannot change until this job is done.
            job_.load()(context_.load(), static_cast<int>(k));
            done_.fetch_add(1);
            t = ticket_.load();
        }
    }
}

void WorkerPool::parallelFor(void* pool, int count, EngineJob job, void* jobContext) {
    auto& p = *static_cast<WorkerPool*>(pool);
    p.job_ = job;
    p.context_ = jobContext;
    p.done_ = 0;
    const uint64_t batch = (p.ticket_.load() >> 40) + 1;
    {
        const std::lock_guard<std::mutex> lock(p.mutex_);
        p.ticket_ = (batch << 40) | (static_cast<uint64_t>(count) << 32);
    }
    p.wake_.notify_all();
    p.runJobs();
    while (p.done_.load() < count) std::this_thread::yield();
}

void WorkerPool::work() {
    uint64_t seen = ticket_.load();
    while (true) {
        // A frame's jobs come every few hundred microseconds while a render
        // runs: spin a little before sleeping until the ticket changes.
        uint64_t now = ticket_.load();
        for (int spin = 0; now == seen && !stop_ && spin < 2000; ++spin) {
            std::this_thread::yield();
            now = ticket_.load();
        }
        if (now == seen) {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || ticket_.load() != seen; });
        }
        if (stop_) return;
        seen = runJobs();
    }
}
