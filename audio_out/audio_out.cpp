#include "audio_out/audio_out.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

namespace {

// Placement storage: the record lives for the whole process and is never
// destroyed, so the process may end at any moment while the thread runs.
alignas(AudioOutState) unsigned char gStateStorage[sizeof(AudioOutState)];

constexpr uint32_t kRingMask = kAudioRingBytes - 1;
// Positions are handled in whole 8-frame (32-byte) steps.
constexpr uint32_t kStepMask = ~31u;
// Real-time priority asked for: well below the kernel's threaded interrupt
// handlers (50), above every normal thread.
constexpr int kFifoPriority = 10;

// Holds a mutex for its scope.
class Hold {
public:
    explicit Hold(pthread_mutex_t& m) : m_(&m) { pthread_mutex_lock(m_); }
    ~Hold() { release(); }
    void release() {
        if (m_) pthread_mutex_unlock(m_);
        m_ = nullptr;
    }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    pthread_mutex_t* m_;
};

// Waits on the event's condition, its mutex held, until done() or `ms` have
// passed on the monotonic clock; the result is done()'s last answer.
template <class Done>
bool waitFor(AudioOutEvent& e, uint32_t ms, Done done) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    until.tv_sec += ms / 1000;
    until.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    if (until.tv_nsec >= 1000000000L) {
        until.tv_sec += 1;
        until.tv_nsec -= 1000000000L;
    }
    while (!done()) {
        if (pthread_cond_timedwait(&e.cv, &e.mutex, &until) == ETIMEDOUT) return done();
    }
    return true;
}

void eventInit(AudioOutEvent& e) {
    pthread_mutex_init(&e.mutex, nullptr);
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&e.cv, &attr);
    pthread_condattr_destroy(&attr);
    e.signalled = false;
}

void eventSignal(AudioOutEvent& e) {
    {
        Hold hold(e.mutex);
        e.signalled = true;
    }
    pthread_cond_signal(&e.cv);
}

// Waits until the event is signalled or `ms` have passed; either way the
// event is reset on return.
void eventWait(AudioOutEvent& e, uint32_t ms) {
    Hold hold(e.mutex);
    waitFor(e, ms, [&] { return e.signalled; });
    e.signalled = false;
}

// Zeroes every plain field and the staging buffer; the synchronisation
// objects keep their identity (they are never in use here: the previous
// thread, if any, has ended).
void stateClear(AudioOutState& s) {
    s.device = nullptr;
    s.callback = nullptr;
    s.context = 0;
    s.scale = 0.0f;
    s.stopFlag.store(0);
    s.thread = pthread_t();
    s.threadCreated = 0;
    s.region = AudioRegion{};
    s.playPosition = 0;
    s.writePosition = 0;
    s.threadId.store(0);
    s.wake.signalled = false;
    s.queryPosition = 0;
    s.bytesDelivered = 0;
    s.lastReported = 0;
    s.format = AudioFormat{};
    std::memset(s.staging, 0, sizeof(s.staging));
    s.passes.store(0);
    s.threadRunning = false;
    s.closeGaveUp = false;
    s.ended.signalled = false;
}

// Asks for SCHED_FIFO; where that is refused (a normal user), for the
// real-time priority RLIMIT_RTPRIO grants, else for the lowest nice value
// RLIMIT_NICE grants. A refusal leaves the thread as it is.
void raisePriority(pid_t tid) {
    sched_param param{};
    param.sched_priority = std::min(kFifoPriority, sched_get_priority_max(SCHED_FIFO));
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur > 0) {
        param.sched_priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kFifoPriority));
        if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) == 0) return;
    }
    if (getrlimit(RLIMIT_NICE, &limit) == 0) {
        // RLIMIT_NICE n allows nice values down to 20 - n.
        const int lowest = 20 - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 40));
        errno = 0;
        const int current = getpriority(PRIO_PROCESS, static_cast<id_t>(tid));
        if (errno == 0 && lowest < current) setpriority(PRIO_PROCESS, static_cast<id_t>(tid), lowest);
    }
}

