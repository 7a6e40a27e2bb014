// Pianola as an LV2 instrument: the synthesizer engine behind an atom MIDI
// input carrying all 16 channels and a stereo output, with its sounds from a
// patch bank file that the host shows as a file parameter. The worker reads
// and compiles a bank off the audio thread; the compiled bank is swapped in
// between two run() calls. The session keeps the bank text itself, and the
// worker reloads the file when it changes on disk.
//
// Threads: run(), work_response() and the notify output belong to the audio
// thread, which never allocates, locks, touches a file or throws; it owns the
// engine, the bank in use and the path the host is shown. The worker, save()
// and restore() share the chosen file's record under a mutex that is held
// only to copy that record, never over a file's I/O or a bank's compilation.
// A restore that the host may run beside run() compiles the session's bank on
// its own thread and hands it over through the worker, as a load does.
// The worker's calls on the file system go through a thread of their own
// (file_reader.h), so that a file system that does not answer holds only
// that thread, and the worker gives up on it after a second.
#include <lv2/atom/atom.h>
#include <lv2/atom/forge.h>
#include <lv2/atom/util.h>
#include <lv2/core/lv2.h>
#include <lv2/log/log.h>
#include <lv2/log/logger.h>
#include <lv2/midi/midi.h>
#include <lv2/patch/patch.h>
#include <lv2/state/state.h>
#include <lv2/urid/urid.h>
#include <lv2/worker/worker.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "player/playback.h"
#include "plugin/bank_file.h"
#include "plugin/file_reader.h"
#include "plugin/plugin_bank.h"
#include "plugin/plugin_speech.h"
#include "songs/sustain_pedal.h"

// PIANOLA_LV2_URI comes from the build, which writes it into the Turtle files.
#define PIANOLA_LV2_BANK PIANOLA_LV2_URI "#bank"
#define PIANOLA_LV2_BANK_TEXT PIANOLA_LV2_URI "#bank-text"

