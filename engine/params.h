/*
 * Expands three row lists, for the voice, the channel and the globals, into slot enums, bank-name
 * tables, default bytes and meaning texts, so index i stands for the same parameter in each table
 * of a block. Row order is itself data: it numbers the slots, and since a unit reads a run of
 * consecutive values, its rows must stay adjacent and in the unit's own slot order. The enums have
 * to be expanded before the checks, because the slice column refers to their enumerators. The
 * checks at the end then stop the build when a row does not fit its unit.
 */
#pragma once
// The parameter layout: one list per block, in byte order, each parameter
// with its slot, its bank name, the slice of the unit that reads it and the
// value a bank patch takes when it leaves the parameter out, and what its
// byte means.
//
//   X(slot, bank name, slice, unit slot, default, values)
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
// - values: the byte's range and what its values mean, "RANGE: meaning";
//   README.md's bank reference shows it beside the name and the default
//   (tests/songs/test_bank_reference.cpp holds the two together).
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

// What the bytes of the unit parameters mean, one text for each unit slot
// that several rows share; the rows of the parameters a voice, a strip or
// the engine reads itself carry their own.
namespace param_meaning {

// The oscillators.
inline constexpr const char* kOscMode =
    "0 to 7, by the low 3 bits: off, tri-saw, pulse, sine, noise, fm (phase modulated by the oscillators before it), "
    "aux-a, aux-b (the aux buses)";
// Bit 0 alone decides, so 2 adds like 0 and 3 multiplies like 1.
inline constexpr const char* kOscRing =
    "0 or 1, by bit 0: 0 adds to the oscillators before it, 1 multiplies them (ring modulation)";
// An octave up is 76 and an octave down is 52. The default of 64 moves nothing; the octave that
// brings note 60 to concert pitch sits in the voice's own transpose row, whose default is 76.
inline constexpr const char* kOscTranspose =
    "0 to 127: value - 64 semitones";
// The range is lopsided by one step: 0 gives -64 / 128 = -0.5 and 127 gives 63 / 128 = 0.492. Two
// oscillators at the opposite ends therefore lie 0.99 semitone apart, just short of a whole one.
inline constexpr const char* kOscDetune =
    "0 to 127: (value - 64) / 128 semitone, -0.5 to +0.49";
// One byte serves several modes, so changing an oscillator's mode gives the same stored value
// another meaning. At 32 the break lies a quarter into the cycle; at 127 it lies at 0.992, which
// leaves the last 1/128 of the cycle for the fall of the rising saw.
inline constexpr const char* kOscColour =
    "0 to 127: the break point, value / 128 of a cycle: tri-saw 0 falling saw, 64 triangle, 127 rising saw; the "
    "pulse's width; the noise's tone";
// Full gain is just out of reach: 127 gives 0.992. Oscillator 1 defaults to 100, a gain of 0.78,
// while oscillators 2 and 3 default to 0, so a patch that switches one of those on has to set its
// level as well.
inline constexpr const char* kOscLevel =
    "0 to 127: gain value / 128";

// The voice filters.
inline constexpr const char* kFilterMode =
    "0 to 7, by the low 3 bits: bypass, low, band, high, notch, all (state-variable), ladder-low, ladder-high";
// The 128 steps span ten octaves, hence 12.8 steps each. From 64 down to 0 is five octaves: 440 /
// 2^5 = 13.75 Hz, quoted as 14.
inline constexpr const char* kFilterCutoff =
    "0 to 127: an octave per 12.8 steps; state-variable modes 0 = 14 Hz, 64 = 440 Hz, 127 = 13.9 kHz";
// Damping falls in a straight line: 1 at 0, 0.5 at 64 and 1/128 = 0.0078 at 127. A byte within the
// range never brings it to 0, which is why the top is near self-oscillation and not at it.
inline constexpr const char* kFilterResonance =
    "0 to 127: 0 none, 127 near self-oscillation (state-variable damping 1 - value / 128)";

// The distortions of the voice and the channel.
inline constexpr const char* kDistMode =
    "0 to 11: off, overdrive, clip, crush, decimate, then filters: low, band, high, notch, all, ladder-low, "
    "ladder-high; other values pass the sound through";
// Sixteen steps double the gain, so 48 gives 2 and 64 gives 4. The default of 32 makes the
// exponent 0, a gain of exactly 1.
inline constexpr const char* kDistInputGain =
    "0 to 127: gain 2^((value - 32) / 16) into overdrive, clip and crush: 0.25 at 0, 1 at 32, 61 at 127";
// The mode decides how this byte is read, so the two have to be set together. A patch that names
// only a filter mode here takes the default 0, the lowest cutoff, with the 64 of the second
// parameter as its resonance.
inline constexpr const char* kDistParam1 =
    "0 to 127, by mode: output level (overdrive, clip), coarseness (crush), sample rate (decimate), cutoff (filters)";
// The default of 64 is chosen for overdrive and clip, where it means no bias. It is not neutral
// elsewhere: in crush it is a mask with one bit set, and in the filter modes it is half of the
// resonance range.
inline constexpr const char* kDistParam2 =
    "0 to 127, by mode: bias (overdrive, clip; 64 none), bit-flip mask (crush), resonance (filters)";

// The envelopes; a frame step is 128 samples, 2.9 ms at 44100 Hz.
inline constexpr const char* kEnvAttack =
    "0 to 127: the rise to full level: 0 at once, 32 about 23 ms, 64 0.19 s, 127 11 s";
// About 11.6 steps double the time. At 64 the exponent is 5.5, so the constant is about 45 frames
// of 2.9 ms, 0.13 s; at 0 it is a single frame, which counts as at once.
inline constexpr const char* kEnvDecay =
    "0 to 127: the fall to the sustain level, time constant 2.9 ms x 2^(11 value / 128): 0 at once, 56 80 ms, 64 "
    "0.13 s, 127 5.6 s";
// Envelope 1 defaults to 127, so its default decay of 64 has no distance to fall until a patch
// lowers this level. Envelope 2 defaults to 0.
inline constexpr const char* kEnvSustainLevel =
    "0 to 127: the level at which the decay ends, 127 full";
inline constexpr const char* kEnvSustainTime =
    "0 to 127: 64 holds the sustain level; below it falls, above it rises, halving or doubling in 1.5 s / (distance "
    "from 64): 23 ms at 0";
// Envelope 1 defaults to 56: 2^(11 x 56 / 128) is about 28 frames, the 80 ms quoted, so a plain
// patch fades after the key is released. Envelope 2 defaults to 0.
inline constexpr const char* kEnvRelease =
    "0 to 127: the fall after the key is released, as the decay: 0 at once, 56 80 ms, 64 0.13 s, 127 5.6 s";
// Envelope 1 defaults to 127, a scale of 0.992. Envelope 2 defaults to 0, so its output stays at
// zero until a patch raises this value, whatever its other settings are.
inline constexpr const char* kEnvAmplify =
    "0 to 127: output scale value / 128 (of envelope 1: the voice's level)";

// The LFOs, stepped once a frame.
inline constexpr const char* kLfoMode =
    "0 to 7, by the low 3 bits: saw, triangle, square, sine, random (a step per cycle); 5 to 7 as saw";
// Each LFO has its own flag, apart from the voice's key-sync-mode, which governs the oscillators
// and, in its restart mode, more of the voice.
inline constexpr const char* kLfoKeySync =
    "0 or 1: 0 runs free, 1 (or any other value) restarts at the phase at each note";
// With 1 the LFO works like one more envelope whose length is one cycle of its rate: at rate 64,
// 2.7 Hz, the shape takes about 0.37 s and then stays where it ended.
inline constexpr const char* kLfoEnvMode =
    "0 or 1: 0 loops, 1 (or any other value) runs one cycle from the note, then holds";
// Default 78 follows from the scale: 78 / 12.8 = 6.09 octaves above 0.084 Hz is 5.7 Hz. Since an
// LFO moves once a frame, about 344 times a second at 44100 Hz, a cycle at the top rate has only
// about four steps.
inline constexpr const char* kLfoRate =
    "0 to 127: an octave per 12.8 steps: 0.084 Hz at 0, 2.7 Hz at 64, 5.7 Hz at 78, 82 Hz at 127";
// A quarter of the cycle is 32 and half of it 64. The range ends one step short of a whole cycle,
// which would be the same point as 0.
inline constexpr const char* kLfoPhase =
    "0 to 127: where key sync restarts the cycle, value / 128 of it";
// The span is the same in all three cases, only its place differs: with amplify 20 the output runs
// 0 to 20, -20 to 0 or -10 to 10. The order of the values has to match kLfoPolarityNames in
// engine/param_values.h.
inline constexpr const char* kLfoPolarity =
    "0 to 2: positive (0 to amplify), negative (-amplify to 0), bipolar (-amplify / 2 to +amplify / 2)";
// The default of 0 keeps an LFO without effect although its other defaults describe a running
// bipolar sine at 5.7 Hz, so a patch has to raise this value to get modulation.
inline constexpr const char* kLfoAmplify =
    "0 to 127: the output's span, in parameter steps";

// The chorus and the global delay.
inline constexpr const char* kModDelayAmount =
    "0 to 127: wet (value - 64) / 64 and dry 1 - the wet's size: 64 dry (off), 127 all wet, below 64 wet inverted";
// The sizes of wet and dry add up to 1. At 96 both are 0.5, at 32 the wet is -0.5 and the dry 0.5,
// and at 0 the wet is -1 with no dry left. At 127 a dry share of 1/64 remains.
inline constexpr const char* kModDelayFeedback =
    "0 to 127: (value - 64) / 64 of each tap back into its line, 64 none";
// Below 64 the tap returns inverted: 32 gives -0.5 and 96 gives 0.5. The ends are not symmetric,
// since 0 gives -1 while 127 gives 63/64.
inline constexpr const char* kModDelayModRate =
    "0 to 127: the sweep's triangle, an octave per 12.8 steps: 0.02 Hz at 0, 0.63 Hz at 64, 19.2 Hz at 127";
// Five octaves lie between 0 and 64: 0.02 x 32 is about 0.63 Hz. The rate has no audible effect
// while the depth is at its default of 0.
inline constexpr const char* kModDelayModDepth =
    "0 to 127: the sweep's size, value / 128 x 1023 samples";
// At 96 the right side leads by a quarter of a cycle, and at 0 it is half a cycle away. The
// default of 64 makes both taps sweep together.
inline constexpr const char* kModDelayModPhase =
    "0 to 127: the right tap's sweep runs (value - 64) / 128 of a cycle ahead of the left's";

// The chorus's lines of 2048 samples.
inline constexpr const char* kChorusLeftTime =
    "0 to 127: the left tap's delay, 8 samples a step: up to 23 ms at 44100 Hz";
// The longest time is 127 x 8 = 1016 samples and the widest sweep 127 / 128 x 1023, about 1015.
// Their sum, 2031, still fits the line of 2048, so a larger step would need a longer line.
inline constexpr const char* kChorusRightTime =
    "0 to 127: the right tap's delay, 8 samples a step: up to 23 ms at 44100 Hz";

// The global delay's lines of 32768 samples.
inline constexpr const char* kDelayLeftTime =
    "0 to 127: the left tap's delay, 248 samples a step: up to 0.71 s at 44100 Hz";
// The longest time is 127 x 248 = 31496 samples; with a sweep of about 1015 that makes 32511,
// still within 32768. Steps count samples, so the same byte gives half the time at 88200 Hz.
inline constexpr const char* kDelayRightTime =
    "0 to 127: the right tap's delay, 248 samples a step: up to 0.71 s at 44100 Hz";

// The compressors of the channel and the master.
inline constexpr const char* kCompMode =
    "0 to 2: off, peak, rms (the detector)";
// Linked gives both sides one gain, so a loud left side turns the right side down too and the
// stereo image keeps its place. Separate lets each side move by itself.
inline constexpr const char* kCompStereoMode =
    "0 or 1: linked (one detector for both sides), separate (one each)";
// With the threshold at 64, which is 2^-2 = 0.25, the factor is 4, or +12 dB. From a threshold
// byte of 90 on, the threshold lies above full scale and the same factor is below 1, so it turns
// the output down.
inline constexpr const char* kCompAutoGain =
    "0 or 1: 0 off, 1 (or any other value) raises the output by 1 / threshold, so the threshold comes out at full "
    "scale";
// A value of 10 is 441 samples: 10 ms at 44100 Hz but 5 ms at 88200 Hz. The top value needs about
// 5600 samples of stored sound, and 0 adds no delay.
inline constexpr const char* kCompLookAhead =
    "0 to 127: the sound runs value x 44.1 samples behind the detector (value ms at 44100 Hz)";
// About 12.8 steps double the threshold, some 6 dB. It reaches full scale near 90, where 10 x 90 /
// 128 is about 7, and values above that respond only to levels over full scale.
inline constexpr const char* kCompThreshold =
    "0 to 127: 2^(10 value / 128 - 7) of full scale: -42 dB at 0, -12 dB at 64, +17.6 dB at 127";
// Take a level four times the threshold. At 127 the gain is 1 / (1 + 3 x 0.992) = 0.25, so the
// level comes out at about the threshold; at 64 it is 1 / (1 + 3 x 0.5) = 0.4, which leaves it at
// 1.6 times the threshold.
inline constexpr const char* kCompRatio =
    "0 to 127: above the threshold the gain is 1 / (1 + (level / threshold - 1) x value / 128): 0 none, 127 nearly a "
    "limiter";
// The quoted times are time constants: at 64 the share is 2^-6, so it takes 64 samples, 1.5 ms at
// 44100 Hz. At 0 the share is 1 and the gain arrives within one sample.
inline constexpr const char* kCompAttack =
    "0 to 127: the gain falls 2^(-12 value / 128) of the way per sample: 0 at once, 64 in about 1.5 ms, 127 87 ms";
// The exponent is steeper than the attack's, 16 against 12, so the same byte gives a slower
// recovery: at 64 the share is 2^-8, or 256 samples, four times the attack's 64.
inline constexpr const char* kCompRelease =
    "0 to 127: the gain recovers 2^(-16 value / 128) of the way per sample: 0 at once, 64 in about 5.8 ms, 127 1.4 s";
// Sixteen steps are a factor of 2, about 6 dB, so 80 gives +6 dB and 48 gives -6 dB. The default
// of 64 leaves the level alone.
inline constexpr const char* kCompOutputGain =
    "0 to 127: gain 2^((value - 64) / 16): -24 dB at 0, 0 dB at 64, +23.7 dB at 127";

}  // namespace param_meaning