bool stopRequested(const AudioOutState& s) { return (s.stopFlag.load() & 0xFFu) != 0; }

// Reads the play position, restoring a lost ring. Another error keeps the
// last position, so the pass finds nothing to do. False when the ring stays
// lost for this pass's remaining tries or a stop is requested.
bool readPlayPosition(AudioOutState& s, uint32_t& tries) {
    for (;;) {
        uint32_t position = 0;
        const AudioDeviceResult r = s.device->getPosition(&position);
        if (r == AudioDeviceOk) s.playPosition = position & kRingMask;
        if (r != AudioDeviceLost) return true;
        if (tries == 0 || stopRequested(s)) return false;
        --tries;
        s.device->restore();
    }
}

// Converts the d bytes' worth of staging samples into the locked regions,
// the first region from the start of the staging buffer, the second where
// the first ended. Never reads past what the callback rendered.
void convertIntoRegions(AudioOutState& s, uint32_t d) {
    const uint32_t rendered = d / 2;
    const uint32_t firstSamples = s.region.first ? std::min(s.region.firstBytes / 2, rendered) : 0;
    if (firstSamples) audioOutConvert(s.staging, s.region.first, firstSamples, s.scale);
    const uint32_t secondSamples = s.region.second ? std::min(s.region.secondBytes / 2, rendered - firstSamples) : 0;
    if (secondSamples) audioOutConvert(s.staging + firstSamples, s.region.second, secondSamples, s.scale);
}

// One pass: render and write everything the device has played since the
// last pass. Holds the lock from the position query to the unlock.
void audioOutPass(AudioOutState& s) {
    s.region = AudioRegion{};
    Hold hold(s.lock);
    uint32_t tries = kAudioRestoreTries;
    while (readPlayPosition(s, tries)) {
        const uint32_t p = s.playPosition & kStepMask;
        // Bytes played since the last pass, 32 to 65504, modulo the ring.
        const uint32_t d = (p - s.writePosition) & kRingMask;
        if (d == 0) break;
        s.bytesDelivered += d;
        const uint32_t offset = s.writePosition;
        const AudioDeviceResult r = s.device->lock(offset, d, &s.region);
        s.writePosition = p;
        if (r == AudioDeviceLost) {
            // The played bytes are given up: the callback is not asked for them.
            s.region = AudioRegion{};
            if (tries == 0 || stopRequested(s)) break;
            --tries;
            s.device->restore();
            continue;
        }
        if (r != AudioDeviceOk) s.region = AudioRegion{};
        // Rendered even when the region could not be locked, so the source
        // stays in step with the device. Without a callback: silence.
        if (s.callback) s.callback(s.context, s.staging, d / 4);
        else std::memset(s.staging, 0, d / 4 * 2 * sizeof(float));
        convertIntoRegions(s, d);
        s.device->unlock(s.region);
        break;
    }
    s.passes.fetch_add(1);
}

void* threadEntry(void*) {
    audioOutThread();
    return nullptr;
}

}  // namespace

AudioOutState& audioOutInstance() {
    static AudioOutState* state = [] {
        auto* s = new (gStateStorage) AudioOutState();
        pthread_mutexattr_t attr;
        pthread_mutexattr_init(&attr);
        pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
        pthread_mutex_init(&s->lock, &attr);
        pthread_mutexattr_destroy(&attr);
        eventInit(s->wake);
        eventInit(s->ended);
        return s;
    }();
    return *state;
}