namespace {

enum Port : uint32_t { PortControl = 0, PortNotify = 1, PortLeft = 2, PortRight = 3 };

// How often, in seconds of audio, the worker looks at the bank file.
constexpr double kPollSeconds = 0.25;
// Longest bank path a patch:Set may carry (PATH_MAX on Linux).
constexpr uint32_t kMaxPath = 4096;
// Records the audio thread keeps when the worker's queue is full.
constexpr int kFreeSlots = 8;

struct Uris {
    LV2_URID atomPath, atomString, atomUrid, atomFrameTime;
    LV2_URID midiEvent;
    LV2_URID patchSet, patchGet, patchProperty, patchValue;
    LV2_URID bank, bankText;
};

// The worker's message to the audio thread: a new sound, a new chosen path,
// or both. After the swap the same record carries the old ones back to the
// worker, which frees them. `choice` tells which choice of a file it follows:
// an update from before a later choice is not applied.
struct BankUpdate {
    uint64_t choice = 0;
    std::unique_ptr<PluginBank> bank;
    bool hasPath = false;
    std::string path;
};

enum class Work : uint32_t { LoadPath, Poll, Install, Free };
enum class Reply : uint32_t { Update, PollDone };

struct WorkMessage {
    Work kind;
    BankUpdate* update;  // Install and Free
};
struct ReplyMessage {
    Reply kind;
    BankUpdate* update;  // Update
};

struct Plugin {
    SynthEngine engine;
    // ports
    const LV2_Atom_Sequence* control = nullptr;
    LV2_Atom_Sequence* notify = nullptr;
    float* left = nullptr;
    float* right = nullptr;
    // host
    LV2_URID_Map* map = nullptr;
    LV2_Worker_Schedule* schedule = nullptr;
    LV2_Log_Logger logger = {};
    LV2_Atom_Forge forge = {};
    Uris uris = {};
    int32_t rate = 0;
    uint32_t pollFrames = 0;
    // audio thread
    SeedSequence seeds{1};
    std::unique_ptr<PluginBank> bank;  // the sound the engine plays
    std::string shownPath;             // the chosen file as the host is told
    bool untouched = true;             // nothing rendered or played since the engine's start
    bool notifyPath = false;
    bool pollPending = false;
    uint32_t framesSincePoll = 0;  // since the last poll was done
    uint64_t choiceApplied = 0;    // the newest choice whose update was applied
    SustainPedal pedals[16] = {};
    uint8_t pedalKeys[16][kPedalHeldEnds] = {};  // the pedals' held ends
    bool channelPlayed[16] = {};                 // a note since the engine's start
    BankUpdate* toFree[kFreeSlots] = {};         // records not yet handed back to the worker
    // worker, save and restore, under fileMutex
    std::mutex fileMutex;
    std::string path;       // the chosen bank file; empty for none
    std::string soundText;  // the text of the newest sound sent to the audio thread
    BankWatch watch;        // what the polls have seen of the file
    uint64_t choice = 0;    // counts the choices of a file: patch:Set and restore
    // Records sent towards the audio thread and not yet back; cleanup frees
    // those a host never delivered.
    std::vector<BankUpdate*> inFlight;
    // worker
    FileReader reader;  // the thread that stats and reads the file for the worker
};

// Process-wide engine state: the rate constants belong to the last
// initialisation, so every instance of the process runs at one rate.
std::mutex gInstancesMutex;
int gInstances = 0;
int32_t gInstancesRate = 0;

// The LFO seeds of the instance whose engine call is running on this thread.
// Initial-exec TLS: the first use on a host's audio thread allocates nothing.
thread_local SeedSequence* tSeeds __attribute__((tls_model("initial-exec"))) = nullptr;
SeedSequence gSpareSeeds{1};  // engine calls outside any instance's scope (none are made)

uint32_t pluginSeed(void*) { return seedSequenceNext(tSeeds ? tSeeds : &gSpareSeeds); }

struct SeedScope {
    explicit SeedScope(SeedSequence* s) : saved(tSeeds) { tSeeds = s; }
    ~SeedScope() { tSeeds = saved; }
    SeedSequence* saved;
};

enum class Level { Warning, Error };

void logLines(LV2_Log_Logger* logger, Level level, const std::vector<std::string>& lines) {
    for (const std::string& line : lines) {
        if (level == Level::Error) lv2_log_error(logger, "pianola: %s\n", line.c_str());
        else lv2_log_warning(logger, "pianola: %s\n", line.c_str());
    }
}

// --- audio thread -----------------------------------------------------------

// The bank's controller start values on one channel.
void sendStartValues(Plugin* p, uint8_t channel) {
    for (const PluginStartValue& s : p->bank->startValues) {
        const uint8_t block[4] = {static_cast<uint8_t>(0xB0 | channel), s.to, s.value, 0xFD};
        engineProcessMidi(&p->engine, block);
    }
}

// Brings the engine to the state in which the tool's player starts a song:
// the player initialises the engine on opening the song and again on playing
// it from the start, so the LFO seeds are those of `pianola-tool render`.
void engineStart(Plugin* p) {
    SeedScope scope(&p->seeds);
    p->seeds = SeedSequence{1};
    const SongIndex& s = p->bank->index;
    for (int i = 0; i < 2; ++i) {
        engineInit(&p->engine, s.patchMap, s.patchMapSize, p->rate);
        engineSetGlobals(&p->engine, s.globalParams);
        speechSetTexts(&p->engine, s.speechTextTable);
    }
    engineSetMetersEnabled(&p->engine, 0);  // nobody reads them here
    for (int ch = 0; ch < 16; ++ch) pedalInit(p->pedals[ch], p->pedalKeys[ch], kPedalHeldEnds);
    // A compiled song's channels start from the start values at tick 0.
    for (uint8_t ch = 0; ch < 16; ++ch) {
        p->channelPlayed[ch] = false;
        sendStartValues(p, ch);
    }
    p->untouched = true;
}

// Takes the update's bank and path and leaves the old ones in it. Until the
// engine has played anything the new bank starts it afresh, so a bank chosen
// before the first note sounds exactly as a compiled song does; later the
// engine plays on: held notes, tails and the sung line continue with the new
// sounds.
void applyUpdate(Plugin* p, BankUpdate* u) {
    if (u->choice < p->choiceApplied) return;  // overtaken by a later choice
    p->choiceApplied = u->choice;
    if (u->bank) {
        std::swap(p->bank, u->bank);
        if (p->untouched) {
            engineStart(p);
        } else {
            const SongIndex& s = p->bank->index;
            p->engine.patchMap = s.patchMap;
            p->engine.patchMapSize = s.patchMapSize;
            engineSetGlobals(&p->engine, s.globalParams);
            speechAdoptTexts(p->engine.speech, s.speechTextTable);
        }
    }
    if (u->hasPath) {
        p->shownPath.swap(u->path);
        p->notifyPath = true;
    }
}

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

// A held note's end, released by its channel's pedal.
struct PedalTarget {
    SynthEngine* engine;
    uint8_t channel;
};

void pedalEnd(void* context, uint8_t key) {
    const auto* t = static_cast<const PedalTarget*>(context);
    const uint8_t block[4] = {static_cast<uint8_t>(0x80 | t->channel), key, 0, 0xFD};
    engineProcessMidi(t->engine, block);
}

// One MIDI event: a channel message with its status byte. Running status
// cannot occur in an event, and system messages have nothing to do here.
// What the compiler does to a score is done here too: the sustain pedal
// (songs/sustain_pedal.h) and the bank's controller map. A program change resets
// most controllers; one that comes before a channel's first note is a
// compiled song's program at tick 0, which its start values follow.
void playMidi(Plugin* p, const uint8_t* m, uint32_t size) {
    if (size == 0 || m[0] < 0x80 || m[0] >= 0xF0) return;
    const uint32_t kind = m[0] >> 4;
    const uint32_t need = kind == 0xC || kind == 0xD ? 1 : 2;
    if (size < 1 + need) return;
    uint8_t block[4] = {m[0], 0, 0, 0xFD};
    for (uint32_t i = 0; i < need; ++i) {
        if (m[1 + i] & 0x80) return;
        block[1 + i] = m[1 + i];
    }
    block[1 + need] = 0xFD;
    p->untouched = false;
    PedalTarget target{&p->engine, static_cast<uint8_t>(m[0] & 0x0F)};
    SustainPedal& pedal = p->pedals[target.channel];
    const bool noteOff = kind == 0x8 || (kind == 0x9 && block[2] == 0);
    if (kind == 0xB && block[1] == 64) {
        pedalSet(pedal, block[2], pedalEnd, &target);
        return;
    }
    if (kind == 0xB && block[1] == 121) pedalSet(pedal, 0, pedalEnd, &target);  // reset all controllers
    if (kind == 0xB && (block[1] == 120 || block[1] >= 123)) pedalForget(pedal);
    if (kind == 0xB && block[1] < 120 && p->bank->mapsControllers) {
        block[1] = p->bank->controllerTo[block[1]];
        if (block[1] == 0) return;  // not in the map: the compiler drops it
    }
    if (noteOff && pedalHoldsEnd(pedal, block[1], pedalEnd, &target)) return;
    if (kind == 0x9 && !noteOff) {
        pedalStrike(pedal, block[1], pedalEnd, &target);
        p->channelPlayed[target.channel] = true;
    }
    engineProcessMidi(&p->engine, block);
    if (kind == 0xC && !p->channelPlayed[target.channel]) sendStartValues(p, target.channel);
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

void render(Plugin* p, uint32_t offset, uint32_t frames) {
    if (frames == 0 || !p->left || !p->right) return;
    engineRender(&p->engine, p->left + offset, frames, p->right + offset, 0);
    p->untouched = false;
}

void writeNotify(Plugin* p) {
    LV2_Atom_Forge* f = &p->forge;
    const Uris& u = p->uris;
    LV2_Atom_Forge_Frame frame;
    lv2_atom_forge_frame_time(f, 0);
    lv2_atom_forge_object(f, &frame, 0, u.patchSet);
    lv2_atom_forge_key(f, u.patchProperty);
    lv2_atom_forge_urid(f, u.bank);
    lv2_atom_forge_key(f, u.patchValue);
    lv2_atom_forge_path(f, p->shownPath.c_str(), static_cast<uint32_t>(p->shownPath.size()));
    lv2_atom_forge_pop(f, &frame);
}

void run(LV2_Handle handle, uint32_t frames) {
    auto* p = static_cast<Plugin*>(handle);
    SeedScope scope(&p->seeds);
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
                playMidi(p, static_cast<const uint8_t*>(LV2_ATOM_BODY_CONST(&ev->body)), ev->body.size);
            } else if (lv2_atom_forge_is_object_type(&p->forge, ev->body.type)) {
                handlePatch(p, reinterpret_cast<const LV2_Atom_Object*>(&ev->body));
            }
        }
    }
    render(p, done, frames - done);

    // Polls lie pollFrames apart from one's end to the next one's start, so
    // that a file the writer leaves for less than that is never seen twice.
    if (!p->pollPending) p->framesSincePoll += frames;
    if (p->framesSincePoll >= p->pollFrames && !p->pollPending && !p->shownPath.empty()) {
        const WorkMessage m{Work::Poll, nullptr};
        p->pollPending = p->schedule->schedule_work(p->schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS;
        if (p->pollPending) p->framesSincePoll = 0;
    }
    retryFrees(p);
    if (p->notify) {
        if (p->notifyPath && !p->shownPath.empty()) writeNotify(p);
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
        p->pollPending = false;
        p->framesSincePoll = 0;
    } else if (m.kind == Reply::Update) {
        SeedScope scope(&p->seeds);
        applyUpdate(p, m.update);
        scheduleFree(p, m.update);
    }
    return LV2_WORKER_SUCCESS;
}

