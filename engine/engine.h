#pragma once
// SynthEngine: the whole synthesizer in one fixed-size record whose storage
// the owner provides. Nothing inside allocates; every voice, strip, effect,
// delay line and scratch buffer lives here.
#include <cstdint>

#include "engine/channel.h"
#include "engine/params.h"
#include "engine/units/compressor.h"
#include "engine/units/filter.h"
#include "engine/units/moddelay.h"
#include "engine/math/rate.h"
#include "engine/units/reverb.h"
#include "engine/lanes/lanes.h"
#include "engine/voice.h"
#include "speech/speech.h"

constexpr int kVoices = 64;
constexpr int kChannels = 16;
// Room for the global block and one float more, which stays 0 (a song's
// block may carry bytes behind the parameters, which are not read).
constexpr int kGlobalParams = GlobalParamCount + 1;
constexpr uint32_t kGlobalDelayLength = 32768;
constexpr uint32_t kChorusLength = 2048;

struct ChannelMidiState {
    uint8_t program;
    uint8_t controller[7];  // controllers 1..7
};

// Master low cut (one-pole high-pass) and high cut (one-pole low-pass).
struct CutStage {
    float lowCoefficient, lowLeft, lowRight;
    float highCoefficient, highLeft, highRight;
};

struct SynthEngine {
    const uint8_t* patchMap;
    uint32_t patchMapSize;  // bytes of the map, bounds every patch lookup
    int32_t runningStatus;
    uint32_t noteCounter;
    int32_t sampleRate;
    int32_t voiceChannel[kVoices];
    uint32_t voiceStamp[kVoices];
    int32_t channelLastVoice[kChannels];
    int32_t frameSamplesLeft;
    ChannelMidiState midi[kChannels];
    float voiceParams[kVoices][kVoiceParams];  // the block last set on each voice
    int32_t voiceParamsNote[kVoices];          // and the note it was set for
    uint8_t voiceParamsSet[kVoices];           // 0 until the first set
    SynthVoice voices[kVoices];
    float channelParams[kChannels][kChannelParams];  // the block last set on each strip
    uint8_t channelParamsSet[kChannels];
    SynthChannel channels[kChannels];
    float globalParams[kGlobalParams];
    Reverb reverb;
    ModDelay globalDelay;
    DcFilter masterDc;
    Compressor masterComp;
    CutStage cut;
    float globalDelayLine[2][kGlobalDelayLength];
    float chorusLine[kChannels][2][kChorusLength];
    float voiceBuffer[2 * kMaxFrameSize];
    float channelBuffer[2 * kMaxFrameSize];
    float reverbSendBuffer[kMaxFrameSize];
    float delaySendBuffer[kMaxFrameSize];
    float mixBuffer[2 * kMaxFrameSize];
    float auxBusA[2 * kMaxFrameSize];
    float auxBusB[2 * kMaxFrameSize];
    SpeechSynth speech;
    int32_t meterMode;  // 0 peak, other mean square
    int32_t metersOff;  // nonzero: levels are not measured (offline renders)
    float channelLevel[kChannels][2];
    float masterLevel[2];
    uint32_t runaways;  // voices, strips and master frames the last line of defence cleared
    int32_t laneWidth;  // voices side by side in vector lanes (kLanesSse2, kLanesAvx2, kLanesAvx512), or kLanesScalar
    float voiceFrames[kVoices][2][kMaxFrameSize];  // each voice's frame when they render side by side
    // Each strip's signal and compressor scratch when the strips render side by side.
    float channelFrames[kChannels][2 * kMaxFrameSize];
    float channelScratch[kChannels][2 * kMaxFrameSize];
};

// Highest sample rate whose frame fits the scratch buffers (frameSize 280).
constexpr int32_t kMaxSampleRate = 96468;

// Brings the instance to its initial state for the patch map and sample rate.
// Sample rates outside 1..kMaxSampleRate are clamped into that range.
void engineInit(SynthEngine* e, const uint8_t* patchMap, uint32_t patchMapSize, int32_t sampleRate);
// Renders count frames. right == nullptr: interleaved stereo into out;
// otherwise left into out and right into right. add != 0 adds to the buffers.
void engineRender(SynthEngine* e, float* out, uint32_t count, float* right, int32_t add);
// Processes one MIDI block up to its 0xFD end byte.
void engineProcessMidi(SynthEngine* e, const uint8_t* block);
// Gives a channel the patch map's record `index`, which may lie past the
// 128 a program change selects (records a map holds behind them). As a
// program change, a new record leaves the channel's voices to ring on their
// own; unlike one, the controllers keep their values.
void engineSetChannelPatch(SynthEngine* e, int channel, uint8_t index);
// Loads the global parameter bytes, one per GlobalParam slot, into the
// master effects.
void engineSetGlobals(SynthEngine* e, const uint8_t* globals);

void engineSetMeterMode(SynthEngine* e, int32_t mode);
// Meters run by default; a render whose levels nobody reads turns them off
// (enabled == 0). The levels then hold their last values. engineInit turns
// them on again.
void engineSetMetersEnabled(SynthEngine* e, int32_t enabled);
// How the voices and strips render: kLanesScalar one after another (the
// reference), kLanesSse2, kLanesAvx2 or kLanesAvx512 side by side in
// vector lanes, with the same bits (at kLanesAvx512 the voice filters, DC
// blockers and ramps run sixteen lanes, the other lane units eight).
// engineInit chooses the widest the processor runs; a width it does not run
// falls back to the widest it does.
void engineSetLaneWidth(SynthEngine* e, int32_t width);
int32_t engineGetLaneWidth(const SynthEngine* e);

void engineGetChannelLevel(const SynthEngine* e, int channel, float* left, float* right);
void engineGetMasterLevel(const SynthEngine* e, float* left, float* right);
void engineGetVoiceCounts(const SynthEngine* e, int32_t counts[17]);
void engineGetPrograms(const SynthEngine* e, int32_t programs[16]);
uint32_t engineGetStateSize();
int32_t engineGetFrameSize(const SynthEngine* e);
SpeechSynth* engineGetSpeechState(SynthEngine* e);

// Hands the player's 256 text references to the speech synthesizer (it uses
// the first 64).
void speechSetTexts(SynthEngine* e, const char* const* textTable);

// Seeds of the LFOs' random waveform. By default a free-running
// high-resolution counter; a host may install a deterministic source.
using EngineSeedSource = uint32_t (*)(void* context);
void engineSetSeedSource(EngineSeedSource source, void* context);
// The next seed from the installed source.
uint32_t engineNextSeed();

// Observer of the MIDI input: called with every block engineProcessMidi
// receives, before it is parsed (used by tracing tools). nullptr removes it.
using EngineMidiHook = void (*)(void* context, const uint8_t* block);
void engineSetMidiHook(EngineMidiHook hook, void* context);

// Sample frames engineRender has delivered since the process started, for
// tracing tools that place MIDI blocks on the frame axis.
uint64_t engineFramesDelivered();
