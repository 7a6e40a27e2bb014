/*
 * Runs one LV2 plugin instance through lilv, with the caller as the audio thread and a second
 * thread as the worker. Events gather in pending_ until run() writes them as one atom sequence,
 * calls the plugin, reads the notify port and delivers finished worker responses. Work the plugin
 * schedules passes through jobs_ to the worker thread and comes back through responses_, both
 * guarded by workMutex_. A result from the worker therefore takes a run() to ask for it, settle()
 * to wait for it and another run() to be sure of its delivery.
 */
#include "plugin/lv2_host.h"

#include <lv2/atom/util.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/presets/presets.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "support/allocations/allocation_counter.h"

namespace {

// The atom buffers are vectors of uint64_t, so this is divided by 8 for their length: 65536 bytes
// are 8192 elements.
constexpr size_t kAtomBufferBytes = 1 << 16;
constexpr const char* kBankUri = PIANOLA_LV2_URI "#bank";

// lilv asks this for port values while it takes a state. Null leaves them out, so the saved state
// holds only what the plugin stores itself.
const void* noPortValue(const char*, void*, uint32_t* size, uint32_t* type) {
    *size = 0;
    *type = 0;
    return nullptr;
}

}  // namespace

Lv2Host::Lv2Host(double rate) : rate_(rate) {
    // The plugin gets pointers to these members and to this object, so the host must stay at one
    // address for its whole life.
    map_ = {this, mapCallback};
    unmap_ = {this, unmapCallback};
    schedule_ = {this, scheduleCallback};
    log_ = {this, logPrintf, logVprintf};
    mapFeature_ = {LV2_URID__map, &map_};
    unmapFeature_ = {LV2_URID__unmap, &unmap_};
    scheduleFeature_ = {LV2_WORKER__schedule, &schedule_};
    logFeature_ = {LV2_LOG__log, &log_};
    threadSafeRestoreFeature_ = {LV2_STATE__threadSafeRestore, nullptr};
    midnamUpdate_ = {this, [](void* h) { ++static_cast<Lv2Host*>(h)->namesChanged_; }};
    midnamFeature_ = {"http://ardour.org/lv2/midnam#update", &midnamUpdate_};
    control_.assign(kAtomBufferBytes / 8, 0);
    notify_.assign(kAtomBufferBytes / 8, 0);
    // Initializing the forge maps the atom types through map_, which must be filled in before
    // this.
    lv2_atom_forge_init(&forge_, &map_);

    world_ = lilv_world_new();
    LilvNode* path = lilv_new_string(world_, PIANOLA_LV2_PATH);
    // The path has to be set before the bundles are loaded; lilv then searches this folder instead
    // of the default ones.
    lilv_world_set_option(world_, LILV_OPTION_LV2_PATH, path);
    lilv_node_free(path);
    lilv_world_load_all(world_);
    LilvNode* uri = lilv_new_uri(world_, PIANOLA_LV2_URI);
    plugin_ = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world_), uri);
    lilv_node_free(uri);
    // On either early return instance_ stays null, which is what ok() tests; the destructor copes
    // with a missing thread or instance.
    if (!plugin_) return;
    // The thread sleeps until a job arrives and needs worker_ only then, so the plugin must not
    // schedule work before worker_ is set below.
    thread_ = std::thread([this] { workerLoop(); });
    const auto f = features(true);
    allocationCountStart();
    instance_ = lilv_plugin_instantiate(plugin_, rate_, f.data());
    instantiateAllocations_ = allocationCountStop();
    if (!instance_) return;
    worker_ =
        static_cast<const LV2_Worker_Interface*>(lilv_instance_get_extension_data(instance_, LV2_WORKER__interface));
    // Ports 0 and 1 are connected once, so control_ and notify_ must not be resized afterwards.
    // Ports 2 and 3, the audio outputs, are connected anew in each run().
    lilv_instance_connect_port(instance_, 0, control_.data());
    lilv_instance_connect_port(instance_, 1, notify_.data());
    const uint32_t ports = lilv_plugin_get_num_ports(plugin_);
    // Sized in full before the loop, because the plugin keeps pointers to the elements. The index
    // is the port's own, so the places of other ports stay unused.
    controlPorts_.assign(ports, 0.0f);
    std::vector<float> defaults(ports);
    lilv_plugin_get_port_ranges_float(plugin_, nullptr, nullptr, defaults.data());
    LilvNode* controlClass = lilv_new_uri(world_, LV2_CORE__ControlPort);
    for (uint32_t i = 0; i < ports; ++i) {
        if (!lilv_port_is_a(plugin_, lilv_plugin_get_port_by_index(plugin_, i), controlClass)) continue;
        controlPorts_[i] = defaults[i];
        lilv_instance_connect_port(instance_, i, &controlPorts_[i]);
    }
    lilv_node_free(controlClass);
}

