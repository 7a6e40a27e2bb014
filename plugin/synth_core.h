#pragma once
// The plugin's synthesizer apart from any plugin format: the engine with the
// bank it plays, fed live MIDI as the compiler feeds it a score (the sustain
// pedal, the bank's controller map, the start values), and the swap to a new
// bank between two blocks. A format's glue owns one SynthCore per instance
// and calls it from its audio thread only; the functions here never
// allocate, lock, touch a file or throw. New banks come from the worker's
// side (bank_source.h) as BankUpdate records.
#include <cstdint>
#include <memory>
#include <string>

#include "engine/engine.h"
#include "plugin/plugin_bank.h"
#include "player/playback.h"
#include "songs/channel_fold.h"
#include "songs/sustain_pedal.h"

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

// The host's controls (integers 0 to 127). A channel's level and pan act as
// that channel's volume (7) and pan (10) in a score would, through the
// bank's maps; a control at its default sends nothing, so the score's own
// controllers alone shape a bounce. The master level is a gain on the
// output, (value / 100)^2: 100 leaves the samples as they are.
// Macro i moves the bank's macro i (see plugin_bank.h); one the bank does
// not name does nothing.
constexpr uint8_t kControlLevelDefault = 100, kControlPanDefault = 64, kControlMasterDefault = 100,
                  kControlMacroDefault = 0;
struct SynthControls {
    uint8_t master = kControlMasterDefault;
    uint8_t macro[kBankMacros] = {};
    uint8_t level[16] = {kControlLevelDefault, kControlLevelDefault, kControlLevelDefault, kControlLevelDefault,
                         kControlLevelDefault, kControlLevelDefault, kControlLevelDefault, kControlLevelDefault,
                         kControlLevelDefault, kControlLevelDefault, kControlLevelDefault, kControlLevelDefault,
                         kControlLevelDefault, kControlLevelDefault, kControlLevelDefault, kControlLevelDefault};
    uint8_t pan[16] = {kControlPanDefault, kControlPanDefault, kControlPanDefault, kControlPanDefault,
                       kControlPanDefault, kControlPanDefault, kControlPanDefault, kControlPanDefault,
                       kControlPanDefault, kControlPanDefault, kControlPanDefault, kControlPanDefault,
                       kControlPanDefault, kControlPanDefault, kControlPanDefault, kControlPanDefault};
};
struct SynthCore {
    SynthEngine engine;
    int32_t rate = 0;
    SeedSequence seeds{1};             // the LFOs' random seeds, as `pianola-tool render` draws them
    std::unique_ptr<PluginBank> bank;  // the sound the engine plays
    std::string path;                  // the chosen bank file, as the host is shown it; empty for none
    bool untouched = true;             // nothing rendered or played since the engine's start
    uint64_t choiceApplied = 0;        // the newest choice whose update was applied
    SustainPedal pedals[16] = {};
    uint8_t pedalKeys[16][kPedalHeldEnds] = {};  // the pedals' held ends
    ChannelFold folds[16];                       // levels and pitch bend, as the compiler folds them
    // The value of each engine controller 1 to 7 (index 1 to 7) of each
    // channel as the compiler counts it: what was last written, 127 for
    // controller 7 and 0 for the others until then.
    uint8_t held[16][8] = {};
    // The host's controls as last applied (their defaults at the engine's
    // start), and the master level's output gain, which ramps from
    // gainFrom to masterGain over the next block.
    SynthControls controls;  // as the host last set them; applied again after every start
    uint8_t levelSent[16] = {}, panSent[16] = {}, macroSent[kBankMacros] = {};
    float masterGain = 1.0f, gainFrom = 1.0f;
    // Live drums (the bank's drum map): each group's channel, -1 until the
    // group's first note claims one; the channels claimed, and those that
    // played a note or took a program since the start, which drums leave
    // alone; the drum channel's level and controller values for the groups
    // still to come (0xFF: none yet); and whether a group found no channel.
    int8_t drumGroupChannel[128] = {};
    bool drumClaimed[16] = {}, channelPlayed[16] = {};
    uint8_t drumHeld[120] = {};
    bool drumsFull = false;
    // The polls of the chosen file lie pollFrames apart, from one's end to
    // the next one's start.
    uint32_t pollFrames = 0;
    uint32_t framesSincePoll = 0;  // since the last poll was done
    bool pollPending = false;
};

// Every instance of a process runs at one sample rate, one of those the tool
// renders (the engine's rate constants belong to its last initialisation).
// Claims `rate` for one more instance, rounded to whole hertz; on refusal
// returns false with the reason (safe on any thread).
bool synthCoreClaimRate(double rate, int32_t& sampleRate, std::string& error);
// Gives back an instance's claim.
void synthCoreReleaseRate();

// Readies a core at a claimed rate with the bank of the program's own song.
// Returns false with the bank's errors when it does not compile (allocates:
// not on the audio thread).
bool synthCoreInit(SynthCore& c, int32_t sampleRate, std::vector<std::string>& errors);

// Brings the engine to the state in which the tool's player starts a song:
// the player initialises the engine on opening the song and again on playing
// it from the start, so the LFO seeds are those of `pianola-tool render`.
// Everything ringing is cut, every free-running state (seeds, counters, LFO
// phases, effect lines) starts over and the engine's control frames start
// at the next rendered sample. On activation, on a MIDI system reset and
// when the host's transport starts rolling; it neither allocates nor locks.
void synthCoreStart(SynthCore& c);

// One MIDI event: a channel message with its status byte, or a system
// reset (0xFF), which starts the engine afresh (synthCoreStart); anything
// else is ignored. What the compiler does to a score is done here too, with
// the song library's units: the sustain pedal (songs/sustain_pedal.h), the
// bank's controller map (songs/controller_map.h), and its levels and pitch
// bend (songs/channel_fold.h: velocity, volume x expression, RPN 0 and
// bend). A program change resets the engine's controllers 1 to 6, and
// under a controller map the values the channel had are sent again, as the
// compiler does. Under a drum map the drum channel's notes play their
// groups' patches, each group on a channel of its own as the compiler
// places it: the first group that sounds on the drum channel itself, each
// further one on the lowest channel (not 16) that has played no note and
// taken no program since the start. Its levels and mapped controllers go
// to every group's channel, its other controllers to itself, its program changes and bends are dropped; a
// claimed channel's own program changes too. A group that finds no channel
// is not heard, and drumsFull says so.
void synthCoreMidi(SynthCore& c, const uint8_t* message, uint32_t size);

// Takes the host's controls and applies what changed since the last call or
// the engine's start.
void synthCoreControls(SynthCore& c, const SynthControls& controls);

// Renders `frames` frames into the two outputs.
void synthCoreRender(SynthCore& c, float* left, float* right, uint32_t frames);

// Takes the update's bank and path and leaves the old ones in it, unless a
// later choice was applied already. Until the engine has played anything the
// new bank starts it afresh, so a bank chosen before the first note sounds
// exactly as a compiled song does; later the engine plays on: held notes,
// tails and the sung line continue with the new sounds. Returns true when
// the chosen path is new, for the host to be told.
bool synthCoreApply(SynthCore& c, BankUpdate& u);

// After a block of `frames`: true when the worker is to look at the chosen
// file now. The glue then asks for the poll and, once it is on its way,
// calls synthCorePollAsked; synthCorePollDone when it is done.
bool synthCorePollDue(SynthCore& c, uint32_t frames);
void synthCorePollAsked(SynthCore& c);
void synthCorePollDone(SynthCore& c);