// The voice block: the first kVoiceParams bytes of a patch record.
#define PIANOLA_VOICE_PARAMS(X) \
    X(VoicePanning,          "panning",            VoicePanning,       0,                     64, \
      "0 to 127: 0 left, 64 centre, 127 right (constant power)") \
    X(VoiceTranspose,        "transpose",          VoiceTranspose,     0,                     76, \
      "0 to 127: the key moved by value - 64 semitones; note 60 sounds at 130.81 Hz, so 76 plays at concert pitch") \
    X(VoiceOsc1Mode,         "osc1-mode",          VoiceOsc1Mode,      OscParamMode,           1, param_meaning::kOscMode) \
    X(VoiceOsc1Ring,         "osc1-ring",          VoiceOsc1Mode,      OscParamRing,           0, param_meaning::kOscRing) \
    X(VoiceOsc1Transpose,    "osc1-transpose",     VoiceOsc1Mode,      OscParamTranspose,     64, param_meaning::kOscTranspose) \
    X(VoiceOsc1Detune,       "osc1-detune",        VoiceOsc1Mode,      OscParamDetune,        64, param_meaning::kOscDetune) \
    X(VoiceOsc1Colour,       "osc1-colour",        VoiceOsc1Mode,      OscParamColour,         0, param_meaning::kOscColour) \
    X(VoiceOsc1Level,        "osc1-level",         VoiceOsc1Mode,      OscParamLevel,        100, param_meaning::kOscLevel) \
    X(VoiceOsc2Mode,         "osc2-mode",          VoiceOsc2Mode,      OscParamMode,           0, param_meaning::kOscMode) \
    X(VoiceOsc2Ring,         "osc2-ring",          VoiceOsc2Mode,      OscParamRing,           0, param_meaning::kOscRing) \
    X(VoiceOsc2Transpose,    "osc2-transpose",     VoiceOsc2Mode,      OscParamTranspose,     64, param_meaning::kOscTranspose) \
    X(VoiceOsc2Detune,       "osc2-detune",        VoiceOsc2Mode,      OscParamDetune,        64, param_meaning::kOscDetune) \
    X(VoiceOsc2Colour,       "osc2-colour",        VoiceOsc2Mode,      OscParamColour,         0, param_meaning::kOscColour) \
    X(VoiceOsc2Level,        "osc2-level",         VoiceOsc2Mode,      OscParamLevel,          0, param_meaning::kOscLevel) \
    X(VoiceOsc3Mode,         "osc3-mode",          VoiceOsc3Mode,      OscParamMode,           0, param_meaning::kOscMode) \
    X(VoiceOsc3Ring,         "osc3-ring",          VoiceOsc3Mode,      OscParamRing,           0, param_meaning::kOscRing) \
    X(VoiceOsc3Transpose,    "osc3-transpose",     VoiceOsc3Mode,      OscParamTranspose,     64, param_meaning::kOscTranspose) \
    X(VoiceOsc3Detune,       "osc3-detune",        VoiceOsc3Mode,      OscParamDetune,        64, param_meaning::kOscDetune) \
    X(VoiceOsc3Colour,       "osc3-colour",        VoiceOsc3Mode,      OscParamColour,         0, param_meaning::kOscColour) \
    X(VoiceOsc3Level,        "osc3-level",         VoiceOsc3Mode,      OscParamLevel,          0, param_meaning::kOscLevel) \
    X(VoiceFilter1Mode,      "filter1-mode",       VoiceFilter1Mode,   FilterParamMode,        0, param_meaning::kFilterMode) \
    X(VoiceFilter1Cutoff,    "filter1-cutoff",     VoiceFilter1Mode,   FilterParamCutoff,    127, param_meaning::kFilterCutoff) \
    X(VoiceFilter1Resonance, "filter1-resonance",  VoiceFilter1Mode,   FilterParamResonance,   0, param_meaning::kFilterResonance) \
    X(VoiceFilter2Mode,      "filter2-mode",       VoiceFilter2Mode,   FilterParamMode,        0, param_meaning::kFilterMode) \
    X(VoiceFilter2Cutoff,    "filter2-cutoff",     VoiceFilter2Mode,   FilterParamCutoff,    127, param_meaning::kFilterCutoff) \
    X(VoiceFilter2Resonance, "filter2-resonance",  VoiceFilter2Mode,   FilterParamResonance,   0, param_meaning::kFilterResonance) \
    X(VoiceFilterRouting,    "filter-routing",     VoiceFilterRouting, 0,                      0, \
      "0 to 2: single (filter 1 alone), serial (filter 2 after filter 1), parallel; other values serial") \
    X(VoiceFilterBalance,    "filter-balance",     VoiceFilterBalance, 0,                     64, \
      "0 to 127, in parallel routing: 64 both filters at full gain; above 64 filter 1 fades (1/64 at 127), below 64 filter 2 (silent at 0)") \
    X(VoiceDistMode,         "dist-mode",          VoiceDistMode,      DistParamMode,          0, param_meaning::kDistMode) \
    X(VoiceDistInputGain,    "dist-input-gain",    VoiceDistMode,      DistParamGain,         32, param_meaning::kDistInputGain) \
    X(VoiceDistParam1,       "dist-param1",        VoiceDistMode,      DistParamA,             0, param_meaning::kDistParam1) \
    X(VoiceDistParam2,       "dist-param2",        VoiceDistMode,      DistParamB,            64, param_meaning::kDistParam2) \
    X(VoiceEnv1Attack,       "env1-attack",        VoiceEnv1Attack,    EnvParamAttack,         0, param_meaning::kEnvAttack) \
    X(VoiceEnv1Decay,        "env1-decay",         VoiceEnv1Attack,    EnvParamDecay,         64, param_meaning::kEnvDecay) \
    X(VoiceEnv1SustainLevel, "env1-sustain-level", VoiceEnv1Attack,    EnvParamSustain,      127, param_meaning::kEnvSustainLevel) \
    X(VoiceEnv1SustainTime,  "env1-sustain-time",  VoiceEnv1Attack,    EnvParamSustainTime,   64, param_meaning::kEnvSustainTime) \
    X(VoiceEnv1Release,      "env1-release",       VoiceEnv1Attack,    EnvParamRelease,       56, param_meaning::kEnvRelease) \
    X(VoiceEnv1Amplify,      "env1-amplify",       VoiceEnv1Attack,    EnvParamAmplify,      127, param_meaning::kEnvAmplify) \
    X(VoiceEnv2Attack,       "env2-attack",        VoiceEnv2Attack,    EnvParamAttack,         0, param_meaning::kEnvAttack) \
    X(VoiceEnv2Decay,        "env2-decay",         VoiceEnv2Attack,    EnvParamDecay,          0, param_meaning::kEnvDecay) \
    X(VoiceEnv2SustainLevel, "env2-sustain-level", VoiceEnv2Attack,    EnvParamSustain,        0, param_meaning::kEnvSustainLevel) \
    X(VoiceEnv2SustainTime,  "env2-sustain-time",  VoiceEnv2Attack,    EnvParamSustainTime,   64, param_meaning::kEnvSustainTime) \
    X(VoiceEnv2Release,      "env2-release",       VoiceEnv2Attack,    EnvParamRelease,        0, param_meaning::kEnvRelease) \
    X(VoiceEnv2Amplify,      "env2-amplify",       VoiceEnv2Attack,    EnvParamAmplify,        0, param_meaning::kEnvAmplify) \
    X(VoiceLfo1Mode,         "lfo1-mode",          VoiceLfo1Mode,      LfoParamMode,           3, param_meaning::kLfoMode) \
    X(VoiceLfo1KeySync,      "lfo1-key-sync",      VoiceLfo1Mode,      LfoParamKeySync,        0, param_meaning::kLfoKeySync) \
    X(VoiceLfo1EnvMode,      "lfo1-env-mode",      VoiceLfo1Mode,      LfoParamEnvMode,        0, param_meaning::kLfoEnvMode) \
    X(VoiceLfo1Rate,         "lfo1-rate",          VoiceLfo1Mode,      LfoParamRate,          78, param_meaning::kLfoRate) \
    X(VoiceLfo1Phase,        "lfo1-phase",         VoiceLfo1Mode,      LfoParamPhase,          0, param_meaning::kLfoPhase) \
    X(VoiceLfo1Polarity,     "lfo1-polarity",      VoiceLfo1Mode,      LfoParamPolarity,       2, param_meaning::kLfoPolarity) \
    X(VoiceLfo1Amplify,      "lfo1-amplify",       VoiceLfo1Mode,      LfoParamAmplify,        0, param_meaning::kLfoAmplify) \
    X(VoiceLfo2Mode,         "lfo2-mode",          VoiceLfo2Mode,      LfoParamMode,           3, param_meaning::kLfoMode) \
    X(VoiceLfo2KeySync,      "lfo2-key-sync",      VoiceLfo2Mode,      LfoParamKeySync,        0, param_meaning::kLfoKeySync) \
    X(VoiceLfo2EnvMode,      "lfo2-env-mode",      VoiceLfo2Mode,      LfoParamEnvMode,        0, param_meaning::kLfoEnvMode) \
    X(VoiceLfo2Rate,         "lfo2-rate",          VoiceLfo2Mode,      LfoParamRate,          78, param_meaning::kLfoRate) \
    X(VoiceLfo2Phase,        "lfo2-phase",         VoiceLfo2Mode,      LfoParamPhase,          0, param_meaning::kLfoPhase) \
    X(VoiceLfo2Polarity,     "lfo2-polarity",      VoiceLfo2Mode,      LfoParamPolarity,       2, param_meaning::kLfoPolarity) \
    X(VoiceLfo2Amplify,      "lfo2-amplify",       VoiceLfo2Mode,      LfoParamAmplify,        0, param_meaning::kLfoAmplify) \
    X(VoiceKeySyncMode,      "key-sync-mode",      VoiceKeySyncMode,   0,                      1, \
      "0 to 2, at each note: none, phase (the oscillators restart), restart (phases, envelope levels, volume and units from zero); other values phase")
