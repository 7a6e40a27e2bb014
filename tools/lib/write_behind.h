#pragma once
// Audio written behind the render: chunks of interleaved stereo pass, in
// order, to a thread of their own that converts and writes them while the
// caller renders the next. The caller fills slot() and hands it on with
// push(); the thread runs `write` on each chunk. Unthreaded, push() writes
// at once into the one slot there is. An exception `write` throws on the
// thread (memory running out) stops the writing and is thrown again on the
// caller's thread, by the next push() or by finish().
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

class WriteBehind {
public:
    // Writes a chunk (it may change the samples); false stops the writing.
    using Write = std::function<bool(float* stereo, uint32_t frames)>;
    // Chunks in flight at most: one being written, the rest rendered ahead.
    static constexpr int kSlots = 3;

    // Slots of `chunkFrames` stereo frames. `threaded` starts the thread;
    // when the system refuses it, the writes happen in push().
    WriteBehind(uint32_t chunkFrames, Write write, bool threaded);
    // Waits for the chunks pushed so far to be written.
    ~WriteBehind();
    WriteBehind(const WriteBehind&) = delete;
    WriteBehind& operator=(const WriteBehind&) = delete;

    // The buffer for the next chunk (waits while every slot is taken).
    float* slot();
    // Queues the first `frames` frames of slot(). False once a write has
    // failed: the chunks after it are dropped.
    bool push(uint32_t frames);
    // Waits until every chunk pushed is written; false when a write failed.
    bool finish();

private:
    void run();
    void join();
    void rethrow();  // the exception of the thread, if any, on this thread

    Write write_;
    size_t slotFloats_;
    std::vector<float> buffers_;
    uint32_t frames_[kSlots] = {};
    int head_ = 0;    // the slot the caller fills next
    int queued_ = 0;  // slots pushed and not yet written
    bool failed_ = false, closing_ = false;
    std::exception_ptr thrown_;
    std::mutex mutex_;
    std::condition_variable filled_;  // a slot was pushed, or the writing closes
    std::condition_variable freed_;   // a slot was written
    std::thread thread_;
};
