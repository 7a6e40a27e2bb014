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

// Writes engine controller k (1 to 7) of a channel; unless `always`, only
// when it changes the value the channel has, as the compiler leaves such a
// write out.
void writeController(SynthCore& c, uint8_t channel, uint8_t k, uint8_t value, bool always) {
    if (!always && c.held[channel][k] == value) return;
    c.held[channel][k] = value;
    const uint8_t block[4] = {static_cast<uint8_t>(0xB0 | channel), k, value, 0xFD};
    engineProcessMidi(&c.engine, block);
}

void writeFolded(SynthCore& c, uint8_t channel, const FoldWrites& w) {
    for (int i = 0; i < w.count; ++i) {
        const FoldWrite& f = w.at[static_cast<size_t>(i)];
        writeController(c, channel, f.controller, f.value, false);
    }
}

// Score controller `number` (below 120, not the pedal) as the compiler reads
// it: folded into levels or the bend range, renamed by the controller map,
// or dropped.
void scoreController(SynthCore& c, uint8_t channel, uint8_t number, uint8_t value) {
    const PluginBank& b = *c.bank;
    if (channelFoldReads(b.fold, number)) {
        writeFolded(c, channel, channelFoldController(c.folds[channel], b.fold, number, value));
        return;
    }
    const uint8_t to = controllerMapTo(b.controllers, number);
    if (to != 0) {
        writeController(c, channel, to, value, true);
    } else if (number == 98 || number == 99) {
        channelFoldNrpn(c.folds[channel]);  // choosing an NRPN leaves the bend range to data entry no more
    }
}

// Reset all controllers: modulation 0, expression full, bend centred;
// volume and pan stay (the pedal is the caller's).
void resetControllers(SynthCore& c, uint8_t channel) {
    const PluginBank& b = *c.bank;
    const uint8_t modulation = controllerMapTo(b.controllers, 1);
    if (modulation != 0) writeController(c, channel, modulation, 0, false);
    writeFolded(c, channel, channelFoldReset(c.folds[channel], b.fold));
    const uint8_t expression = b.controllers.active ? controllerMapTo(b.controllers, 11) : 0;
    if (b.fold.levels == 0 && expression != 0) writeController(c, channel, expression, 127, false);
}

