#pragma once
// The parameter layout: one list per block, in byte order, each parameter
// with its slot, its bank name, the slice of the unit that reads it and the
// value a bank patch takes when it leaves the parameter out.
//
//   X(slot, bank name, slice, unit slot, default)
//
// - slot: the parameter's index in its block (VoiceParam, ChannelParam,
//   GlobalParam below), and the name the engine, the tools and the tests use.
// - bank name: its key in a patch bank and its name in messages; a voice or
//   channel parameter is the modulation destination "voice.NAME" or
//   "channel.NAME".
// - slice: the first slot of the run a unit's set function reads (oscSet
//   reads six floats from VoiceOsc2Mode on); a parameter the voice, the strip
//   or the engine reads itself is a slice of its own, with unit slot 0.
// - unit slot: the parameter's place in that unit's own slot enum.
// - default: the byte of a plain patch or plain globals in a bank.
//
// The checks at the end hold every slice to its unit: each parameter sits at
// slice + unit slot, and each slice is exactly as long as its unit's slot enum.
//
// The lists fix the song format's sizes: a patch record is the voice block,
// the channel block, the polyphony and the modulation entry count
// (engine/patch.h), and the GlobalParams block holds at least one byte per
// global parameter. A parameter added to a list changes the format.
#include <cstddef>
#include <cstdint>

#include "engine/units/compressor.h"
#include "engine/units/distortion.h"
#include "engine/units/envelope.h"
#include "engine/units/filter.h"
#include "engine/units/lfo.h"
#include "engine/units/moddelay.h"
#include "engine/units/osc.h"
#include "engine/units/reverb.h"

