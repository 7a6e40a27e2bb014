// Pianola as an LV2 instrument: the plugin's synthesizer (synth_core.h)
// behind an atom MIDI input carrying all 16 channels and a stereo output,
// with its sounds from a patch bank file that the host shows as a file
// parameter (bank_source.h). This file holds the LV2 side alone: URIDs,
// ports, the atom events, the worker's messages, the state and the log.
//
// Threads: run(), work_response() and the notify output belong to the audio
// thread, which never allocates, locks, touches a file or throws; it owns the
// synthesizer. The worker reads and compiles a bank off the audio thread and
// hands it over in a message; the compiled bank is swapped in between two
// run() calls, and the old one goes back to the worker in the same record,
// to be freed there. A restore that the host may run beside run() compiles
// the session's bank on its own thread and hands it over through the
// worker, as a load does.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/math/fpmode.h"
#include "plugin/bank_names.h"
#include "plugin/bank_source.h"
#include "plugin/synth_core.h"

// The program names for hosts that read MIDNAM documents (Ardour's
// extension, which no LV2 package declares): the plugin offers the document
// and tells the host when it changes.
#define PIANOLA_MIDNAM "http://ardour.org/lv2/midnam"
#define PIANOLA_MIDNAM__interface PIANOLA_MIDNAM "#interface"
#define PIANOLA_MIDNAM__update PIANOLA_MIDNAM "#update"
struct MidnamUpdate {
    void* handle;
    void (*update)(void* handle);
};
struct MidnamInterface {
    char* (*midnam)(LV2_Handle instance);
    char* (*model)(LV2_Handle instance);
    void (*free)(char* text);
};

// PIANOLA_LV2_URI comes from the build, which writes it into the Turtle files.
#define PIANOLA_LV2_BANK PIANOLA_LV2_URI "#bank"
#define PIANOLA_LV2_BANK_TEXT PIANOLA_LV2_URI "#bank-text"