// The plugin reads the connected element itself, so storing the value is enough and no port needs
// to be connected again.
bool Lv2Host::setControl(const std::string& symbol, float value) {
    LilvNode* name = lilv_new_string(world_, symbol.c_str());
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin_, name);
    lilv_node_free(name);
    if (port) controlPorts_[lilv_port_get_index(plugin_, port)] = value;
    return port != nullptr;
}

// The worker may be inside the plugin, so it is joined before the instance is freed; the world
// goes last because the plugin data belongs to it. Jobs still queued are dropped.
Lv2Host::~Lv2Host() {
    if (thread_.joinable()) {
        {
            // Setting quit_ under the lock keeps the worker from missing the wake-up between
            // testing its condition and going to sleep.
            std::lock_guard<std::mutex> lock(workMutex_);
            quit_ = true;
        }
        workWake_.notify_all();
        thread_.join();
    }
    if (instance_) lilv_instance_free(instance_);
    lilv_world_free(world_);
}

// Builds the null-terminated array that LV2 expects. It points to members of this host, but the
// vector itself must live until the call that takes its data() returns.
std::vector<const LV2_Feature*> Lv2Host::features(bool withSchedule, bool threadSafeRestore) {
    std::vector<const LV2_Feature*> f = {&mapFeature_, &unmapFeature_, &logFeature_, &midnamFeature_};
    if (withSchedule) f.push_back(&scheduleFeature_);
    if (threadSafeRestore) f.push_back(&threadSafeRestoreFeature_);
    f.push_back(nullptr);
    return f;
}

void Lv2Host::activate() { lilv_instance_activate(instance_); }

// run() writes events in the order they were queued, without sorting, so callers queue them by
// ascending frame.
void Lv2Host::midi(uint32_t frame, const std::vector<uint8_t>& bytes) {
    pending_.push_back({frame, map(LV2_MIDI__MidiEvent), bytes, false});
}

// Forges the object in a scratch buffer of 8 KiB (1024 times 8 bytes) with a forge of its own,
// then keeps a copy of its body in pending_. The object with all its properties has to fit there.
void Lv2Host::queueObject(uint32_t frame, const char* otype, const std::function<void(LV2_Atom_Forge&)>& body) {
    uint64_t buffer[1024];
    LV2_Atom_Forge f;
    lv2_atom_forge_init(&f, &map_);
    lv2_atom_forge_set_buffer(&f, reinterpret_cast<uint8_t*>(buffer), sizeof buffer);
    LV2_Atom_Forge_Frame object;
    auto* obj = reinterpret_cast<LV2_Atom*>(buffer);
    lv2_atom_forge_object(&f, &object, 0, map(otype));
    body(f);
    lv2_atom_forge_pop(&f, &object);
    // obj + 1 skips the atom header; run() writes a new one from the stored type and size.
    const auto* bytes = reinterpret_cast<const uint8_t*>(obj + 1);
    pending_.push_back({frame, obj->type, std::vector<uint8_t>(bytes, bytes + obj->size), true});
}

// Queues a patch message: an object of `kind` with the bank as its
// property and, for a patch:Set, the path as its value.
void Lv2Host::patchMessage(const char* kind, const std::string* path) {
    queueObject(0, kind, [&](LV2_Atom_Forge& f) {
        lv2_atom_forge_key(&f, map(LV2_PATCH__property));
        lv2_atom_forge_urid(&f, map(kBankUri));
        if (path) {
            lv2_atom_forge_key(&f, map(LV2_PATCH__value));
            lv2_atom_forge_path(&f, path->c_str(), static_cast<uint32_t>(path->size()));
        }
    });
}

void Lv2Host::position(uint32_t frame, float speed, int64_t timelineFrame) {
    queueObject(frame, LV2_TIME__Position, [&](LV2_Atom_Forge& f) {
        lv2_atom_forge_key(&f, map(LV2_TIME__frame));
        lv2_atom_forge_long(&f, timelineFrame);
        lv2_atom_forge_key(&f, map(LV2_TIME__speed));
        lv2_atom_forge_float(&f, speed);
    });
}

void Lv2Host::setBank(const std::string& path) { patchMessage(LV2_PATCH__Set, &path); }

void Lv2Host::getBank() { patchMessage(LV2_PATCH__Get, nullptr); }