// The channel block: the kChannelParams bytes behind the voice block in a
// patch record. Modulation destinations kVoiceParams + slot address it.
#define PIANOLA_CHANNEL_PARAMS(X) \
    X(ChannelVolume,          "volume",            ChannelVolume,       0,                       64, \
      "0 to 127: gain value / 128 x 0.6") \
    X(ChannelAuxAReturn,      "aux-a-return",      ChannelAuxAReturn,   0,                        0, \
      "0 to 127: aux bus A mixed into the channel at value / 128") \
    X(ChannelAuxBReturn,      "aux-b-return",      ChannelAuxBReturn,   0,                        0, \
      "0 to 127: aux bus B mixed into the channel at value / 128") \
    X(ChannelAuxASend,        "aux-a-send",        ChannelAuxASend,     0,                        0, \
      "0 to 127: the channel into aux bus A at value / 128 x 0.6, before the volume") \
    X(ChannelAuxBSend,        "aux-b-send",        ChannelAuxBSend,     0,                        0, \
      "0 to 127: the channel into aux bus B at value / 128 x 0.6, before the volume") \
    X(ChannelReverbSend,      "reverb-send",       ChannelReverbSend,   0,                        0, \
      "0 to 127: the channel into the reverb at value / 128 x 0.6, after the volume") \
    X(ChannelDelaySend,       "delay-send",        ChannelDelaySend,    0,                        0, \
      "0 to 127: the channel into the global delay at value / 128 x 0.6, after the volume") \
    X(ChannelEffectOrder,     "effect-order",      ChannelEffectOrder,  0,                        0, \
      "0 or 1: 0 distortion, then chorus; 1 (or any other value) chorus, then distortion") \
    X(ChannelBassBoost,       "bass-boost",        ChannelBassBoost,    0,                        0, \
      "0 to 127: a low shelf at 150 Hz, 2^(value / 64) below it: 0 off, 64 +6 dB, 127 +12 dB") \
    X(ChannelDistMode,        "dist-mode",         ChannelDistMode,     DistParamMode,            0, param_meaning::kDistMode) \
    X(ChannelDistInputGain,   "dist-input-gain",   ChannelDistMode,     DistParamGain,           32, param_meaning::kDistInputGain) \
    X(ChannelDistParam1,      "dist-param1",       ChannelDistMode,     DistParamA,               0, param_meaning::kDistParam1) \
    X(ChannelDistParam2,      "dist-param2",       ChannelDistMode,     DistParamB,              64, param_meaning::kDistParam2) \
    X(ChannelChorusAmount,    "chorus-amount",     ChannelChorusAmount, ModDelayParamAmount,     64, param_meaning::kModDelayAmount) \
    X(ChannelChorusFeedback,  "chorus-feedback",   ChannelChorusAmount, ModDelayParamFeedback,   64, param_meaning::kModDelayFeedback) \
    X(ChannelChorusLeftTime,  "chorus-left-time",  ChannelChorusAmount, ModDelayParamLeftTime,    0, param_meaning::kChorusLeftTime) \
    X(ChannelChorusRightTime, "chorus-right-time", ChannelChorusAmount, ModDelayParamRightTime,   0, param_meaning::kChorusRightTime) \
    X(ChannelChorusModRate,   "chorus-mod-rate",   ChannelChorusAmount, ModDelayParamModRate,     0, param_meaning::kModDelayModRate) \
    X(ChannelChorusModDepth,  "chorus-mod-depth",  ChannelChorusAmount, ModDelayParamModDepth,    0, param_meaning::kModDelayModDepth) \
    X(ChannelChorusModPhase,  "chorus-mod-phase",  ChannelChorusAmount, ModDelayParamModPhase,   64, param_meaning::kModDelayModPhase) \
    X(ChannelCompMode,        "comp-mode",         ChannelCompMode,     CompParamMode,            0, param_meaning::kCompMode) \
    X(ChannelCompStereoMode,  "comp-stereo-mode",  ChannelCompMode,     CompParamStereoMode,      0, param_meaning::kCompStereoMode) \
    X(ChannelCompAutoGain,    "comp-auto-gain",    ChannelCompMode,     CompParamAutoGain,        0, param_meaning::kCompAutoGain) \
    X(ChannelCompLookAhead,   "comp-look-ahead",   ChannelCompMode,     CompParamLookAhead,       0, param_meaning::kCompLookAhead) \
    X(ChannelCompThreshold,   "comp-threshold",    ChannelCompMode,     CompParamThreshold,      64, param_meaning::kCompThreshold) \
    X(ChannelCompRatio,       "comp-ratio",        ChannelCompMode,     CompParamRatio,           0, param_meaning::kCompRatio) \
    X(ChannelCompAttack,      "comp-attack",       ChannelCompMode,     CompParamAttack,          0, param_meaning::kCompAttack) \
    X(ChannelCompRelease,     "comp-release",      ChannelCompMode,     CompParamRelease,         0, param_meaning::kCompRelease) \
    X(ChannelCompOutputGain,  "comp-output-gain",  ChannelCompMode,     CompParamOutputGain,     64, param_meaning::kCompOutputGain)