namespace {

// The control ports follow the audio: the master level, then each
// channel's level, then each channel's pan.
enum Port : uint32_t {
    PortControl = 0,
    PortNotify = 1,
    PortLeft = 2,
    PortRight = 3,
    PortMaster = 4,
    PortLevel = 5,
    PortPan = PortLevel + 16,
    PortMacro = PortPan + 16,
    PortCount = PortMacro + static_cast<uint32_t>(kBankMacros)
};

// Longest bank path a patch:Set may carry (PATH_MAX on Linux).
constexpr uint32_t kMaxPath = 4096;
// Records the audio thread keeps when the worker's queue is full.
constexpr int kFreeSlots = 8;

struct Uris {
    LV2_URID atomPath, atomString, atomUrid, atomFrameTime, atomFloat, atomDouble, atomInt, atomLong;
    LV2_URID timePosition, timeSpeed;
    LV2_URID midiEvent;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID bank, bankText;
};

enum class Work : uint32_t { LoadPath, Poll, Install, Free, DrumsFull };
enum class Reply : uint32_t { Update, PollDone };

// Said once, the first time a drum group finds no channel.
constexpr char kDrumsFullMessage[] =
    "a drum sound has no channel to play on: every channel but 16 already plays a part (a note or a program "
    "change), so its notes are not heard; leave a channel free for the drums, or join drum groups in the bank's "
    "[drums] table";

struct WorkMessage {
    Work kind;
    BankUpdate* update;  // Install and Free
};
struct ReplyMessage {
    Reply kind;
    BankUpdate* update;  // Update
};

struct Plugin {
    SynthCore synth;    // audio thread
    BankSource source;  // worker, save and restore
    // ports
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    const float* master = nullptr;
    const float* level[16] = {};
    const float* pan[16] = {};
    const float* macro[kBankMacros] = {};
    // host
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    const MidnamUpdate* midnamUpdate = nullptr;  // the host's, when it reads program names
    LV2_Log_Logger logger = {};
    LV2_Atom_Forge forge = {};
    Uris uris = {};
    // audio thread
    bool notifyPath = false;
    bool rolling = false;                 // the host's transport, as its last time:Position told
    bool drumsFullSaid = false;           // the log was told that a drum group found no channel
    BankUpdate* toFree[kFreeSlots] = {};  // records not yet handed back to the worker
};

void logLine(LV2_Log_Logger* logger, LogLevel level, const std::string& line) {
    switch (level) {
    case LogLevel::Note: lv2_log_note(logger, "pianola: %s\n", line.c_str()); break;
    case LogLevel::Warning: lv2_log_warning(logger, "pianola: %s\n", line.c_str()); break;
    case LogLevel::Error: lv2_log_error(logger, "pianola: %s\n", line.c_str()); break;
    }
}

void sourceLog(void* context, LogLevel level, const std::string& line) {
    logLine(static_cast<LV2_Log_Logger*>(context), level, line);
}

// --- audio thread -----------------------------------------------------------

// Hands a used record back to the worker; when its queue is full the record
// waits in a slot for the next run().
void scheduleFree(Plugin* p, BankUpdate* u) {
    const WorkMessage m{Work::Free, u};
    if (p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS) return;
    for (BankUpdate*& slot : p->toFree) {
        if (!slot) {
            slot = u;
            return;
        }
    }
    // All slots taken: the record stays in flight, and cleanup frees it.
}

void retryFrees(Plugin* p) {
    for (BankUpdate*& slot : p->toFree) {
        if (!slot) continue;
        BankUpdate* u = slot;
        slot = nullptr;
        scheduleFree(p, u);
    }
}

void handlePatch(Plugin* p, const LV2_Atom_Object* obj) {
    const Uris& u = p->uris;
    const LV2_Atom* property = nullptr;
    const LV2_Atom* value = nullptr;
    lv2_atom_object_get(obj, u.patchProperty, &property, u.patchValue, &value, 0);
    const bool ours =
        property && property->type == u.atomUrid && reinterpret_cast<const LV2_Atom_URID*>(property)->body == u.bank;
    if (obj->body.otype == u.patchGet) {
        if (!property || ours) p->notifyPath = true;
        return;
    }
    if (obj->body.otype != u.patchSet || !ours || !value) return;
    if (value->type != u.atomPath && value->type != u.atomString) return;
    const char* path = static_cast<const char*>(LV2_ATOM_BODY_CONST(value));
    const uint32_t length = static_cast<uint32_t>(strnlen(path, value->size));
    if (length == 0 || length > kMaxPath) return;
    struct {
        Work kind;
        char path[kMaxPath];
    } m;
    m.kind = Work::LoadPath;
    std::memcpy(m.path, path, length);
    p->schedule->schedule_work(p->schedule->handle, static_cast<uint32_t>(sizeof m.kind + length), &m);
}

// A number atom's value; `fallback` for any other type.
double atomNumber(const Uris& u, const LV2_Atom* a, double fallback) {
    if (!a) return fallback;
    if (a->type == u.atomFloat) return reinterpret_cast<const LV2_Atom_Float*>(a)->body;
    if (a->type == u.atomDouble) return reinterpret_cast<const LV2_Atom_Double*>(a)->body;
    if (a->type == u.atomInt) return reinterpret_cast<const LV2_Atom_Int*>(a)->body;
    if (a->type == u.atomLong) return static_cast<double>(reinterpret_cast<const LV2_Atom_Long*>(a)->body);
    return fallback;
}

// The host's transport: when it starts rolling (speed from 0 to another
// value), the engine starts afresh at this event's frame, as a render starts.
// A position without a speed leaves the transport as it was.
void handlePosition(Plugin* p, const LV2_Atom_Object* obj) {
    const LV2_Atom* speed = nullptr;
    lv2_atom_object_get(obj, p->uris.timeSpeed, &speed, 0);
    const double s = atomNumber(p->uris, speed, p->rolling ? 1.0 : 0.0);
    const bool rolling = s != 0.0;
    if (rolling && !p->rolling) synthCoreStart(p->synth);
    p->rolling = rolling;
}

void render(Plugin* p, uint32_t offset, uint32_t frames) {
    if (!p->left || !p->right) return;
    synthCoreRender(p->synth, p->left + offset, p->right + offset, frames);
}

void writeNotify(Plugin* p) {
    LV2_Atom_Forge* f = &p->forge;
    const Uris& u = p->uris;
    const std::string& path = p->synth.path;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(f, 0);
    lv2_atom_forge_object(f, &frame, 0, u.patchSet);
    lv2_atom_forge_key(f, u.patchProperty);
    lv2_atom_forge_urid(f, u.bank);
    lv2_atom_forge_key(f, u.patchValue);
    lv2_atom_forge_path(f, path.c_str(), static_cast<uint32_t>(path.size()));
    lv2_atom_forge_pop(f, &frame);
}

// A control port's value as a controller value; its default when the port
// is not connected or holds no number.
uint8_t controlValue(const float* port, uint8_t fallback) {
    if (!port) return fallback;
    FpModeGuard mode;
    const int32_t v = roundToInt(*port);
    if (v == INT32_MIN) return fallback;
    return static_cast<uint8_t>(v < 0 ? 0 : v > 127 ? 127 : v);
}

SynthControls readControls(const Plugin* p) {
    SynthControls c;
    c.master = controlValue(p->master, kControlMasterDefault);
    for (int ch = 0; ch < 16; ++ch) {
        c.level[ch] = controlValue(p->level[ch], kControlLevelDefault);
        c.pan[ch] = controlValue(p->pan[ch], kControlPanDefault);
    }
    for (size_t i = 0; i < kBankMacros; ++i) c.macro[i] = controlValue(p->macro[i], kControlMacroDefault);
    return c;
}

void run(LV2_Handle handle, uint32_t frames) {
    auto* p = static_cast<Plugin*>(handle);
    synthCoreControls(p->synth, readControls(p));
    LV2_Atom_Forge_Frame notifyFrame;
    if (p->notify) {
        lv2_atom_forge_set_buffer(&p->forge, reinterpret_cast<uint8_t*>(p->notify), p->notify->atom.size);
        lv2_atom_forge_sequence_head(&p->forge, &notifyFrame, 0);
    }
    uint32_t done = 0;
    if (p->control) {
        const bool timed = p->control->body.unit == 0 || p->control->body.unit == p->uris.atomFrameTime;
        LV2_ATOM_SEQUENCE_FOREACH(p->control, ev) {
            if (timed) {
                const int64_t at = ev->time.frames;
                const uint32_t to = at <= done ? done : at >= frames ? frames : static_cast<uint32_t>(at);
                render(p, done, to - done);
                done = to;
            }
            if (ev->body.type == p->uris.midiEvent) {
                synthCoreMidi(p->synth, static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), ev->body.size);
            } else if (lv2_atom_forge_is_object_type(&p->forge, ev->body.type)) {
                const auto* obj = reinterpret_cast<const LV2_Atom_Object*>(&ev->body);
                if (obj->body.otype == p->uris.timePosition) handlePosition(p, obj);
                else handlePatch(p, obj);
            }
        }
    }
    render(p, done, frames - done);