void audioOutThread() {
    AudioOutState& s = audioOutInstance();
    const pid_t tid = gettid();
    s.threadId.store(tid);
    raisePriority(tid);
    while (!stopRequested(s)) {
        eventWait(s.wake, kAudioPassMs);
        audioOutPass(s);
    }
    Hold hold(s.ended.mutex);
    s.threadRunning = false;
    if (s.closeGaveUp && s.device) {
        // audioOutClose stopped waiting; the device is released by the last
        // one using it.
        s.device->release();
        s.device = nullptr;
    }
    pthread_cond_broadcast(&s.ended.cv);
}

uint32_t audioOutStart(RenderCallback callback, uint32_t context, AudioDevice* device) {
    AudioOutState& s = audioOutInstance();
    {
        // A thread that outlived an earlier close still uses the record.
        Hold hold(s.ended.mutex);
        if (s.threadRunning) return 0;
    }
    stateClear(s);
    s.callback = callback;
    s.context = context;
    s.device = device ? device : &audioDeviceSdl();

    auto fail = [] {
        audioOutClose();
        return 0u;
    };
    if (s.device->open() != AudioDeviceOk) return fail();
    s.format = kAudioOutFormat;
    if (s.device->createRing(s.format, kAudioRingBytes) != AudioDeviceOk) return fail();

    // The ring starts as 65536 bytes of silence.
    AudioRegion whole{};
    if (s.device->lock(0, 0, &whole) != AudioDeviceOk) return fail();
    if (whole.first) std::memset(whole.first, 0, whole.firstBytes);
    if (whole.second) std::memset(whole.second, 0, whole.secondBytes);
    if (s.device->unlock(whole) != AudioDeviceOk) return fail();

    s.bytesDelivered = 0xFFFF0000u;
    s.lastReported = 0xFFFF0000u;
    s.wake.signalled = false;
    if (s.device->play() != AudioDeviceOk) return fail();
    s.scale = kAudioFullScale;

    {
        Hold hold(s.ended.mutex);
        s.threadRunning = true;
    }
    if (pthread_create(&s.thread, nullptr, threadEntry, nullptr) == 0) {
        s.threadCreated = 1;
    } else {
        // Without its thread the ring keeps looping its silence.
        Hold hold(s.ended.mutex);
        s.threadRunning = false;
    }
    return 0xFFFFFFFFu;
}

void audioOutClose() {
    AudioOutState& s = audioOutInstance();
    s.stopFlag.fetch_add(1);
    bool releaseHere = true;
    if (s.threadCreated) {
        Hold hold(s.ended.mutex);
        const bool ended = waitFor(s.ended, kAudioCloseWaitMs, [&] { return !s.threadRunning; });
        if (ended) {
            hold.release();
            pthread_join(s.thread, nullptr);
        } else {
            // The thread is stuck in its callback: leave it the device.
            s.closeGaveUp = true;
            releaseHere = false;
            pthread_detach(s.thread);
        }
        s.threadCreated = 0;
    }
    if (releaseHere && s.device) {
        s.device->release();
        s.device = nullptr;
    }
}

uint32_t audioOutGetPosition() {
    AudioOutState& s = audioOutInstance();
    Hold hold(s.lock);
    uint32_t position = 0;
    if (s.device && s.device->getPosition(&position) == AudioDeviceOk) s.queryPosition = position & kRingMask;
    const uint32_t d = (s.queryPosition - s.writePosition) & kRingMask;
    // A quarter ring or more past the write position means the thread is
    // late (or has not made its first pass): the count would jump, so the
    // last result stands.
    const uint32_t result = d >= kAudioRingBytes / 4 ? s.lastReported : s.bytesDelivered + d;
    s.lastReported = result;
    return result;
}

void audioOutSetVolume(float volume) {
    AudioOutState& s = audioOutInstance();
    Hold hold(s.lock);
    s.scale = volume * kAudioFullScale;
}

void audioOutWake() { eventSignal(audioOutInstance().wake); }

void audioOutLock() { pthread_mutex_lock(&audioOutInstance().lock); }

void audioOutUnlock() { pthread_mutex_unlock(&audioOutInstance().lock); }