// Pending events are used up by this call, even when it plays 0 frames. Both the plugin's run()
// and the delivery of responses count towards allocations_, but only the former towards
// runSeconds_.
void Lv2Host::run(uint32_t frames, float* left, float* right) {
    // Stands in for a null output and has room for 2 frames, so null is only for calls as short as
    // loadBank's run(0).
    float dummy[2];
    lv2_atom_forge_set_buffer(&forge_, reinterpret_cast<uint8_t*>(control_.data()), kAtomBufferBytes);
    LV2_Atom_Forge_Frame seq;
    lv2_atom_forge_sequence_head(&forge_, &seq, 0);
    for (const Event& e : pending_) {
        lv2_atom_forge_frame_time(&forge_, e.frame);
        lv2_atom_forge_atom(&forge_, static_cast<uint32_t>(e.body.size()), e.type);
        // The forge pads each body to 8 bytes, so the next event is aligned: a 3-byte MIDI message
        // takes 8 for the time, 8 for the header and 8 for the body, 24 in all.
        if (!e.body.empty()) lv2_atom_forge_write(&forge_, e.body.data(), static_cast<uint32_t>(e.body.size()));
    }
    lv2_atom_forge_pop(&forge_, &seq);
    pending_.clear();
    auto* notify = reinterpret_cast<LV2_Atom_Sequence*>(notify_.data());
    // Tells the plugin how much room it has: 65536 less the 8-byte header, 65528. The plugin may
    // overwrite this header with its sequence, so it is set again before every run.
    notify->atom.size = static_cast<uint32_t>(kAtomBufferBytes - sizeof(LV2_Atom));
    notify->atom.type = map(LV2_ATOM__Chunk);
    lilv_instance_connect_port(instance_, 2, left ? left : dummy);
    lilv_instance_connect_port(instance_, 3, right ? right : dummy);

    allocationCountStart();
    const auto start = std::chrono::steady_clock::now();
    lilv_instance_run(instance_, frames);
    runSeconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    allocations_ += allocationCountStop();
    readNotify();

    std::deque<std::vector<uint8_t>> responses;
    {
        std::lock_guard<std::mutex> lock(workMutex_);
        // Taking the whole queue at once lets the worker go on adding; what it adds later waits
        // for the next run(). The lock is released before delivery because work_response may
        // schedule more work, and scheduleCallback takes the same mutex.
        responses.swap(responses_);
    }
    for (const auto& r : responses) {
        allocationCountStart();
        worker_->work_response(lilv_instance_get_handle(instance_), static_cast<uint32_t>(r.size()), r.data());
        allocations_ += allocationCountStop();
    }
    // LV2 makes end_run optional, so it may be null.
    if (!responses.empty() && worker_->end_run) worker_->end_run(lilv_instance_get_handle(instance_));
}

// Looks for patch:Set messages about the bank and keeps the path of the last one. With none,
// notifiedPath_ keeps its value from an earlier run.
void Lv2Host::readNotify() {
    const auto* seq = reinterpret_cast<const LV2_Atom_Sequence*>(notify_.data());
    // Still a Chunk when the plugin wrote no sequence.
    if (seq->atom.type != map(LV2_ATOM__Sequence)) return;
    LV2_ATOM_SEQUENCE_FOREACH(seq, ev) {
        if (ev->body.type != map(LV2_ATOM__Object)) continue;
        const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
        if (obj->body.otype != map(LV2_PATCH__Set)) continue;
        const LV2_Atom* property = nullptr;
        const LV2_Atom* value = nullptr;
        // Only the pointers of keys that are found get written, so both must start as null; the
        // final 0 ends the list of keys.
        lv2_atom_object_get(obj, map(LV2_PATCH__property), &property, map(LV2_PATCH__value), &value, 0);
        if (!property || !value || property->type != map(LV2_ATOM__URID) ||
            reinterpret_cast<const LV2_Atom_URID*>(property)->body != map(kBankUri) ||
            value->type != map(LV2_ATOM__Path))
            continue;
        notifiedPath_ = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    }
}

