#include "plugin/file_reader.h"

#include <dlfcn.h>

#include <condition_variable>
#include <mutex>
#include <thread>

struct FileReaderShared {
    std::mutex mutex;
    std::condition_variable wake, done;
    std::function<void()> call;  // the call to make; empty when none waits
    bool busy = false;           // a call runs
    uint64_t finished = 0;       // calls returned so far
    bool quit = false;
    std::thread thread;
};

namespace {

void readerLoop(std::shared_ptr<FileReaderShared> s) {
    std::unique_lock<std::mutex> lock(s->mutex);
    for (;;) {
        s->wake.wait(lock, [&] { return s->quit || s->call; });
        if (!s->call) return;  // quit
        std::function<void()> call = std::move(s->call);
        s->call = nullptr;
        lock.unlock();
        try {
            call();
        } catch (...) {
            // A call that fails (no memory) has its own record of what it got done.
        }
        call = nullptr;  // what it owns goes with it, off the lock
        lock.lock();
        s->busy = false;
        ++s->finished;
        s->done.notify_all();
        if (s->quit) return;
    }
}

// Keeps this library loaded for good: a thread left running its code must
// not see it unloaded under it when the host closes the plugin.
void keepLoaded() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&keepLoaded), &info) != 0 && info.dli_fname)
        dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}

}  // namespace

void fileReaderStart(FileReader& r) {
    r.shared = std::make_shared<FileReaderShared>();
    r.shared->thread = std::thread(readerLoop, r.shared);
}

FileCall fileReaderCall(FileReader& r, std::chrono::nanoseconds limit, std::function<void()> call) {
    FileReaderShared& s = *r.shared;
    std::unique_lock<std::mutex> lock(s.mutex);
    if (s.busy) return FileCall::Busy;
    s.call = std::move(call);
    s.busy = true;
    const uint64_t ticket = s.finished + 1;
    s.wake.notify_one();
    const bool returned = s.done.wait_for(lock, limit, [&] { return s.finished >= ticket; });
    return returned ? FileCall::Done : FileCall::TimedOut;
}

void fileReaderStop(FileReader& r) {
    if (!r.shared) return;
    FileReaderShared& s = *r.shared;
    bool hangs;
    {
        std::lock_guard<std::mutex> lock(s.mutex);
        s.quit = true;
        hangs = s.busy;
    }
    s.wake.notify_one();
    if (hangs) {
        keepLoaded();
        s.thread.detach();
    } else {
        s.thread.join();
    }
    r.shared.reset();
}