    if (p->synth.drumsFull && !p->drumsFullSaid) {
        const WorkMessage m{Work::DrumsFull, nullptr};
        p->drumsFullSaid = p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS;
    }
    if (synthCorePollDue(p->synth, frames)) {
        const WorkMessage m{Work::Poll, nullptr};
        if (p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS) {
            synthCorePollAsked(p->synth);
        }
    }
    retryFrees(p);
    if (p->notify) {
        if (p->notifyPath && !p->synth.path.empty()) writeNotify(p);
        p->notifyPath = false;
        lv2_atom_forge_pop(&p->forge, &notifyFrame);
    }
}

LV2_Worker_Status workResponse(LV2_Handle handle, uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(handle);
    if (size != sizeof(ReplyMessage)) return LV2_WORKER_ERR_UNKNOWN;
    ReplyMessage m;
    std::memcpy(&m, data, sizeof m);
    if (m.kind == Reply::PollDone) {
        synthCorePollDone(p->synth);
    } else if (m.kind == Reply::Update) {
        if (synthCoreApply(p->synth, *m.update)) p->notifyPath = true;
        scheduleFree(p, m.update);
    }
    return LV2_WORKER_SUCCESS;
}

// --- worker, save, restore ----------------------------------------------------

// Tells the host that the program names changed (off the audio thread).
void namesChanged(Plugin* p) {
    if (p->midnamUpdate && p->midnamUpdate->update) p->midnamUpdate->update(p->midnamUpdate->handle);
}

