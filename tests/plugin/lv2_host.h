#pragma once
// A small LV2 host on lilv for the plugin tests. It loads the bundle by its
// URI from the folder PIANOLA_LV2_PATH (the tests install it there), maps URIDs, runs the worker on a thread of its own,
// keeps the log, writes the control sequence of every run() and reads the
// notify output, and delivers the worker's responses after each run(), as a
// DAW's audio thread does.
#include <lilv/lilv.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include <lv2/atom/forge.h>
#include <lv2/log/log.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

class Lv2Host {
public:
    // Instantiates the plugin at the sample rate; ok() tells whether it worked.
    explicit Lv2Host(double rate);
    ~Lv2Host();
    Lv2Host(const Lv2Host&) = delete;
    Lv2Host& operator=(const Lv2Host&) = delete;

    bool ok() const { return instance_ != nullptr; }
    void activate();

    // Events for the next run(), at a frame of it (in the order given).
    void midi(uint32_t frame, const std::vector<uint8_t>& bytes);
    void setBank(const std::string& path);  // patch:Set of the bank parameter
    void getBank();                         // patch:Get of the bank parameter
    // A control port's value, by its symbol, from the next run() on (every
    // control port starts at its default, as hosts set them); false when
    // the plugin has no such port.
    bool setControl(const std::string& symbol, float value);
    // A time:Position of the host's transport: its speed (0: stopped) and
    // the timeline frame it is at.
    void position(uint32_t frame, float speed, int64_t timelineFrame);

    // One run() of `frames` into the two outputs, then the worker's responses.
    // Allocations made inside the plugin during both are counted.
    void run(uint32_t frames, float* left, float* right);
    // Waits until the worker has done everything scheduled so far; its
    // responses are delivered after the next run().
    void settle();
    // As settle(), but gives up after `limit`; false when the worker is still busy.
    bool settleFor(std::chrono::milliseconds limit);
    // Sets the bank at once: patch:Set, the worker, and the swap, all before
    // the next audio.
    void loadBank(const std::string& path);

    long allocations() const { return allocations_; }
    double runSeconds() const { return runSeconds_; }                        // wall time spent inside run() itself
    long instantiateAllocations() const { return instantiateAllocations_; }  // the plugin's, in instantiate()
    std::vector<std::string> log();                             // "error: ...", "warning: ...", "note: ..."
    std::string notifiedPath() const { return notifiedPath_; }  // last patch:Set on notify

    // The plugin's state as a Turtle document, and restoring one. A
    // thread-safe restore hands the bank over through the worker (deliver
    // it with run(0), settle(), run(0)); `worker` false offers it without
    // the worker, as no host should.
    std::string saveState();
    // The plugin's save() called directly: each stored value by its key's
    // URI (a string without its end byte).
    std::map<std::string, std::string> savedValues();
    bool restoreState(const std::string& turtle, bool threadSafe = false, bool worker = true);
    // The labels of the bundle's presets by their URIs, and restoring one
    // as a host does when it is chosen (run() not running).
    std::map<std::string, std::string> presets();
    // The plugin's program names as a MIDNAM document, and how often it has
    // told the host they changed.
    std::string midnam();
    int namesChanged() const { return namesChanged_.load(); }
    bool loadPreset(const std::string& uri);

private:
    struct Event {
        uint32_t frame;
        uint32_t type;
        std::vector<uint8_t> body;  // MIDI bytes or an atom object's body
        bool object;
    };

    // Queues an atom object of type `otype` at a frame; `body` writes its properties.
    void queueObject(uint32_t frame, const char* otype, const std::function<void(LV2_Atom_Forge&)>& body);
    void patchMessage(const char* kind, const std::string* path);
    LV2_URID map(const char* uri);
    const char* unmap(LV2_URID urid);
    void workerLoop();
    void readNotify();
    std::vector<const LV2_Feature*> features(bool withSchedule, bool threadSafeRestore = false);

    static LV2_URID mapCallback(LV2_URID_Map_Handle h, const char* uri);
    static const char* unmapCallback(LV2_URID_Unmap_Handle h, LV2_URID urid);
    static LV2_Worker_Status scheduleCallback(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data);
    static LV2_Worker_Status respondCallback(LV2_Worker_Respond_Handle h, uint32_t size, const void* data);
    static LV2_State_Status storeCallback(LV2_State_Handle h, uint32_t key, const void* value, size_t size,
                                          uint32_t type, uint32_t flags);
    static int logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...);
    static int logVprintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap);

    double rate_;
    LilvWorld* world_ = nullptr;
    const LilvPlugin* plugin_ = nullptr;
    LilvInstance* instance_ = nullptr;
    const LV2_Worker_Interface* worker_ = nullptr;

    std::mutex mapMutex_;
    std::unordered_map<std::string, LV2_URID> ids_;
    std::vector<std::string> uris_;
    LV2_URID_Map map_;
    LV2_URID_Unmap unmap_;
    LV2_Worker_Schedule schedule_;
    LV2_Log_Log log_;
    struct MidnamUpdate {
        void* handle;
        void (*update)(void* handle);
    } midnamUpdate_;
    std::atomic<int> namesChanged_{0};
    LV2_Feature mapFeature_, unmapFeature_, scheduleFeature_, logFeature_, threadSafeRestoreFeature_, midnamFeature_;

    std::vector<Event> pending_;
    std::vector<uint64_t> control_, notify_;  // atom buffers, 8-byte aligned
    std::vector<float> controlPorts_;         // every port's value (control ports only are connected)
    LV2_Atom_Forge forge_;
    std::string notifiedPath_;
    long allocations_ = 0;
    double runSeconds_ = 0;
    long instantiateAllocations_ = 0;

    std::mutex workMutex_;
    std::condition_variable workWake_, workIdle_;
    std::deque<std::vector<uint8_t>> jobs_, responses_;
    bool busy_ = false, quit_ = false;
    std::thread thread_;

    std::mutex logMutex_;
    std::vector<std::string> logLines_;
};

// How many lines of a host's log begin with `start`.
size_t countLines(const std::vector<std::string>& log, const std::string& start);
