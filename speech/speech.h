#pragma once
// SpeechSynth: the formant speech synthesizer that sings phoneme texts on
// MIDI channel 16, excited by that channel's own voices.
//
// Once per engine frame speechTick reads the current text and sets the
// formant targets; speechRender ramps toward them per sample while filtering
// the channel's voice signal through seven resonators.
#include <cstdint>

#include "speech/formant.h"

constexpr int kSpeechTexts = 64;

struct SpeechSynth {
    SpeechParamBlock current;                 // values the render uses, ramped per sample
    SpeechParamBlock target;                  // values the render ramps to, set once per tick
    Resonator resonators[kSpeechResonators];  // resonator k uses current.resonator[k]
    float lastSource;                         // previous sample's source, for the difference signal
    const char* texts[kSpeechTexts];
    float formantScale;  // factor on all seven resonator frequencies
    int32_t speed;       // ticks per step
    uint32_t noiseSeed;
    float noiseState;       // state of the noise low-pass
    int32_t tickInStep;     // ticks left in the current step
    int32_t frameSlot;      // slot of the current frame in its phoneme; 4 forces a fetch
    int32_t stepsLeft;      // whole steps left in the current frame
    int32_t phoneme;        // current phoneme table entry
    int32_t multiplier;     // length multiplier of the current phoneme
    float blendStep;        // 1 / (frame length in ticks)
    const char* textStart;  // start of the current text
    const char* textPos;    // next unread character; null stops the sequencing
    int32_t prevFrame;      // frame blended from
    int32_t curFrame;       // frame blended to
    int32_t waitNoteStart;  // non-zero while waiting for a note-on
    int32_t waitNoteEnd;    // non-zero while waiting for a note-off
    float highpass1;        // states of the two output high-pass stages
    float highpass2;
    Resonator outputResonator;  // uses gSpeech.output
};

// Sets the process-wide rate factors for sample rate sr (the state is unused).
void speechInit(SpeechSynth& s, int32_t sampleRate);
// Expands the frame table and brings the state to its starting point.
void speechReset(SpeechSynth& s);
// Puts current and target on the pause frame at once and forces a new
// phoneme at the next frame boundary.
void speechRestart(SpeechSynth& s);
// Copies the first 64 of the player's text references; text 0 becomes current.
void speechSetTextTable(SpeechSynth& s, const char* const* texts);
// One control tick of the phoneme sequencing.
void speechTick(SpeechSynth& s);
void speechNoteStart(SpeechSynth& s);
void speechNoteEnd(SpeechSynth& s);
// Controllers on channel 16: 4 selects a text (0..62) or sets the speed
// (63..127); 5 sets the formant scale.
void speechController(SpeechSynth& s, int number, int value);
// Blends frame a toward frame b by t (0 gives a) into block.
void speechSetTargets(SpeechSynth& s, int frameA, int frameB, float t, SpeechParamBlock& block);
// One value of the low-passed noise source.
float speechNoise(SpeechSynth& s);
// Replaces n interleaved stereo frames of buffer (channel 16's voices, whose
// left side is the excitation) with speech on both sides.
void speechRender(SpeechSynth& s, float* buffer, int n);