void reply(Plugin* p, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle h, Reply kind, BankUpdate* u) {
    const ReplyMessage m{kind, u};
    const bool newSound = u && u->bank;  // once sent, the record is the audio thread's
    if (respond(h, sizeof m, &m) != LV2_WORKER_SUCCESS && u) {
        bankSourceRelease(p->source, u);
        return;
    }
    if (newSound) namesChanged(p);
}

LV2_Worker_Status work(LV2_Handle handle, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle rh,
                       uint32_t size, const void* data) {
    auto* p = static_cast<Plugin*>(handle);
    if (size < sizeof(Work)) return LV2_WORKER_ERR_UNKNOWN;
    Work kind;
    std::memcpy(&kind, data, sizeof kind);
    try {
        if (kind == Work::LoadPath) {
            const std::string path(static_cast<const char*>(data) + sizeof kind, size - sizeof kind);
            if (BankUpdate* u = bankSourceChoose(p->source, path)) reply(p, respond, rh, Reply::Update, u);
        } else if (kind == Work::Poll) {
            if (BankUpdate* u = bankSourcePoll(p->source)) reply(p, respond, rh, Reply::Update, u);
            reply(p, respond, rh, Reply::PollDone, nullptr);
        } else if (size == sizeof(WorkMessage)) {
            WorkMessage m;
            std::memcpy(&m, data, sizeof m);
            if (m.kind == Work::Install) reply(p, respond, rh, Reply::Update, m.update);
            if (m.kind == Work::Free) bankSourceRelease(p->source, m.update);
            if (m.kind == Work::DrumsFull) logLine(&p->logger, LogLevel::Warning, kDrumsFullMessage);
        }
    } catch (const std::exception& e) {
        lv2_log_error(&p->logger, "pianola: %s\n", e.what());
        if (kind == Work::Poll) reply(p, respond, rh, Reply::PollDone, nullptr);
        return LV2_WORKER_ERR_UNKNOWN;
    }
    return LV2_WORKER_SUCCESS;
}

// A host feature's data; null when absent (or offered without data).
const void* featureData(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) return (*f)->data;
    }
    return nullptr;
}

// Whether the host offers a feature; some features carry no data.
bool hasFeature(const LV2_Feature* const* features, const char* uri) {
    for (const LV2_Feature* const* f = features; f && *f; ++f) {
        if (std::strcmp((*f)->URI, uri) == 0) return true;
    }
    return false;
}

LV2_State_Status saveState(Plugin* p, LV2_State_Store_Function store, LV2_State_Handle sh,
                           const LV2_Feature* const* features) {
    std::string text, path;
    bankSourceSaved(p->source, text, path);
    const uint32_t flags = LV2_STATE_IS_POD | LV2_STATE_IS_PORTABLE;
    LV2_State_Status status =
        store(sh, p->uris.bankText, text.c_str(), static_cast<uint32_t>(text.size() + 1), p->uris.atomString, flags);
    if (status != LV2_STATE_SUCCESS || path.empty()) return status;
    const auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
    const auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
    char* abstract = mapPath ? mapPath->abstract_path(mapPath->handle, path.c_str()) : nullptr;
    const char* stored = abstract ? abstract : path.c_str();
    status = store(sh, p->uris.bank, stored, static_cast<uint32_t>(std::strlen(stored) + 1), p->uris.atomPath, flags);
    if (abstract) {
        if (freePath) freePath->free_path(freePath->handle, abstract);
        else std::free(abstract);
    }
    return status;
}

// The session's bank and path, read and compiled on the restoring thread.
std::unique_ptr<BankUpdate> sessionUpdate(Plugin* p, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh,
                                          const LV2_Feature* const* features) {
    size_t size = 0;
    uint32_t type = 0, flags = 0;
    std::string path;
    if (const void* v = retrieve(sh, p->uris.bank, &size, &type, &flags); v && type == p->uris.atomPath && size > 0) {
        path.assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
        const auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
        const auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
        if (char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, path.c_str()) : nullptr) {
            path = absolute;
            if (freePath) freePath->free_path(freePath->handle, absolute);
            else std::free(absolute);
        }
    }
    if (const void* v = retrieve(sh, p->uris.bankText, &size, &type, &flags); v && type == p->uris.atomString) {
        const std::string text(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
        return bankSourceSession(p->source, path, &text);
    }
    return bankSourceSession(p->source, path, nullptr);
}