// The voice block: the first kVoiceParams bytes of a patch record.
#define PIANOLA_VOICE_PARAMS(X) \
    X(VoicePanning,          "panning",            VoicePanning,       0,                     64) \
    X(VoiceTranspose,        "transpose",          VoiceTranspose,     0,                     76) \
    X(VoiceOsc1Mode,         "osc1-mode",          VoiceOsc1Mode,      OscParamMode,           1) \
    X(VoiceOsc1Ring,         "osc1-ring",          VoiceOsc1Mode,      OscParamRing,           0) \
    X(VoiceOsc1Transpose,    "osc1-transpose",     VoiceOsc1Mode,      OscParamTranspose,     64) \
    X(VoiceOsc1Detune,       "osc1-detune",        VoiceOsc1Mode,      OscParamDetune,        64) \
    X(VoiceOsc1Colour,       "osc1-colour",        VoiceOsc1Mode,      OscParamColour,         0) \
    X(VoiceOsc1Level,        "osc1-level",         VoiceOsc1Mode,      OscParamLevel,        100) \
    X(VoiceOsc2Mode,         "osc2-mode",          VoiceOsc2Mode,      OscParamMode,           0) \
    X(VoiceOsc2Ring,         "osc2-ring",          VoiceOsc2Mode,      OscParamRing,           0) \
    X(VoiceOsc2Transpose,    "osc2-transpose",     VoiceOsc2Mode,      OscParamTranspose,     64) \
    X(VoiceOsc2Detune,       "osc2-detune",        VoiceOsc2Mode,      OscParamDetune,        64) \
    X(VoiceOsc2Colour,       "osc2-colour",        VoiceOsc2Mode,      OscParamColour,         0) \
    X(VoiceOsc2Level,        "osc2-level",         VoiceOsc2Mode,      OscParamLevel,          0) \
    X(VoiceOsc3Mode,         "osc3-mode",          VoiceOsc3Mode,      OscParamMode,           0) \
    X(VoiceOsc3Ring,         "osc3-ring",          VoiceOsc3Mode,      OscParamRing,           0) \
    X(VoiceOsc3Transpose,    "osc3-transpose",     VoiceOsc3Mode,      OscParamTranspose,     64) \
    X(VoiceOsc3Detune,       "osc3-detune",        VoiceOsc3Mode,      OscParamDetune,        64) \
    X(VoiceOsc3Colour,       "osc3-colour",        VoiceOsc3Mode,      OscParamColour,         0) \
    X(VoiceOsc3Level,        "osc3-level",         VoiceOsc3Mode,      OscParamLevel,          0) \
    X(VoiceFilter1Mode,      "filter1-mode",       VoiceFilter1Mode,   FilterParamMode,        0) \
    X(VoiceFilter1Cutoff,    "filter1-cutoff",     VoiceFilter1Mode,   FilterParamCutoff,    127) \
    X(VoiceFilter1Resonance, "filter1-resonance",  VoiceFilter1Mode,   FilterParamResonance,   0) \
    X(VoiceFilter2Mode,      "filter2-mode",       VoiceFilter2Mode,   FilterParamMode,        0) \
    X(VoiceFilter2Cutoff,    "filter2-cutoff",     VoiceFilter2Mode,   FilterParamCutoff,    127) \
    X(VoiceFilter2Resonance, "filter2-resonance",  VoiceFilter2Mode,   FilterParamResonance,   0) \
    X(VoiceFilterRouting,    "filter-routing",     VoiceFilterRouting, 0,                      0) \
    X(VoiceFilterBalance,    "filter-balance",     VoiceFilterBalance, 0,                     64) \
    X(VoiceDistMode,         "dist-mode",          VoiceDistMode,      DistParamMode,          0) \
    X(VoiceDistInputGain,    "dist-input-gain",    VoiceDistMode,      DistParamGain,         32) \
    X(VoiceDistParam1,       "dist-param1",        VoiceDistMode,      DistParamA,             0) \
    X(VoiceDistParam2,       "dist-param2",        VoiceDistMode,      DistParamB,            64) \
    X(VoiceEnv1Attack,       "env1-attack",        VoiceEnv1Attack,    EnvParamAttack,         0) \
    X(VoiceEnv1Decay,        "env1-decay",         VoiceEnv1Attack,    EnvParamDecay,         64) \
    X(VoiceEnv1SustainLevel, "env1-sustain-level", VoiceEnv1Attack,    EnvParamSustain,      127) \
    X(VoiceEnv1SustainTime,  "env1-sustain-time",  VoiceEnv1Attack,    EnvParamSustainTime,   64) \
    X(VoiceEnv1Release,      "env1-release",       VoiceEnv1Attack,    EnvParamRelease,       56) \
    X(VoiceEnv1Amplify,      "env1-amplify",       VoiceEnv1Attack,    EnvParamAmplify,      127) \
    X(VoiceEnv2Attack,       "env2-attack",        VoiceEnv2Attack,    EnvParamAttack,         0) \
    X(VoiceEnv2Decay,        "env2-decay",         VoiceEnv2Attack,    EnvParamDecay,          0) \
    X(VoiceEnv2SustainLevel, "env2-sustain-level", VoiceEnv2Attack,    EnvParamSustain,        0) \
    X(VoiceEnv2SustainTime,  "env2-sustain-time",  VoiceEnv2Attack,    EnvParamSustainTime,   64) \
    X(VoiceEnv2Release,      "env2-release",       VoiceEnv2Attack,    EnvParamRelease,        0) \
    X(VoiceEnv2Amplify,      "env2-amplify",       VoiceEnv2Attack,    EnvParamAmplify,        0) \
    X(VoiceLfo1Mode,         "lfo1-mode",          VoiceLfo1Mode,      LfoParamMode,           3) \
    X(VoiceLfo1KeySync,      "lfo1-key-sync",      VoiceLfo1Mode,      LfoParamKeySync,        0) \
    X(VoiceLfo1EnvMode,      "lfo1-env-mode",      VoiceLfo1Mode,      LfoParamEnvMode,        0) \
    X(VoiceLfo1Rate,         "lfo1-rate",          VoiceLfo1Mode,      LfoParamRate,          78) \
    X(VoiceLfo1Phase,        "lfo1-phase",         VoiceLfo1Mode,      LfoParamPhase,          0) \
    X(VoiceLfo1Polarity,     "lfo1-polarity",      VoiceLfo1Mode,      LfoParamPolarity,       2) \
    X(VoiceLfo1Amplify,      "lfo1-amplify",       VoiceLfo1Mode,      LfoParamAmplify,        0) \
    X(VoiceLfo2Mode,         "lfo2-mode",          VoiceLfo2Mode,      LfoParamMode,           3) \
    X(VoiceLfo2KeySync,      "lfo2-key-sync",      VoiceLfo2Mode,      LfoParamKeySync,        0) \
    X(VoiceLfo2EnvMode,      "lfo2-env-mode",      VoiceLfo2Mode,      LfoParamEnvMode,        0) \
    X(VoiceLfo2Rate,         "lfo2-rate",          VoiceLfo2Mode,      LfoParamRate,          78) \
    X(VoiceLfo2Phase,        "lfo2-phase",         VoiceLfo2Mode,      LfoParamPhase,          0) \
    X(VoiceLfo2Polarity,     "lfo2-polarity",      VoiceLfo2Mode,      LfoParamPolarity,       2) \
    X(VoiceLfo2Amplify,      "lfo2-amplify",       VoiceLfo2Mode,      LfoParamAmplify,        0) \
    X(VoiceKeySyncMode,      "key-sync-mode",      VoiceKeySyncMode,   0,                      1)