// --- worker, save, restore ----------------------------------------------------

// Registers a record that goes to the audio thread; fileMutex is held.
BankUpdate* dispatchLocked(Plugin* p, std::unique_ptr<BankUpdate> u) {
    p->inFlight.push_back(u.get());
    return u.release();
}

void release(Plugin* p, BankUpdate* u) {
    {
        std::lock_guard<std::mutex> lock(p->fileMutex);
        std::erase(p->inFlight, u);
    }
    delete u;
}

void reply(Plugin* p, LV2_Worker_Respond_Function respond, LV2_Worker_Respond_Handle h, Reply kind, BankUpdate* u) {
    const ReplyMessage m{kind, u};
    if (respond(h, sizeof m, &m) != LV2_WORKER_SUCCESS && u) release(p, u);
}

// Compiles a bank file's text. Errors keep the sound in use and go to the
// host's log.
std::unique_ptr<PluginBank> compileFile(Plugin* p, const std::string& path, const std::string& text) {
    std::vector<std::string> errors, warnings;
    std::unique_ptr<PluginBank> bank = pluginBankCompile(text, path, errors, warnings);
    logLines(&p->logger, Level::Warning, warnings);
    if (!bank) {
        logLines(&p->logger, Level::Error, errors);
        lv2_log_error(&p->logger, "pianola: %s: not loaded; the sounds stay as they were\n", path.c_str());
    }
    return bank;
}