// The bank's controller start values on one channel.
void sendStartValues(SynthCore& c, uint8_t channel) {
    for (const ControllerStart& s : c.bank->controllers.starts) scoreController(c, channel, s.from, s.value);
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

// Forgets which channels the drum groups play on, as at the start or with a
// new drum map.
void drumsForget(SynthCore& c) {
    for (int8_t& g : c.drumGroupChannel) g = -1;
    for (bool& claimed : c.drumClaimed) claimed = false;
}

// A drum channel's controller (below 120, not the pedal) that the compiler
// sends to every group's channel: kept for the groups still to come.
bool drumController(SynthCore& c, uint8_t number, uint8_t value) {
    const PluginBank& b = *c.bank;
    if (channelFoldReads(b.fold, number)) {
        if (number != 7 && number != 11) return true;  // the drums take no bend range
    } else if (controllerMapTo(b.controllers, number) == 0) {
        return false;
    }
    c.drumHeld[number] = value;
    for (uint8_t ch = 0; ch < 16; ++ch)
        if (c.drumClaimed[ch]) scoreController(c, ch, number, value);
    return true;
}

// The channel of drum group g, claimed by its first note: the drum channel,
// else the lowest free one; -1 when none is left.
int drumChannelFor(SynthCore& c, int g) {
    if (c.drumGroupChannel[g] >= 0) return c.drumGroupChannel[g];
    const PluginDrums& d = c.bank->drums;
    int to = c.drumClaimed[d.channel] ? -1 : d.channel;
    for (int ch = 0; ch < kScoreSpeechChannel && to < 0; ++ch)
        if (ch != d.channel && !c.drumClaimed[ch] && !c.channelPlayed[ch]) to = ch;
    if (to < 0) {
        c.drumsFull = true;
        return -1;
    }
    const auto channel = static_cast<uint8_t>(to);
    c.drumGroupChannel[g] = static_cast<int8_t>(to);
    c.drumClaimed[to] = true;
    engineSetChannelPatch(&c.engine, to, d.record[g]);
    for (uint8_t n = 0; n < 120; ++n)
        if (c.drumHeld[n] != 0xFF) scoreController(c, channel, n, c.drumHeld[n]);
    return to;
}

// An event of the drum channel: false when it is dropped or done; else the
// block, moved onto a group's channel for a note, goes on as any channel's.
bool drumEvent(SynthCore& c, uint8_t* block) {
    const uint32_t kind = block[0] >> 4;
    if (kind == 0x8 || kind == 0x9) {
        const int g = c.bank->drums.groupOf[block[1]];
        if (g < 0) return false;  // no group plays the key
        const bool on = kind == 0x9 && block[2] != 0;
        const int to = on ? drumChannelFor(c, g) : c.drumGroupChannel[g];
        if (to < 0) return false;
        block[0] = static_cast<uint8_t>((kind << 4) | static_cast<uint32_t>(to));
        return true;
    }
    if (kind == 0xC || kind == 0xE) return false;  // one kit, and no bend
    if (kind != 0xB) return true;
    // Levels and mapped controllers reach every group's channel; the rest
    // stay on the drum channel, as in a compiled score.
    const uint8_t number = block[1];
    return number >= 120 || number == 64 || !drumController(c, number, block[2]);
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
    drumsForget(c);
    for (bool& played : c.channelPlayed) played = false;
    for (uint8_t& value : c.drumHeld) value = 0xFF;
    // A compiled song's channels start from the start values at tick 0.
    for (uint8_t ch = 0; ch < 16; ++ch) {
        c.folds[ch] = ChannelFold{};
        for (uint8_t k = 1; k <= 7; ++k) c.held[ch][k] = k == 7 ? 127 : 0;
        c.levelSent[ch] = kControlLevelDefault;
        c.panSent[ch] = kControlPanDefault;
        sendStartValues(c, ch);
    }
    for (uint8_t& sent : c.macroSent) sent = kControlMacroDefault;
    c.untouched = true;
    const SynthControls controls = c.controls;
    synthCoreControls(c, controls);  // the host's controls that are not at their defaults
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
    auto channel = static_cast<uint8_t>(m[0] & 0x0F);
    if (channel == c.bank->drums.channel) {
        if (!drumEvent(c, block)) return;
        channel = static_cast<uint8_t>(block[0] & 0x0F);
    } else if ((kind == 0x9 && block[2] != 0) || kind == 0xC) {
        if (kind == 0xC && c.drumClaimed[channel]) return;  // it plays drums now
        c.channelPlayed[channel] = true;
    }
    PedalTarget target{&c.engine, channel};
    SustainPedal& pedal = c.pedals[channel];
    const bool noteOff = kind == 0x8 || (kind == 0x9 && block[2] == 0);
    if (kind == 0xB) {
        const uint8_t number = block[1], value = block[2];
        if (number == 64) {
            pedalSet(pedal, value, pedalEnd, &target);
        } else if (number < 120) {
            scoreController(c, channel, number, value);
        } else if (number == 121) {
            pedalSet(pedal, 0, pedalEnd, &target);
            resetControllers(c, channel);
        } else if (number == 120 || number >= 123) {
            pedalForget(pedal);
            engineProcessMidi(&c.engine, block);
        }
        return;
    }
    if (kind == 0xE) {
        const int bend = ((block[2] << 7) | block[1]) - 8192;
        if (c.bank->fold.bends) writeFolded(c, channel, channelFoldBend(c.folds[channel], c.bank->fold, bend));
        return;  // without a pitch-bend map the engine plays no bend
    }
    if (noteOff && pedalHoldsEnd(pedal, block[1], pedalEnd, &target)) return;
    if (kind == 0x9 && !noteOff) {
        pedalStrike(pedal, block[1], pedalEnd, &target);
        block[2] = channelFoldVelocity(c.bank->fold, block[2]);
    }
    engineProcessMidi(&c.engine, block);
    if (kind != 0xC) return;
    // The engine set controllers 1 to 6 to 0; under a controller map the
    // channel keeps the values it had.
    if (c.bank->controllers.active) {
        for (uint8_t k = 1; k <= 6; ++k) {
            if (c.held[channel][k] != 0) writeController(c, channel, k, c.held[channel][k], true);
        }
    }
}

void synthCoreControls(SynthCore& c, const SynthControls& controls) {
    SeedScope scope(&c.seeds);
    c.controls = controls;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const bool drums = ch == c.bank->drums.channel;
        if (controls.level[ch] != c.levelSent[ch]) {
            c.levelSent[ch] = controls.level[ch];
            if (!drums || !drumController(c, 7, controls.level[ch])) scoreController(c, ch, 7, controls.level[ch]);
            c.untouched = false;
        }
        if (controls.pan[ch] != c.panSent[ch]) {
            c.panSent[ch] = controls.pan[ch];
            if (!drums || !drumController(c, 10, controls.pan[ch])) scoreController(c, ch, 10, controls.pan[ch]);
            c.untouched = false;
        }
    }
    const PluginMacros& macros = c.bank->macros;
    for (size_t i = 0; i < kBankMacros; ++i) {
        if (controls.macro[i] == c.macroSent[i]) continue;
        c.macroSent[i] = controls.macro[i];
        if (i >= macros.count) continue;
        // As the controller comes in a score: through the pedal, the maps and the drums.
        const uint8_t message[3] = {static_cast<uint8_t>(0xB0 | macros.channel[i]), macros.controller[i],
                                    controls.macro[i]};
        synthCoreMidi(c, message, 3);
    }
    const float m = static_cast<float>(controls.master);
    c.masterGain = m * m / 10000.0f;
}

void synthCoreRender(SynthCore& c, float* left, float* right, uint32_t frames) {
    if (frames == 0) return;
    SeedScope scope(&c.seeds);
    engineRender(&c.engine, left, frames, right, 0);
    c.untouched = false;
    if (c.gainFrom == 1.0f && c.masterGain == 1.0f) return;
    // The master level: a ramp from the last gain to the new one, then flat.
    const float from = c.gainFrom, step = (c.masterGain - from) / static_cast<float>(frames);
    for (uint32_t i = 0; i < frames; ++i) {
        const float g = i + 1 == frames ? c.masterGain : from + step * static_cast<float>(i + 1);
        left[i] *= g;
        right[i] *= g;
    }
    c.gainFrom = c.masterGain;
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
            drumsForget(c);  // the new drum map's groups claim channels afresh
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