// The channel block: the kChannelParams bytes behind the voice block in a
// patch record. Modulation destinations kVoiceParams + slot address it.
#define PIANOLA_CHANNEL_PARAMS(X) \
    X(ChannelVolume,          "volume",            ChannelVolume,       0,                       64) \
    X(ChannelAuxAReturn,      "aux-a-return",      ChannelAuxAReturn,   0,                        0) \
    X(ChannelAuxBReturn,      "aux-b-return",      ChannelAuxBReturn,   0,                        0) \
    X(ChannelAuxASend,        "aux-a-send",        ChannelAuxASend,     0,                        0) \
    X(ChannelAuxBSend,        "aux-b-send",        ChannelAuxBSend,     0,                        0) \
    X(ChannelReverbSend,      "reverb-send",       ChannelReverbSend,   0,                        0) \
    X(ChannelDelaySend,       "delay-send",        ChannelDelaySend,    0,                        0) \
    X(ChannelEffectOrder,     "effect-order",      ChannelEffectOrder,  0,                        0) \
    X(ChannelBassBoost,       "bass-boost",        ChannelBassBoost,    0,                        0) \
    X(ChannelDistMode,        "dist-mode",         ChannelDistMode,     DistParamMode,            0) \
    X(ChannelDistInputGain,   "dist-input-gain",   ChannelDistMode,     DistParamGain,           32) \
    X(ChannelDistParam1,      "dist-param1",       ChannelDistMode,     DistParamA,               0) \
    X(ChannelDistParam2,      "dist-param2",       ChannelDistMode,     DistParamB,              64) \
    X(ChannelChorusAmount,    "chorus-amount",     ChannelChorusAmount, ModDelayParamAmount,     64) \
    X(ChannelChorusFeedback,  "chorus-feedback",   ChannelChorusAmount, ModDelayParamFeedback,   64) \
    X(ChannelChorusLeftTime,  "chorus-left-time",  ChannelChorusAmount, ModDelayParamLeftTime,    0) \
    X(ChannelChorusRightTime, "chorus-right-time", ChannelChorusAmount, ModDelayParamRightTime,   0) \
    X(ChannelChorusModRate,   "chorus-mod-rate",   ChannelChorusAmount, ModDelayParamModRate,     0) \
    X(ChannelChorusModDepth,  "chorus-mod-depth",  ChannelChorusAmount, ModDelayParamModDepth,    0) \
    X(ChannelChorusModPhase,  "chorus-mod-phase",  ChannelChorusAmount, ModDelayParamModPhase,   64) \
    X(ChannelCompMode,        "comp-mode",         ChannelCompMode,     CompParamMode,            0) \
    X(ChannelCompStereoMode,  "comp-stereo-mode",  ChannelCompMode,     CompParamStereoMode,      0) \
    X(ChannelCompAutoGain,    "comp-auto-gain",    ChannelCompMode,     CompParamAutoGain,        0) \
    X(ChannelCompLookAhead,   "comp-look-ahead",   ChannelCompMode,     CompParamLookAhead,       0) \
    X(ChannelCompThreshold,   "comp-threshold",    ChannelCompMode,     CompParamThreshold,      64) \
    X(ChannelCompRatio,       "comp-ratio",        ChannelCompMode,     CompParamRatio,           0) \
    X(ChannelCompAttack,      "comp-attack",       ChannelCompMode,     CompParamAttack,          0) \
    X(ChannelCompRelease,     "comp-release",      ChannelCompMode,     CompParamRelease,         0) \
    X(ChannelCompOutputGain,  "comp-output-gain",  ChannelCompMode,     CompParamOutputGain,     64)
