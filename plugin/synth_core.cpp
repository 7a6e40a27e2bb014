#include "plugin/synth_core.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "plugin/plugin_speech.h"

namespace {

// How often, in seconds of audio, the worker looks at the bank file.
constexpr double kPollSeconds = 0.25;

// Process-wide engine state: the rate constants belong to the last
// initialisation, so every instance of the process runs at one rate.
std::mutex gInstancesMutex;
int gInstances = 0;
int32_t gInstancesRate = 0;

// The LFO seeds of the instance whose engine call is running on this thread.
// Initial-exec TLS: the first use on a host's audio thread allocates nothing.
thread_local SeedSequence* tSeeds __attribute__((tls_model("initial-exec"))) = nullptr;
SeedSequence gSpareSeeds{1};  // engine calls outside any instance's scope (none are made)

uint32_t coreSeed(void*) { return seedSequenceNext(tSeeds ? tSeeds : &gSpareSeeds); }

// Every call into the engine runs inside its instance's seed scope.
struct SeedScope {
    explicit SeedScope(SeedSequence* s) : saved(tSeeds) { tSeeds = s; }
    ~SeedScope() { tSeeds = saved; }
    SeedScope(const SeedScope&) = delete;
    SeedScope& operator=(const SeedScope&) = delete;
    SeedSequence* saved;
};

// The bank's controller start values on one channel.
void sendStartValues(SynthCore& c, uint8_t channel) {
    for (const ControllerStart& s : c.bank->controllers.starts) {
        if (s.to == 0) continue;  // the map sends that controller nowhere
        const uint8_t block[4] = {static_cast<uint8_t>(0xB0 | channel), s.to, s.value, 0xFD};
        engineProcessMidi(&c.engine, block);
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

}  // namespace

bool synthCoreClaimRate(double rate, int32_t& sampleRate, std::string& error) {
    // Only the rates the tool renders: below them the sound can go above
    // full scale.
    const double rounded = std::nearbyint(rate);
    char message[512];  // room for any double in %.0f
    if (!(rounded >= kMinToolRate && rounded <= kMaxSampleRate)) {
        std::snprintf(message, sizeof message,
                      "the sample rate %.0f Hz is outside %d to %d Hz, the rates pianola renders", rate, kMinToolRate,
                      kMaxSampleRate);
        error = message;
        return false;
    }
    sampleRate = static_cast<int32_t>(rounded);
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    if (gInstances > 0 && gInstancesRate != sampleRate) {
        std::snprintf(message, sizeof message, "every instance of a process runs at one sample rate (%d Hz, not %d Hz)",
                      gInstancesRate, sampleRate);
        error = message;
        return false;
    }
    // The seed source is the engine's, shared: set while no instance renders.
    if (gInstances == 0) engineSetSeedSource(coreSeed, nullptr);
    ++gInstances;
    gInstancesRate = sampleRate;
    return true;
}

void synthCoreReleaseRate() {
    std::lock_guard<std::mutex> lock(gInstancesMutex);
    --gInstances;
}

bool synthCoreInit(SynthCore& c, int32_t sampleRate, std::vector<std::string>& errors) {
    c.rate = sampleRate;
    c.pollFrames = static_cast<uint32_t>(kPollSeconds * sampleRate);
    std::vector<std::string> warnings;
    c.bank = pluginBankCompile(pluginBuiltInBankText(), "built-in bank", errors, warnings);
    if (!c.bank) return false;
    synthCoreStart(c);
    return true;
}

void synthCoreStart(SynthCore& c) {
    SeedScope scope(&c.seeds);
    c.seeds = SeedSequence{1};
    const SongIndex& s = c.bank->index;
    for (int i = 0; i < 2; ++i) {
        engineInit(&c.engine, s.patchMap, s.patchMapSize, c.rate);
        engineSetGlobals(&c.engine, s.globalParams);
        speechSetTexts(&c.engine, s.speechTextTable);
    }
    engineSetMetersEnabled(&c.engine, 0);  // nobody reads them here
    for (int ch = 0; ch < 16; ++ch) pedalInit(c.pedals[ch], c.pedalKeys[ch], kPedalHeldEnds);
    // A compiled song's channels start from the start values at tick 0.
    for (uint8_t ch = 0; ch < 16; ++ch) {
        c.channelPlayed[ch] = false;
        sendStartValues(c, ch);
    }
    c.untouched = true;
}

void synthCoreMidi(SynthCore& c, const uint8_t* m, uint32_t size) {
    // A system reset starts the engine afresh; running status cannot occur
    // in an event, and the other system messages have nothing to do here.
    if (size == 1 && m[0] == 0xFF) {
        synthCoreStart(c);
        return;
    }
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
    SeedScope scope(&c.seeds);
    c.untouched = false;
    PedalTarget target{&c.engine, static_cast<uint8_t>(m[0] & 0x0F)};
    SustainPedal& pedal = c.pedals[target.channel];
    const bool noteOff = kind == 0x8 || (kind == 0x9 && block[2] == 0);
    if (kind == 0xB && block[1] == 64) {
        pedalSet(pedal, block[2], pedalEnd, &target);
        return;
    }
    if (kind == 0xB && block[1] == 121) pedalSet(pedal, 0, pedalEnd, &target);  // reset all controllers
    if (kind == 0xB && (block[1] == 120 || block[1] >= 123)) pedalForget(pedal);
    if (kind == 0xB && block[1] < 120 && c.bank->controllers.active) {
        block[1] = controllerMapTo(c.bank->controllers, block[1]);
        if (block[1] == 0) return;  // not in the map: the compiler drops it
    }
    if (noteOff && pedalHoldsEnd(pedal, block[1], pedalEnd, &target)) return;
    if (kind == 0x9 && !noteOff) {
        pedalStrike(pedal, block[1], pedalEnd, &target);
        c.channelPlayed[target.channel] = true;
    }
    engineProcessMidi(&c.engine, block);
    if (kind == 0xC && !c.channelPlayed[target.channel]) sendStartValues(c, target.channel);
}

void synthCoreRender(SynthCore& c, float* left, float* right, uint32_t frames) {
    if (frames == 0) return;
    SeedScope scope(&c.seeds);
    engineRender(&c.engine, left, frames, right, 0);
    c.untouched = false;
}

bool synthCoreApply(SynthCore& c, BankUpdate& u) {
    if (u.choice < c.choiceApplied) return false;  // overtaken by a later choice
    c.choiceApplied = u.choice;
    if (u.bank) {
        std::swap(c.bank, u.bank);
        if (c.untouched) {
            synthCoreStart(c);
        } else {
            SeedScope scope(&c.seeds);
            const SongIndex& s = c.bank->index;
            c.engine.patchMap = s.patchMap;
            c.engine.patchMapSize = s.patchMapSize;
            engineSetGlobals(&c.engine, s.globalParams);
            speechAdoptTexts(c.engine.speech, s.speechTextTable);
        }
    }
    if (!u.hasPath) return false;
    c.path.swap(u.path);
    return true;
}

bool synthCorePollDue(SynthCore& c, uint32_t frames) {
    if (c.pollPending) return false;
    c.framesSincePoll += frames;
    return c.framesSincePoll >= c.pollFrames && !c.path.empty();
}

void synthCorePollAsked(SynthCore& c) {
    c.pollPending = true;
    c.framesSincePoll = 0;
}

void synthCorePollDone(SynthCore& c) {
    c.pollPending = false;
    c.framesSincePoll = 0;
}