// A look at the chosen file, made without the lock: the file as it is now,
// and its bank when it is to be heard.
struct FileLook {
    uint64_t choice;
    std::string path;
    BankWatch watch;
    std::unique_ptr<PluginBank> bank;
};

// The file system's part of a look, made on the reader's thread and owned
// by both threads, since the worker may stop waiting for it: the file's stamp
// and, for a host's choice or a version two polls in a row have seen, its
// text.
struct FileJob {
    std::string path;
    BankWatch watch;
    bool chosen = false;
    bool read = false;
    BankRead result = BankRead::Changing;
    std::string text, error;
    FileStamp stamp;
    bool complete = false;
};

void fileJobRun(FileJob& j) {
    j.stamp = fileStampOf(j.path);
    j.read = bankWatchPoll(j.watch, j.stamp) || j.chosen;
    if (j.read) j.result = bankFileRead(j.path, j.stamp, kBankReadLimit, j.text, j.error);
    j.complete = true;
}

// The worker waits a little longer than a read may take, so that a slow read
// ends itself and says so; past that the file system has not answered.
constexpr auto kFileCallWait = kBankReadLimit + std::chrono::milliseconds(100);

// Looks at the file and compiles it when it is to be read and its text is
// not `soundText`. A version read whole or refused is taken: it is not read
// again. Returns what the read gave (Changing: nothing read).
BankRead lookAtFile(Plugin* p, FileLook& look, bool chosen, const std::string& soundText) {
    auto job = std::make_shared<FileJob>();
    job->path = look.path;
    job->watch = look.watch;
    job->chosen = chosen;
    const FileCall call = fileReaderCall(p->reader, kFileCallWait, [job] { fileJobRun(*job); });
    if (call == FileCall::TimedOut || (call == FileCall::Busy && chosen)) {
        lv2_log_error(&p->logger, "pianola: %s; the sounds stay as they were\n",
                      bankFileTooSlow(look.path, kBankReadLimit).c_str());
    }
    if (call != FileCall::Done || !job->complete) return BankRead::Failed;
    look.watch = job->watch;
    if (!job->read || job->result == BankRead::Changing) return BankRead::Changing;
    look.watch.taken = job->stamp;
    look.watch.takenValid = true;
    if (job->result == BankRead::Failed) {
        lv2_log_error(&p->logger, "pianola: %s; the sounds stay as they were\n", job->error.c_str());
    } else if (job->text != soundText) {
        look.bank = compileFile(p, look.path, job->text);
    }
    return job->result;
}