// The global block: the GlobalParams bytes the engine reads.
#define PIANOLA_GLOBAL_PARAMS(X) \
    X(GlobalReverbDecay,      "reverb-decay",           GlobalReverbDecay,   ReverbParamDecay,        63, \
      "0 to 127: to -60 dB in about 13 s at 42, 6 s at 63, 1.5 s at 127; 0 practically endless") \
    X(GlobalReverbBrightness, "reverb-brightness",      GlobalReverbDecay,   ReverbParamBrightness,   64, \
      "0 to 127: the combs' damping value / 128: 0 dark (the combs blocked), 127 bright") \
    X(GlobalReverbLowCut,     "reverb-low-cut",         GlobalReverbDecay,   ReverbParamLowCut,        0, \
      "0 to 127: a one-pole low cut on the reverb's output, coefficient (value / 128)^4: 0 none") \
    X(GlobalReverbInputGain,  "reverb-input-gain",      GlobalReverbDecay,   ReverbParamInputGain,     0, \
      "0 to 127: the sends into the reverb at value / 128: 0 no reverb") \
    X(GlobalDelayAmount,      "delay-amount",           GlobalDelayAmount,   ModDelayParamAmount,     64, param_meaning::kModDelayAmount) \
    X(GlobalDelayFeedback,    "delay-feedback",         GlobalDelayAmount,   ModDelayParamFeedback,   64, param_meaning::kModDelayFeedback) \
    X(GlobalDelayLeftTime,    "delay-left-time",        GlobalDelayAmount,   ModDelayParamLeftTime,    0, param_meaning::kDelayLeftTime) \
    X(GlobalDelayRightTime,   "delay-right-time",       GlobalDelayAmount,   ModDelayParamRightTime,   0, param_meaning::kDelayRightTime) \
    X(GlobalDelayModRate,     "delay-mod-rate",         GlobalDelayAmount,   ModDelayParamModRate,     0, param_meaning::kModDelayModRate) \
    X(GlobalDelayModDepth,    "delay-mod-depth",        GlobalDelayAmount,   ModDelayParamModDepth,    0, param_meaning::kModDelayModDepth) \
    X(GlobalDelayModPhase,    "delay-mod-phase",        GlobalDelayAmount,   ModDelayParamModPhase,   64, param_meaning::kModDelayModPhase) \
    X(GlobalMasterLowCut,     "master-low-cut",         GlobalMasterLowCut,  0,                        0, \
      "0 to 127: a one-pole low cut, coefficient ((value + 1) / 128)^2: at 44100 Hz 0 about 0.4 Hz (open), 15 about 110 Hz; 127 removes everything") \
    X(GlobalMasterHighCut,    "master-high-cut",        GlobalMasterHighCut, 0,                      127, \
      "0 to 127: a one-pole low-pass, coefficient ((value + 1) / 128)^2: at 44100 Hz 121 about 17 kHz; 127 open") \
    X(GlobalCompMode,         "compressor-mode",        GlobalCompMode,      CompParamMode,            0, param_meaning::kCompMode) \
    X(GlobalCompStereoMode,   "compressor-stereo-mode", GlobalCompMode,      CompParamStereoMode,      0, param_meaning::kCompStereoMode) \
    X(GlobalCompAutoGain,     "compressor-auto-gain",   GlobalCompMode,      CompParamAutoGain,        0, param_meaning::kCompAutoGain) \
    X(GlobalCompLookAhead,    "compressor-look-ahead",  GlobalCompMode,      CompParamLookAhead,       0, param_meaning::kCompLookAhead) \
    X(GlobalCompThreshold,    "compressor-threshold",   GlobalCompMode,      CompParamThreshold,      64, param_meaning::kCompThreshold) \
    X(GlobalCompRatio,        "compressor-ratio",       GlobalCompMode,      CompParamRatio,           0, param_meaning::kCompRatio) \
    X(GlobalCompAttack,       "compressor-attack",      GlobalCompMode,      CompParamAttack,          0, param_meaning::kCompAttack) \
    X(GlobalCompRelease,      "compressor-release",     GlobalCompMode,      CompParamRelease,         0, param_meaning::kCompRelease) \
    X(GlobalCompOutputGain,   "compressor-output-gain", GlobalCompMode,      CompParamOutputGain,     64, param_meaning::kCompOutputGain)