// The global block: the GlobalParams bytes the engine reads.
#define PIANOLA_GLOBAL_PARAMS(X) \
    X(GlobalReverbDecay,      "reverb-decay",           GlobalReverbDecay,   ReverbParamDecay,        63) \
    X(GlobalReverbBrightness, "reverb-brightness",      GlobalReverbDecay,   ReverbParamBrightness,   64) \
    X(GlobalReverbLowCut,     "reverb-low-cut",         GlobalReverbDecay,   ReverbParamLowCut,        0) \
    X(GlobalReverbInputGain,  "reverb-input-gain",      GlobalReverbDecay,   ReverbParamInputGain,     0) \
    X(GlobalDelayAmount,      "delay-amount",           GlobalDelayAmount,   ModDelayParamAmount,     64) \
    X(GlobalDelayFeedback,    "delay-feedback",         GlobalDelayAmount,   ModDelayParamFeedback,   64) \
    X(GlobalDelayLeftTime,    "delay-left-time",        GlobalDelayAmount,   ModDelayParamLeftTime,    0) \
    X(GlobalDelayRightTime,   "delay-right-time",       GlobalDelayAmount,   ModDelayParamRightTime,   0) \
    X(GlobalDelayModRate,     "delay-mod-rate",         GlobalDelayAmount,   ModDelayParamModRate,     0) \
    X(GlobalDelayModDepth,    "delay-mod-depth",        GlobalDelayAmount,   ModDelayParamModDepth,    0) \
    X(GlobalDelayModPhase,    "delay-mod-phase",        GlobalDelayAmount,   ModDelayParamModPhase,   64) \
    X(GlobalMasterLowCut,     "master-low-cut",         GlobalMasterLowCut,  0,                        0) \
    X(GlobalMasterHighCut,    "master-high-cut",        GlobalMasterHighCut, 0,                      127) \
    X(GlobalCompMode,         "compressor-mode",        GlobalCompMode,      CompParamMode,            0) \
    X(GlobalCompStereoMode,   "compressor-stereo-mode", GlobalCompMode,      CompParamStereoMode,      0) \
    X(GlobalCompAutoGain,     "compressor-auto-gain",   GlobalCompMode,      CompParamAutoGain,        0) \
    X(GlobalCompLookAhead,    "compressor-look-ahead",  GlobalCompMode,      CompParamLookAhead,       0) \
    X(GlobalCompThreshold,    "compressor-threshold",   GlobalCompMode,      CompParamThreshold,      64) \
    X(GlobalCompRatio,        "compressor-ratio",       GlobalCompMode,      CompParamRatio,           0) \
    X(GlobalCompAttack,       "compressor-attack",      GlobalCompMode,      CompParamAttack,          0) \
    X(GlobalCompRelease,      "compressor-release",     GlobalCompMode,      CompParamRelease,         0) \
    X(GlobalCompOutputGain,   "compressor-output-gain", GlobalCompMode,      CompParamOutputGain,     64)