void Lv2Host::settle() {
    std::unique_lock<std::mutex> lock(workMutex_);
    // An empty queue is not enough: the worker takes a job out before doing it, and busy_ covers
    // that time.
    workIdle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

bool Lv2Host::settleFor(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(workMutex_);
    return workIdle_.wait_for(lock, limit, [this] { return jobs_.empty() && !busy_; });
}

// The first run() hands over the message and lets the plugin schedule the load; the second
// delivers the response if it was not ready in the first. Other pending events are used up by the
// first run() too.
void Lv2Host::loadBank(const std::string& path) {
    setBank(path);
    run(0, nullptr, nullptr);
    settle();
    run(0, nullptr, nullptr);
}

std::map<std::string, std::string> Lv2Host::presets() {
    std::map<std::string, std::string> found;
    LilvNode* kind = lilv_new_uri(world_, LV2_PRESETS__Preset);
    LilvNode* label = lilv_new_uri(world_, LILV_NS_RDFS "label");
    LilvNodes* related = lilv_plugin_get_related(plugin_, kind);
    LILV_FOREACH(nodes, i, related) {
        const LilvNode* preset = lilv_nodes_get(related, i);
        // A preset's label is usually in a file that the manifest only refers to, so the resource
        // is loaded before the label is read. A preset without a label gets an empty string.
        lilv_world_load_resource(world_, preset);
        LilvNode* name = lilv_world_get(world_, preset, label, nullptr);
        found[lilv_node_as_uri(preset)] = name ? lilv_node_as_string(name) : "";
        lilv_node_free(name);
    }
    lilv_nodes_free(related);
    lilv_node_free(label);
    lilv_node_free(kind);
    return found;
}

std::string Lv2Host::midnam() {
    // Mirrors the extension's table of functions, so the order and signatures of the members must
    // stay as they are.
    struct Interface {
        char* (*midnam)(LV2_Handle);
        char* (*model)(LV2_Handle);
        void (*free)(char*);
    };
    const auto* names = static_cast<const Interface*>(
        lilv_instance_get_extension_data(instance_, "http://ardour.org/lv2/midnam#interface"));
    if (!names) return {};
    char* text = names->midnam(lilv_instance_get_handle(instance_));
    std::string out = text ? text : "";
    // The plugin allocated the text, so it goes back through the plugin's own function, after the
    // copy.
    names->free(text);
    return out;
}

bool Lv2Host::loadPreset(const std::string& uri) {
    LilvNode* node = lilv_new_uri(world_, uri.c_str());
    // Reads only what the world has already loaded, so the preset's resource must be in memory, as
    // presets() leaves it.
    LilvState* state = lilv_state_new_from_world(world_, &map_, node);
    lilv_node_free(node);
    if (!state) return false;
    const auto f = features(true);
    // With no function to set ports, control values in the preset are not applied; only the
    // plugin's stored properties are restored.
    lilv_state_restore(state, instance_, nullptr, nullptr, 0, f.data());
    lilv_state_free(state);
    return true;
}

// Returns a copy made under the lock, since the worker thread may be logging meanwhile.
std::vector<std::string> Lv2Host::log() {
    std::lock_guard<std::mutex> lock(logMutex_);
    return logLines_;
}

std::string Lv2Host::saveState() {
    const auto f = features(true);
    LilvState* state = lilv_state_new_from_instance(plugin_, instance_, &map_, nullptr, nullptr, nullptr, nullptr,
                                                    noPortValue, this, 0, f.data());
    if (!state) return {};
    // lilv needs a URI as the subject of the document; the text it returns is freed with
    // lilv_free.
    char* text = lilv_state_to_string(world_, &map_, &unmap_, state, "urn:pianola:test-state", nullptr);
    std::string result = text ? text : "";
    lilv_free(text);
    lilv_state_free(state);
    return result;
}

namespace {

// What storeCallback needs through its single handle: the host to turn keys into URIs, and the map
// to fill.
struct StoredValues {
    Lv2Host* host;
    std::map<std::string, std::string> values;
};

}  // namespace

std::map<std::string, std::string> Lv2Host::savedValues() {
    const auto* state =
        static_cast<const LV2_State_Interface*>(lilv_instance_get_extension_data(instance_, LV2_STATE__interface));
    StoredValues stored{this, {}};
    const auto f = features(false);
    state->save(lilv_instance_get_handle(instance_), storeCallback, &stored, 0, f.data());
    return stored.values;
}

LV2_State_Status Lv2Host::storeCallback(LV2_State_Handle h, uint32_t key, const void* value, size_t size, uint32_t,
                                        uint32_t) {
    auto* stored = static_cast<StoredValues*>(h);
    const char* uri = stored->host->unmap(key);
    const auto* bytes = static_cast<const char*>(value);
    // Drops one final zero byte whatever the type: 4 bytes "abc" and zero become "abc". The size
    // test comes first so that an empty value is not read.
    stored->values[uri ? uri : ""] = std::string(bytes, size > 0 && bytes[size - 1] == 0 ? size - 1 : size);
    return LV2_STATE_SUCCESS;
}

bool Lv2Host::restoreState(const std::string& turtle, bool threadSafe, bool worker) {
    LilvState* state = lilv_state_new_from_string(world_, &map_, turtle.c_str());
    if (!state) return false;
    // The schedule feature is offered only for a thread-safe restore with a worker; a plain
    // restore gets neither feature.
    const auto f = features(threadSafe && worker, threadSafe);
    lilv_state_restore(state, instance_, nullptr, nullptr, 0, f.data());
    lilv_state_free(state);
    return true;
}

// An id is the position in uris_ plus 1, because LV2 keeps 0 for no URID: the first URI gets 1 and
// sits at index 0. Entries are never removed, so ids stay valid. The lock is needed because the
// worker thread may map too.
LV2_URID Lv2Host::map(const char* uri) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    const auto it = ids_.find(uri);
    if (it != ids_.end()) return it->second;
    uris_.push_back(uri);
    const auto id = static_cast<LV2_URID>(uris_.size());
    ids_.emplace(uri, id);
    return id;
}