// Each of these macros picks one column of a row and ends in a comma, so a list expands straight
// into an enum body or an array initialiser. They are undefined again at the end of the header
// while the lists stay defined, so code that needs another column passes a macro of its own with
// the same six arguments.
#define PIANOLA_PARAM_SLOT(slot, name, slice, unitSlot, byDefault, values) slot,
#define PIANOLA_PARAM_NAME(slot, name, slice, unitSlot, byDefault, values) name,
// The parameter is called byDefault because default is a keyword and cannot name a macro's
// argument usefully in plain code.
#define PIANOLA_PARAM_DEFAULT(slot, name, slice, unitSlot, byDefault, values) byDefault,
#define PIANOLA_PARAM_VALUES(slot, name, slice, unitSlot, byDefault, values) values,

// A slot's number is its row's position, so a row put in the middle renumbers those behind it:
// VoiceOsc2Mode is 8 because eight rows precede it. The trailing comma of the last row lets the
// count follow directly, and the count is therefore one past the last slot.
enum VoiceParam : int32_t { PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_SLOT) VoiceParamCount };
// Numbering starts again at 0, so a channel slot alone does not tell its place in a patch record;
// the voice block's length has to be added.
enum ChannelParam : int32_t { PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_SLOT) ChannelParamCount };
// These slots index the globals and not a patch record. A slot number from one of the three enums
// means something else in the other two, and since all are plain enums over int32_t, passing one
// to a function that takes an int slot compiles without complaint.
enum GlobalParam : int32_t { PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_SLOT) GlobalParamCount };

