#include "tools/lib/worker_pool.h"

#include <chrono>
#include <system_error>

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif
#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace {

// Batch word: batch number in bits 8 up, job count in bits 0 to 7.
constexpr int kBatchShift = 8;
constexpr uint64_t kCountMask = 0xFF;
constexpr uint64_t kStop = UINT64_MAX;

// An idle worker spins with a pause for the gaps between the batches of one
// frame, then yields its core between looks for the serial part of a frame
// (tens of microseconds; on a busy machine the yield lets the threads with
// work run), then sleeps: a pool left idle between renders costs nothing.
constexpr auto kPauseBudget = std::chrono::microseconds(20);
constexpr auto kSpinBudget = std::chrono::microseconds(300);
// Pauses between looks at the clock while spinning.
constexpr int kPausesPerLook = 64;
// Pauses the caller waits for a job that runs on a worker before it yields
// (a few tens of microseconds).
constexpr int kCallerPauses = 2000;

inline void cpuRelax() {
#if defined(__SSE2__)
    _mm_pause();
#endif
}

void futexWait(std::atomic<uint32_t>& word, uint32_t value) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
#else
    word.wait(value);
#endif
}

void futexWakeAll(std::atomic<uint32_t>& word) {
#if defined(__linux__)
    syscall(SYS_futex, reinterpret_cast<uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
#else
    word.notify_all();
#endif
}

}  // namespace

WorkerPool::WorkerPool(int threads) {
    if (threads > kMaxThreads) threads = kMaxThreads;
    workers_.reserve(threads > 1 ? static_cast<size_t>(threads - 1) : 0);
    for (int t = 1; t < threads; ++t) {
        try {
            workers_.emplace_back([this, t] { work(t); });
        } catch (const std::system_error&) {
            break;  // no more threads to be had: the caller does the rest
        }
    }
    threads_ = static_cast<int>(workers_.size()) + 1;
}

WorkerPool::~WorkerPool() {
    batch_.store(kStop);
    wakeWord_.fetch_add(1);
    futexWakeAll(wakeWord_);
    for (auto& w : workers_) w.join();
}

void WorkerPool::attach(SynthEngine* e) {
    if (!workers_.empty()) engineSetParallel(e, parallelFor, this, threads());
}

bool WorkerPool::runUnclaimed(int k, uint64_t b) {
    JobSlot& slot = jobs_[k];
    uint64_t last = slot.claimed.load(std::memory_order_relaxed);
    // Claims only rise: a thread still holding an ended batch's word finds
    // every job of it claimed, and never runs a later batch's job by mistake.
    while (last < b) {
        if (slot.claimed.compare_exchange_weak(last, b, std::memory_order_acquire, std::memory_order_relaxed)) {
            // Claimed: the batch, its job and context stay until this ends.
            job_(context_, k);
            slot.ended.store(b, std::memory_order_release);
            return true;
        }
    }
    return false;
}

void WorkerPool::runBatch(uint64_t word, int thread) {
    const uint64_t b = word >> kBatchShift;
    const int count = static_cast<int>(word & kCountMask);
    bool ranOwn = false;
    for (int k = thread; k < count; k += threads_) ranOwn |= runUnclaimed(k, b);
    // A thread with no job of its own leaves the lines of the others alone.
    if (!ranOwn && thread != 0) return;
    for (int k = 0; k < count; ++k) {
        if (jobs_[k].claimed.load(std::memory_order_relaxed) < b) runUnclaimed(k, b);
    }
}

void WorkerPool::parallelFor(void* pool, int count, EngineJob job, void* jobContext) {
    auto& p = *static_cast<WorkerPool*>(pool);
    if (count <= 1 || p.workers_.empty()) {
        for (int k = 0; k < count; ++k) job(jobContext, k);
        return;
    }
    p.job_ = job;
    p.context_ = jobContext;
    const uint64_t b = ++p.batches_;
    const uint64_t word = (b << kBatchShift) | static_cast<uint64_t>(count);
    p.batch_.store(word);
    // Spinners see the word; sleepers need the futex word changed and a wake
    // call. (A worker counts itself a sleeper before its last look at the
    // batch word, so one that missed this batch is counted here.)
    p.wakeWord_.fetch_add(1);
    if (p.sleepers_.load() > 0) futexWakeAll(p.wakeWord_);
    p.runBatch(word, 0);
    // A job still running on a worker: wait with a pause, and after a while
    // yield, in case that worker waits for this core.
    for (int k = 0, spins = 0; k < count; ++k) {
        while (p.jobs_[k].ended.load(std::memory_order_acquire) != b) {
            if (++spins < kCallerPauses) cpuRelax();
            else std::this_thread::yield();
        }
    }
}

uint64_t WorkerPool::spinWhile(uint64_t seen) const {
    const auto start = std::chrono::steady_clock::now();
    bool yield = false;
    while (true) {
        for (int i = 0; i < kPausesPerLook; ++i) {
            const uint64_t now = batch_.load(std::memory_order_relaxed);
            if (now != seen) return now;
            if (yield) std::this_thread::yield();
            else cpuRelax();
        }
        const auto spent = std::chrono::steady_clock::now() - start;
        if (spent >= kSpinBudget) return seen;
        yield = spent >= kPauseBudget;
    }
}

void WorkerPool::sleepWhile(uint64_t seen) {
    // The futex word is read before the batch word: a batch published after
    // that look changes it, and the wait returns at once.
    const uint32_t wake = wakeWord_.load();
    sleepers_.fetch_add(1);
    if (batch_.load() == seen) futexWait(wakeWord_, wake);
    sleepers_.fetch_sub(1);
}

void WorkerPool::work(int thread) {
    uint64_t seen = batch_.load(std::memory_order_acquire);
    while (seen != kStop) {
        uint64_t now = spinWhile(seen);
        while (now == seen) {
            sleepWhile(seen);
            now = batch_.load();
        }
        // Acquire: the job and context written before the word.
        now = batch_.load(std::memory_order_acquire);
        if (now == kStop) return;
        runBatch(now, thread);
        seen = now;
    }
}