const char* Lv2Host::unmap(LV2_URID urid) {
    std::lock_guard<std::mutex> lock(mapMutex_);
    return urid >= 1 && urid <= uris_.size() ? uris_[urid - 1].c_str() : nullptr;
}

// Holds workMutex_ except while the plugin works. quit_ is tested before the queue, so leaving
// does not wait for remaining jobs.
void Lv2Host::workerLoop() {
    std::unique_lock<std::mutex> lock(workMutex_);
    for (;;) {
        workWake_.wait(lock, [this] { return quit_ || !jobs_.empty(); });
        if (quit_) return;
        std::vector<uint8_t> job = std::move(jobs_.front());
        jobs_.pop_front();
        busy_ = true;
        // The plugin may respond or schedule during work(), and both callbacks lock workMutex_;
        // holding it here would deadlock.
        lock.unlock();
        worker_->work(lilv_instance_get_handle(instance_), respondCallback, this, static_cast<uint32_t>(job.size()),
                      job.data());
        lock.lock();
        busy_ = false;
        workIdle_.notify_all();
    }
}

LV2_URID Lv2Host::mapCallback(LV2_URID_Map_Handle h, const char* uri) {
    AllocationPause pause;  // the host's own table
    return static_cast<Lv2Host*>(h)->map(uri);
}

const char* Lv2Host::unmapCallback(LV2_URID_Unmap_Handle h, LV2_URID urid) {
    return static_cast<Lv2Host*>(h)->unmap(urid);
}

LV2_Worker_Status Lv2Host::scheduleCallback(LV2_Worker_Schedule_Handle h, uint32_t size, const void* data) {
    AllocationPause pause;  // the host's queue, not the plugin
    auto* host = static_cast<Lv2Host*>(h);
    const auto* bytes = static_cast<const uint8_t*>(data);
    {
        std::lock_guard<std::mutex> lock(host->workMutex_);
        // Copied, because the plugin's data need only be valid during this call.
        host->jobs_.emplace_back(bytes, bytes + size);
    }
    host->workWake_.notify_one();
    return LV2_WORKER_SUCCESS;
}

// Called by the plugin inside work(), so on the worker thread; the copy waits in responses_ until
// a run() collects it.
LV2_Worker_Status Lv2Host::respondCallback(LV2_Worker_Respond_Handle h, uint32_t size, const void* data) {
    auto* host = static_cast<Lv2Host*>(h);
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::lock_guard<std::mutex> lock(host->workMutex_);
    host->responses_.emplace_back(bytes, bytes + size);
    return LV2_WORKER_SUCCESS;
}

int Lv2Host::logPrintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    const int n = logVprintf(h, type, fmt, ap);
    va_end(ap);
    return n;
}

// Keeps at most 4095 characters of the message, without one final newline, but returns the full
// length that vsnprintf reports. Types other than error and warning are kept as notes.
int Lv2Host::logVprintf(LV2_Log_Handle h, LV2_URID type, const char* fmt, va_list ap) {
    AllocationPause pause;
    auto* host = static_cast<Lv2Host*>(h);
    char text[4096];
    const int n = std::vsnprintf(text, sizeof text, fmt, ap);
    std::string line = type == host->map(LV2_LOG__Error)     ? "error: "
                       : type == host->map(LV2_LOG__Warning) ? "warning: "
                                                             : "note: ";
    line += text;
    if (!line.empty() && line.back() == '\n') line.pop_back();
    std::lock_guard<std::mutex> lock(host->logMutex_);
    host->logLines_.push_back(line);
    return n;
}

size_t countLines(const std::vector<std::string>& log, const std::string& start) {
    size_t n = 0;
    // rfind from position 0 can match only at the start: "error: " counts "error: x" but not
    // "note: error: x". An empty start counts every line.
    for (const std::string& line : log) n += line.rfind(start, 0) == 0;
    return n;
}