// Ends a look: when no other choice came meanwhile, its watch is kept and its
// bank goes to the audio thread (with the path when `withPath`). Returns the
// record sent, or null.
BankUpdate* finishLook(Plugin* p, FileLook& look, bool withPath) {
    if (!look.bank && !withPath) {
        std::lock_guard<std::mutex> lock(p->fileMutex);
        if (p->choice == look.choice) p->watch = look.watch;
        return nullptr;
    }
    auto u = std::make_unique<BankUpdate>();
    u->choice = look.choice;
    u->bank = std::move(look.bank);
    u->hasPath = withPath;
    if (withPath) u->path = look.path;
    BankUpdate* sent = nullptr;
    {
        std::lock_guard<std::mutex> lock(p->fileMutex);
        if (p->choice != look.choice) return nullptr;
        p->watch = look.watch;
        if (u->bank) p->soundText = u->bank->text;
        const bool loaded = u->bank != nullptr;
        sent = dispatchLocked(p, std::move(u));
        if (!loaded) return sent;
    }
    lv2_log_note(&p->logger, "pianola: %s: loaded\n", look.path.c_str());
    return sent;
}

// A file chosen by the host: read at once if it is whole, else at the polls.
BankUpdate* choosePath(Plugin* p, const std::string& path) {
    FileLook look;
    look.path = path;
    {
        std::lock_guard<std::mutex> lock(p->fileMutex);
        look.choice = ++p->choice;
        p->path = path;
        p->watch = {};
    }
    if (lookAtFile(p, look, true, "") == BankRead::Changing) {
        lv2_log_note(&p->logger, "pianola: %s: empty or being written; loaded once it stays unchanged\n", path.c_str());
    }
    return finishLook(p, look, true);
}

