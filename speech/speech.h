#pragma once
// SpeechSynth: the formant speech synthesizer that sings phoneme texts on
// MIDI channel 16, excited by that channel's own voices.
#include <cstdint>

constexpr int kSpeechTexts = 64;

struct SpeechSynth {
    const char* texts[kSpeechTexts];
    const char* textStart;
    const char* textPos;
    // further fields are the synthesizer's own
};

void speechInit(SpeechSynth& s, int32_t sampleRate);
void speechReset(SpeechSynth& s);
// Copies the first 64 of the player's text references; text 0 becomes current.
void speechSetTextTable(SpeechSynth& s, const char* const* texts);
void speechTick(SpeechSynth& s);
void speechNoteStart(SpeechSynth& s);
void speechNoteEnd(SpeechSynth& s);
void speechController(SpeechSynth& s, int number, int value);
// Replaces n interleaved stereo frames of buffer (channel 16's voices, whose
// left side is the excitation) with speech on both sides.
void speechRender(SpeechSynth& s, float* buffer, int n);