// A restore the host may run beside run() (it offers thread-safe restore)
// hands the update to the audio thread through the worker it passes, which
// delivers it between two run() calls. Otherwise nothing else runs, and the
// update is applied here. Either way the file is looked at afresh: when it
// exists and differs from the session's text, the polls load it.
LV2_State_Status restoreState(Plugin* p, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh,
                              const LV2_Feature* const* features) {
    const bool besideRun = hasFeature(features, LV2_STATE__threadSafeRestore);
    const auto* schedule = static_cast<const LV2_Worker_Schedule*>(featureData(features, LV2_WORKER__schedule));
    if (besideRun && !schedule) {
        lv2_log_error(&p->logger,
                      "pianola: a thread-safe restore came without the host's worker; the state stays "
                      "as it was\n");
        return LV2_STATE_ERR_NO_FEATURE;
    }
    std::unique_ptr<BankUpdate> u = sessionUpdate(p, retrieve, sh, features);
    BankUpdate* sent = bankSourceRestore(p->source, u, besideRun);
    if (besideRun) {
        const WorkMessage m{Work::Install, sent};
        if (schedule->schedule_work(schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS) return LV2_STATE_SUCCESS;
        bankSourceRelease(p->source, sent);
        lv2_log_error(&p->logger, "pianola: the host's worker refused the restored state\n");
        return LV2_STATE_ERR_UNKNOWN;
    }
    if (synthCoreApply(p->synth, *u)) p->notifyPath = true;
    namesChanged(p);
    return LV2_STATE_SUCCESS;
}

// Runs a state operation; an exception (no memory) becomes an error.
template <typename Operation>
LV2_State_Status guarded(Plugin* p, Operation operation) {
    try {
        return operation();
    } catch (const std::exception& e) {
        lv2_log_error(&p->logger, "pianola: %s\n", e.what());
        return LV2_STATE_ERR_UNKNOWN;
    }
}

LV2_State_Status save(LV2_Handle handle, LV2_State_Store_Function store, LV2_State_Handle sh, uint32_t,
                      const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(handle);
    return guarded(p, [&] { return saveState(p, store, sh, features); });
}

LV2_State_Status restore(LV2_Handle handle, LV2_State_Retrieve_Function retrieve, LV2_State_Handle sh, uint32_t,
                         const LV2_Feature* const* features) {
    auto* p = static_cast<Plugin*>(handle);
    return guarded(p, [&] { return restoreState(p, retrieve, sh, features); });
}

// --- lifecycle ----------------------------------------------------------------

void mapUris(LV2_URID_Map* map, Uris& u) {
    u.atomPath = map->map(map->handle, LV2_ATOM__Path);
    u.atomString = map->map(map->handle, LV2_ATOM__String);
    u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
    u.atomFrameTime = map->map(map->handle, LV2_ATOM__frameTime);
    u.atomFloat = map->map(map->handle, LV2_ATOM__Float);
    u.atomDouble = map->map(map->handle, LV2_ATOM__Double);
    u.atomInt = map->map(map->handle, LV2_ATOM__Int);
    u.atomLong = map->map(map->handle, LV2_ATOM__Long);
    u.timePosition = map->map(map->handle, LV2_TIME__Position);
    u.timeSpeed = map->map(map->handle, LV2_TIME__speed);
    u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
    u.patchSet = map->map(map->handle, LV2_PATCH__Set);
    u.patchGet = map->map(map->handle, LV2_PATCH__Get);
    u.patchProperty = map->map(map->handle, LV2_PATCH__property);
    u.patchValue = map->map(map->handle, LV2_PATCH__value);
    u.bank = map->map(map->handle, PIANOLA_LV2_BANK);
    u.bankText = map->map(map->handle, PIANOLA_LV2_BANK_TEXT);
}

LV2_Handle instantiate(const LV2_Descriptor*, double rate, const char*, const LV2_Feature* const* features) {
    auto* map = static_cast<LV2_URID_Map*>(const_cast<void*>(featureData(features, LV2_URID__map)));
    auto* schedule = static_cast<LV2_Worker_Schedule*>(const_cast<void*>(featureData(features, LV2_WORKER__schedule)));
    auto* log = static_cast<LV2_Log_Log*>(const_cast<void*>(featureData(features, LV2_LOG__log)));
    LV2_Log_Logger logger = {};
    lv2_log_logger_init(&logger, map, log);
    if (!map || !schedule) {
        lv2_log_error(&logger, "pianola: the host provides no %s\n", map ? "worker" : "URID map");
        return nullptr;
    }
    int32_t sampleRate = 0;
    try {
        std::string error;
        if (!synthCoreClaimRate(rate, sampleRate, error)) {
            logLine(&logger, LogLevel::Error, error);
            return nullptr;
        }
    } catch (const std::exception& e) {
        lv2_log_error(&logger, "pianola: %s\n", e.what());
        return nullptr;
    }
    try {
        auto p = std::make_unique<Plugin>();
        p->map = map;
        p->schedule = schedule;
        p->midnamUpdate = static_cast<const MidnamUpdate*>(featureData(features, PIANOLA_MIDNAM__update));
        p->logger = logger;
        lv2_atom_forge_init(&p->forge, map);
        mapUris(map, p->uris);
        std::vector<std::string> errors;
        if (!synthCoreInit(p->synth, sampleRate, errors)) {
            for (const std::string& line : errors) logLine(&logger, LogLevel::Error, line);
            synthCoreReleaseRate();
            return nullptr;
        }
        bankSourceStart(p->source, PluginLog{sourceLog, &p->logger}, p->synth.bank->text);
        return p.release();
    } catch (const std::exception& e) {
        lv2_log_error(&logger, "pianola: %s\n", e.what());
        synthCoreReleaseRate();
        return nullptr;
    }
}

void connectPort(LV2_Handle handle, uint32_t port, void* data) {
    auto* p = static_cast<Plugin*>(handle);
    switch (port) {
    case PortControl: p->control = static_cast<const LV2_Atom_Sequence*>(data); break;
    case PortNotify: p->notify = static_cast<LV2_Atom_Sequence*>(data); break;
    case PortLeft: p->left = static_cast<float*>(data); break;
    case PortRight: p->right = static_cast<float*>(data); break;
    case PortMaster: p->master = static_cast<const float*>(data); break;
    default:
        if (port >= PortLevel && port < PortPan) p->level[port - PortLevel] = static_cast<const float*>(data);
        if (port >= PortPan && port < PortMacro) p->pan[port - PortPan] = static_cast<const float*>(data);
        if (port >= PortMacro && port < PortCount) p->macro[port - PortMacro] = static_cast<const float*>(data);
        break;
    }
}

void activate(LV2_Handle handle) {
    auto* p = static_cast<Plugin*>(handle);
    synthCoreStart(p->synth);
    p->rolling = false;
    p->notifyPath = true;
}

void cleanup(LV2_Handle handle) {
    auto* p = static_cast<Plugin*>(handle);
    bankSourceStop(p->source);
    delete p;
    synthCoreReleaseRate();
}

// --- program names ------------------------------------------------------------

// A copy for the host, which frees it through the interface.
char* hostString(const std::string& text) {
    auto* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) std::memcpy(out, text.c_str(), text.size() + 1);
    return out;
}

// The instance's device model: unique among the process's instances.
std::string midnamModel(const Plugin* p) {
    char model[64];
    std::snprintf(model, sizeof model, "Pianola %p", static_cast<const void*>(p));
    return model;
}

char* midnam(LV2_Handle handle) {
    auto* p = static_cast<Plugin*>(handle);
    try {
        std::string text, path;
        bankSourceSaved(p->source, text, path);
        return hostString(bankMidnam(text, midnamModel(p)));
    } catch (const std::exception& e) {
        lv2_log_error(&p->logger, "pianola: %s\n", e.what());
        return nullptr;
    }
}

char* midnamModelName(LV2_Handle handle) {
    try {
        return hostString(midnamModel(static_cast<Plugin*>(handle)));
    } catch (const std::exception&) {
        return nullptr;
    }
}

void midnamFree(char* text) { std::free(text); }

const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    static const MidnamInterface names = {midnam, midnamModelName, midnamFree};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    if (std::strcmp(uri, PIANOLA_MIDNAM__interface) == 0) return &names;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    PIANOLA_LV2_URI, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData,
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
