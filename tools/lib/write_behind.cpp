#include "tools/lib/write_behind.h"

#include <system_error>

WriteBehind::WriteBehind(uint32_t chunkFrames, Write write, bool threaded)
    : write_(std::move(write)), slotFloats_(2 * static_cast<size_t>(chunkFrames)) {
    buffers_.resize(slotFloats_ * (threaded ? kSlots : 1));
    if (!threaded) return;
    try {
        thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
        // No thread to be had: every write happens in push(), in slot 0.
    }
}

// A destructor must not throw: what the thread threw is dropped here (the
// caller that wants it calls finish()).
WriteBehind::~WriteBehind() { join(); }

float* WriteBehind::slot() {
    if (!thread_.joinable()) return buffers_.data();
    std::unique_lock<std::mutex> lock(mutex_);
    freed_.wait(lock, [this] { return queued_ < kSlots; });
    return buffers_.data() + head_ * slotFloats_;
}

bool WriteBehind::push(uint32_t frames) {
    if (!thread_.joinable()) {
        if (!failed_) failed_ = !write_(buffers_.data(), frames);
        return !failed_;
    }
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {
            rethrow();
            return false;
        }
        frames_[head_] = frames;
        head_ = (head_ + 1) % kSlots;
        ++queued_;
    }
    filled_.notify_one();
    return true;
}

void WriteBehind::join() {
    if (!thread_.joinable()) return;
    {
        const std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
    }
    filled_.notify_one();
    thread_.join();
}

void WriteBehind::rethrow() {
    if (!thrown_) return;
    std::exception_ptr e = thrown_;
    thrown_ = nullptr;
    std::rethrow_exception(e);
}

bool WriteBehind::finish() {
    join();
    rethrow();
    return !failed_;
}

void WriteBehind::run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        filled_.wait(lock, [this] { return queued_ > 0 || closing_; });
        if (queued_ == 0) return;  // closing, and everything is written
        const int tail = (head_ - queued_ + kSlots) % kSlots;
        const bool skip = failed_;
        lock.unlock();
        // The caller fills other slots meanwhile: this one is not handed
        // out again until it is counted free below.
        bool ok = true;
        std::exception_ptr thrown;
        try {
            ok = skip || write_(buffers_.data() + tail * slotFloats_, frames_[tail]);
        } catch (...) {
            thrown = std::current_exception();
        }
        lock.lock();
        if (thrown) thrown_ = thrown;
        if (!ok || thrown) failed_ = true;
        --queued_;
        freed_.notify_one();
    }
}