// A poll of the chosen file: read when it has stayed the same since the last.
BankUpdate* pollPath(Plugin* p) {
    FileLook look;
    std::string soundText;
    {
        std::lock_guard<std::mutex> lock(p->fileMutex);
        look.choice = p->choice;
        look.path = p->path;
        look.watch = p->watch;
        soundText = p->soundText;
    }
    if (look.path.empty()) return nullptr;
    lookAtFile(p, look, false, soundText);
    return finishLook(p, look, false);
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
            if (BankUpdate* u = choosePath(p, path)) reply(p, respond, rh, Reply::Update, u);
        } else if (kind == Work::Poll) {
            if (BankUpdate* u = pollPath(p)) reply(p, respond, rh, Reply::Update, u);
            reply(p, respond, rh, Reply::PollDone, nullptr);
        } else if (size == sizeof(WorkMessage)) {
            WorkMessage m;
            std::memcpy(&m, data, sizeof m);
            if (m.kind == Work::Install) reply(p, respond, rh, Reply::Update, m.update);
            if (m.kind == Work::Free) release(p, m.update);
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
    {
        std::lock_guard<std::mutex> lock(p->fileMutex);
        text = p->soundText;
        path = p->path;
    }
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
    auto u = std::make_unique<BankUpdate>();
    u->hasPath = true;
    if (const void* v = retrieve(sh, p->uris.bank, &size, &type, &flags); v && type == p->uris.atomPath && size > 0) {
        u->path.assign(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
        const auto* mapPath = static_cast<const LV2_State_Map_Path*>(featureData(features, LV2_STATE__mapPath));
        const auto* freePath = static_cast<const LV2_State_Free_Path*>(featureData(features, LV2_STATE__freePath));
        if (char* absolute = mapPath ? mapPath->absolute_path(mapPath->handle, u->path.c_str()) : nullptr) {
            u->path = absolute;
            if (freePath) freePath->free_path(freePath->handle, absolute);
            else std::free(absolute);
        }
    }
    if (const void* v = retrieve(sh, p->uris.bankText, &size, &type, &flags); v && type == p->uris.atomString) {
        const std::string text(static_cast<const char*>(v), strnlen(static_cast<const char*>(v), size));
        std::vector<std::string> errors, warnings;
        u->bank = pluginBankCompile(text, u->path.empty() ? "session bank" : u->path, errors, warnings);
        logLines(&p->logger, Level::Warning, warnings);
        logLines(&p->logger, Level::Error, errors);
    }
    return u;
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
    BankUpdate* sent = nullptr;
    {
        std::lock_guard<std::mutex> lock(p->fileMutex);
        u->choice = ++p->choice;
        p->path = u->path;
        p->watch = {};
        if (u->bank) p->soundText = u->bank->text;
        if (besideRun) sent = dispatchLocked(p, std::move(u));
    }
    if (besideRun) {
        const WorkMessage m{Work::Install, sent};
        if (schedule->schedule_work(schedule->handle, sizeof m, &m) == LV2_WORKER_SUCCESS) return LV2_STATE_SUCCESS;
        release(p, sent);
        lv2_log_error(&p->logger, "pianola: the host's worker refused the restored state\n");
        return LV2_STATE_ERR_UNKNOWN;
    }
    SeedScope scope(&p->seeds);
    applyUpdate(p, u.get());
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

void releaseRate() {
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    --gInstances;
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
    // Only the rates the tool renders: below them the sound can go above
    // full scale.
    const double rounded = std::nearbyint(rate);
    if (!(rounded >= kMinToolRate && rounded <= kMaxSampleRate)) {
        lv2_log_error(&logger, "pianola: the sample rate %.0f Hz is outside %d to %d Hz, the rates pianola renders\n",
                      rate, kMinToolRate, kMaxSampleRate);
        return nullptr;
    }
    const auto sampleRate = static_cast<int32_t>(rounded);
    {
        std::lock_guard<std::mutex> lock(gInstancesMutex);
        if (gInstances > 0 && gInstancesRate != sampleRate) {
            lv2_log_error(&logger, "pianola: every instance of a process runs at one sample rate (%d Hz, not %d Hz)\n",
                          gInstancesRate, sampleRate);
            return nullptr;
        }
        ++gInstances;
        gInstancesRate = sampleRate;
        engineSetSeedSource(pluginSeed, nullptr);
    }
    try {
        auto p = std::make_unique<Plugin>();
        p->map = map;
        p->schedule = schedule;
        p->logger = logger;
        p->rate = sampleRate;
        p->pollFrames = static_cast<uint32_t>(kPollSeconds * sampleRate);
        lv2_atom_forge_init(&p->forge, map);
        Uris& u = p->uris;
        u.atomPath = map->map(map->handle, LV2_ATOM__Path);
        u.atomString = map->map(map->handle, LV2_ATOM__String);
        u.atomUrid = map->map(map->handle, LV2_ATOM__URID);
        u.atomFrameTime = map->map(map->handle, LV2_ATOM__frameTime);
        u.midiEvent = map->map(map->handle, LV2_MIDI__MidiEvent);
        u.patchSet = map->map(map->handle, LV2_PATCH__Set);
        u.patchGet = map->map(map->handle, LV2_PATCH__Get);
        u.patchProperty = map->map(map->handle, LV2_PATCH__property);
        u.patchValue = map->map(map->handle, LV2_PATCH__value);
        u.bank = map->map(map->handle, PIANOLA_LV2_BANK);
        u.bankText = map->map(map->handle, PIANOLA_LV2_BANK_TEXT);
        std::vector<std::string> errors, warnings;
        p->bank = pluginBankCompile(pluginBuiltInBankText(), "built-in bank", errors, warnings);
        if (!p->bank) {
            logLines(&logger, Level::Error, errors);
            releaseRate();
            return nullptr;
        }
        p->soundText = p->bank->text;
        fileReaderStart(p->reader);
        engineStart(p.get());
        return p.release();
    } catch (const std::exception& e) {
        lv2_log_error(&logger, "pianola: %s\n", e.what());
        releaseRate();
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
    default: break;
    }
}

void activate(LV2_Handle handle) {
    auto* p = static_cast<Plugin*>(handle);
    engineStart(p);
    p->notifyPath = true;
}

void cleanup(LV2_Handle handle) {
    auto* p = static_cast<Plugin*>(handle);
    fileReaderStop(p->reader);
    for (BankUpdate* u : p->inFlight) delete u;
    delete p;
    releaseRate();
}

const void* extensionData(const char* uri) {
    static const LV2_Worker_Interface worker = {work, workResponse, nullptr};
    static const LV2_State_Interface state = {save, restore};
    if (std::strcmp(uri, LV2_WORKER__interface) == 0) return &worker;
    if (std::strcmp(uri, LV2_STATE__interface) == 0) return &state;
    return nullptr;
}

const LV2_Descriptor kDescriptor = {
    PIANOLA_LV2_URI, instantiate, connectPort, activate, run, nullptr, cleanup, extensionData,
};

}  // namespace

extern "C" LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(uint32_t index) {
    return index == 0 ? &kDescriptor : nullptr;
}