// The voice list has 59 rows, so voice parameters take bytes 0 to 58 of a record, and this is also
// the offset of the channel block.
constexpr int kVoiceParams = VoiceParamCount;
// With 29 rows the channel block takes bytes 59 to 87: ChannelDistMode, slot 9, is byte and
// modulation destination 59 + 9 = 68. One more voice row would shift all of these by one.
constexpr int kChannelParams = ChannelParamCount;

// Bank names by slot.
inline constexpr const char* kVoiceParamNames[] = {PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_NAME)};
// Names are unique within a block but not across blocks: "dist-mode" is both a voice and a channel
// name, so a lookup has to know the block first.
inline constexpr const char* kChannelParamNames[] = {PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_NAME)};
inline constexpr const char* kGlobalParamNames[] = {PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_NAME)};

// Defaults by slot.
inline constexpr uint8_t kVoiceParamDefaults[] = {PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_DEFAULT)};
// These bytes make a neutral strip: sends and returns at 0, distortion and compressor off, chorus
// amount at 64, which is dry. The volume of 64 gives a gain of 0.5 x 0.6 = 0.3. A default outside
// 0 to 255 does not compile, because brace initialisation refuses the narrowing.
inline constexpr uint8_t kChannelParamDefaults[] = {PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_DEFAULT)};
// Plain globals leave the effects out: reverb input gain 0, delay amount 64 (dry) and the
// compressor off. The high cut's 127 gives a coefficient of (128 / 128)^2 = 1, fully open.
inline constexpr uint8_t kGlobalParamDefaults[] = {PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_DEFAULT)};