#define PIANOLA_PARAM_SLOT(slot, name, slice, unitSlot, byDefault) slot,
#define PIANOLA_PARAM_NAME(slot, name, slice, unitSlot, byDefault) name,
#define PIANOLA_PARAM_DEFAULT(slot, name, slice, unitSlot, byDefault) byDefault,

enum VoiceParam : int32_t { PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_SLOT) VoiceParamCount };
enum ChannelParam : int32_t { PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_SLOT) ChannelParamCount };
enum GlobalParam : int32_t { PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_SLOT) GlobalParamCount };

constexpr int kVoiceParams = VoiceParamCount;
constexpr int kChannelParams = ChannelParamCount;

// Bank names by slot.
inline constexpr const char* kVoiceParamNames[] = {PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_NAME)};
inline constexpr const char* kChannelParamNames[] = {PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_NAME)};
inline constexpr const char* kGlobalParamNames[] = {PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_NAME)};

// Defaults by slot.
inline constexpr uint8_t kVoiceParamDefaults[] = {PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_DEFAULT)};
inline constexpr uint8_t kChannelParamDefaults[] = {PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_DEFAULT)};
inline constexpr uint8_t kGlobalParamDefaults[] = {PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_DEFAULT)};

namespace param_layout {

// The number of floats a unit's set function reads, by the type of its slot
// enum; a parameter read on its own counts one.
constexpr int slotCount(int) { return 1; }
constexpr int slotCount(OscParam) { return OscParamCount; }
constexpr int slotCount(FilterParam) { return FilterParamCount; }
constexpr int slotCount(DistParam) { return DistParamCount; }
constexpr int slotCount(EnvParam) { return EnvParamCount; }
constexpr int slotCount(LfoParam) { return LfoParamCount; }
constexpr int slotCount(ModDelayParam) { return ModDelayParamCount; }
constexpr int slotCount(CompParam) { return CompParamCount; }
constexpr int slotCount(ReverbParam) { return ReverbParamCount; }

struct Entry {
    int slot, slice, unitSlot, unitSlots;
};

#define PIANOLA_PARAM_ENTRY(slot, name, slice, unitSlot, byDefault) \
    Entry{slot, slice, static_cast<int>(unitSlot), slotCount(unitSlot)},

// Each parameter lies at slice + unit slot, inside its unit's slots, and each
// slice runs over exactly its unit's slot count: from a unit slot 0 on, the
// next unitSlots entries share the slice and the one after starts another.
template <size_t N>
constexpr bool slicesHold(const Entry (&e)[N]) {
    for (size_t i = 0; i < N; ++i) {
        if (e[i].slot != static_cast<int>(i) || e[i].slot != e[i].slice + e[i].unitSlot) return false;
        if (e[i].unitSlot < 0 || e[i].unitSlot >= e[i].unitSlots) return false;
        if (e[i].unitSlot != 0) continue;
        const size_t end = i + static_cast<size_t>(e[i].unitSlots);
        if (end > N || (end < N && e[end].slice == e[i].slice)) return false;
        for (size_t k = i; k < end; ++k) {
            if (e[k].slice != e[i].slice) return false;
        }
    }
    return true;
}

inline constexpr Entry kVoice[] = {PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_ENTRY)};
inline constexpr Entry kChannel[] = {PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_ENTRY)};
inline constexpr Entry kGlobal[] = {PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_ENTRY)};

static_assert(slicesHold(kVoice), "a voice parameter lies outside its unit's slice");
static_assert(slicesHold(kChannel), "a channel parameter lies outside its unit's slice");
static_assert(slicesHold(kGlobal), "a global parameter lies outside its unit's slice");

#undef PIANOLA_PARAM_ENTRY

}  // namespace param_layout

#undef PIANOLA_PARAM_SLOT
#undef PIANOLA_PARAM_NAME
#undef PIANOLA_PARAM_DEFAULT
