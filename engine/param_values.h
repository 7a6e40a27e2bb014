#pragma once
// The names of the parameter values that mean a mode rather than an amount,
// beside the parameter list (engine/params.h): entry i of a list names the
// value i, each list as long as the enum of its values; values past a list
// stay plain numbers. A patch bank reads and writes these names.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <span>

#include "engine/params.h"
#include "engine/patch.h"
#include "engine/voice.h"

// The compressor's mode parameters by value (compSet turns them into its
// mode bits): comp-mode 0 off, 1 peak, 2 RMS; comp-stereo-mode 0 linked,
// 1 separate.
enum CompModeValue : int32_t { CompModeOff, CompModePeak, CompModeRms, CompModeValueCount };
enum CompStereoValue : int32_t { CompStereoLinked, CompStereoSeparate, CompStereoValueCount };

using ParamValueNames = std::span<const char* const>;

inline constexpr const char* kOscModeNames[] = {"off", "tri-saw", "pulse", "sine", "noise", "fm", "aux-a", "aux-b"};
inline constexpr const char* kFilterModeNames[] = {"bypass", "low", "band",       "high",
                                                   "notch",  "all", "ladder-low", "ladder-high"};
inline constexpr const char* kFilterRoutingNames[] = {"single", "serial", "parallel"};
inline constexpr const char* kDistModeNames[] = {"off",  "overdrive", "clip",  "crush", "decimate",   "low",
                                                 "band", "high",      "notch", "all",   "ladder-low", "ladder-high"};
inline constexpr const char* kLfoShapeNames[] = {"saw", "triangle", "square", "sine", "random"};
inline constexpr const char* kLfoPolarityNames[] = {"positive", "negative", "bipolar"};
inline constexpr const char* kKeySyncModeNames[] = {"none", "phase", "restart"};
inline constexpr const char* kCompModeNames[] = {"off", "peak", "rms"};
inline constexpr const char* kCompStereoNames[] = {"linked", "separate"};
// Modulation sources; codes from ModKey on are all the key.
inline constexpr const char* kModSourceNames[] = {
    "velocity",     "controller-1", "controller-2", "controller-3", "controller-4", "controller-5", "controller-6",
    "controller-7", "env1",         "env2",         "lfo1",         "lfo2",         "key"};

static_assert(std::size(kOscModeNames) == OscAuxB + 1);
// The engine reads an oscillator's and a filter's mode by its low 3 bits:
// both fields are full (docs/add-a-mode.md says what a ninth mode takes).
static_assert(std::size(kOscModeNames) <= 8 && std::size(kFilterModeNames) <= 8,
              "a mode past the low 3 bits changes what existing songs play: see docs/add-a-mode.md");
static_assert(std::size(kFilterModeNames) == FilterLadderHigh + 1);
static_assert(std::size(kFilterRoutingNames) == RoutingParallel + 1);
static_assert(std::size(kDistModeNames) == DistModeCount);
static_assert(std::size(kLfoShapeNames) == LfoRandom + 1);
static_assert(std::size(kLfoPolarityNames) == LfoBipolar + 1);
static_assert(std::size(kKeySyncModeNames) == KeySyncRestart + 1);
static_assert(std::size(kCompModeNames) == CompModeValueCount);
static_assert(std::size(kCompStereoNames) == CompStereoValueCount);
static_assert(std::size(kModSourceNames) == ModKey + 1);

// The value names of a parameter by its slot; empty for a plain number.
constexpr ParamValueNames voiceParamValueNames(int slot) {
    switch (slot) {
    case VoiceOsc1Mode:
    case VoiceOsc2Mode:
    case VoiceOsc3Mode: return kOscModeNames;
    case VoiceFilter1Mode:
    case VoiceFilter2Mode: return kFilterModeNames;
    case VoiceFilterRouting: return kFilterRoutingNames;
    case VoiceDistMode: return kDistModeNames;
    case VoiceLfo1Mode:
    case VoiceLfo2Mode: return kLfoShapeNames;
    case VoiceLfo1Polarity:
    case VoiceLfo2Polarity: return kLfoPolarityNames;
    case VoiceKeySyncMode: return kKeySyncModeNames;
    default: return {};
    }
}

constexpr ParamValueNames channelParamValueNames(int slot) {
    switch (slot) {
    case ChannelDistMode: return kDistModeNames;
    case ChannelCompMode: return kCompModeNames;
    case ChannelCompStereoMode: return kCompStereoNames;
    default: return {};
    }
}

constexpr ParamValueNames globalParamValueNames(int slot) {
    switch (slot) {
    case GlobalCompMode: return kCompModeNames;
    case GlobalCompStereoMode: return kCompStereoNames;
    default: return {};
    }
}