// Ranges and meanings by slot.
inline constexpr const char* kVoiceParamValues[] = {PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_VALUES)};
// The range ends at the first colon. Many texts hold further colons in their meaning, so code that
// splits them must not take the last one.
inline constexpr const char* kChannelParamValues[] = {PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_VALUES)};
inline constexpr const char* kGlobalParamValues[] = {PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_VALUES)};

namespace param_layout {

// The number of floats a unit's set function reads, by the type of its slot
// enum; a parameter read on its own counts one.
constexpr int slotCount(int) { return 1; }
// The argument serves only to choose the overload by its type; its value is ignored. Were an
// overload missing for a unit's enum, the enumerator would convert to int and count as 1, and
// slicesHold would then reject any unit with more than one slot.
constexpr int slotCount(OscParam) { return OscParamCount; }
constexpr int slotCount(FilterParam) { return FilterParamCount; }
constexpr int slotCount(DistParam) { return DistParamCount; }
constexpr int slotCount(EnvParam) { return EnvParamCount; }
constexpr int slotCount(LfoParam) { return LfoParamCount; }
constexpr int slotCount(ModDelayParam) { return ModDelayParamCount; }
constexpr int slotCount(CompParam) { return CompParamCount; }
constexpr int slotCount(ReverbParam) { return ReverbParamCount; }

// One row reduced to the numbers the checks compare. unitSlots is the length of the row's whole
// unit, repeated in each of its rows, so the check can find the end of a slice from its first
// entry.
struct Entry {
    int slot, slice, unitSlot, unitSlots;
};

// unitSlot is passed to slotCount without a cast, because its enum type selects the overload; the
// cast beside it is only for the stored number. The literal 0 of a parameter read on its own is an
// int and so gives a length of 1.
#define PIANOLA_PARAM_ENTRY(slot, name, slice, unitSlot, byDefault, values) \
    Entry{slot, slice, static_cast<int>(unitSlot), slotCount(unitSlot)},

// Each parameter lies at slice + unit slot, inside its unit's slots, and each
// slice runs over exactly its unit's slot count: from a unit slot 0 on, the
// next unitSlots entries share the slice and the one after starts another.
template <size_t N>
constexpr bool slicesHold(const Entry (&e)[N]) {
    // Trace for oscillator 2: entry 8 has unit slot 0 and 6 slots, so end is 14; entries 8 to 13
    // must name slice 8 and entry 14, the next oscillator, must not. Entries 9 to 13 pass only the
    // two tests on their own position.
    for (size_t i = 0; i < N; ++i) {
        // The first half ties the entry's index to its enum value, which the later steps rely on
        // when they use indexes as slots. The second half fixes the order inside a slice: slot 9
        // must be slice 8 plus unit slot 1, so two swapped unit slots fail here.
        if (e[i].slot != static_cast<int>(i) || e[i].slot != e[i].slice + e[i].unitSlot) return false;
        // Catches a unit slot beyond its unit, and also one whose enum has no slotCount overload,
        // since that counts as a single slot.
        if (e[i].unitSlot < 0 || e[i].unitSlot >= e[i].unitSlots) return false;
        // Only the first entry of a slice measures its length; the others have already been
        // checked against their slice above.
        if (e[i].unitSlot != 0) continue;
        const size_t end = i + static_cast<size_t>(e[i].unitSlots);
        // The order of the tests matters: end equals N for the last slice of a list, as with the
        // global compressor, 13 + 9 = 22, and e[end] would then lie outside the array. The second
        // test finds a slice that runs on past its unit's length.
        if (end > N || (end < N && e[end].slice == e[i].slice)) return false;
        // Finds a slice that is too short: a missing row would bring an entry with another slice
        // into this range.
        for (size_t k = i; k < end; ++k) {
            if (e[k].slice != e[i].slice) return false;
        }
    }
    return true;
}

// These arrays exist for the checks. Being constexpr, they can be read inside static_assert, so a
// wrong row costs nothing at run time and cannot get into a program.
inline constexpr Entry kVoice[] = {PIANOLA_VOICE_PARAMS(PIANOLA_PARAM_ENTRY)};
inline constexpr Entry kChannel[] = {PIANOLA_CHANNEL_PARAMS(PIANOLA_PARAM_ENTRY)};
inline constexpr Entry kGlobal[] = {PIANOLA_GLOBAL_PARAMS(PIANOLA_PARAM_ENTRY)};

// The message names the block but not the row. After a failure, compare the slice and unit slot
// columns of the row last added or moved with the unit's own enum, including the enum's length if
// the unit has gained a slot.
static_assert(slicesHold(kVoice), "a voice parameter lies outside its unit's slice");
static_assert(slicesHold(kChannel), "a channel parameter lies outside its unit's slice");
static_assert(slicesHold(kGlobal), "a global parameter lies outside its unit's slice");

#undef PIANOLA_PARAM_ENTRY

}  // namespace param_layout

#undef PIANOLA_PARAM_SLOT
#undef PIANOLA_PARAM_NAME
#undef PIANOLA_PARAM_DEFAULT
#undef PIANOLA_PARAM_VALUES
