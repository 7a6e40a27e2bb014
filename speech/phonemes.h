#pragma once
// The phoneme vocabulary: each entry names up to four frames of the formant
// frame table. Entries 0 to 50 are matched against texts in order; entry 51
// is the pause.
#include <cstdint>

constexpr int kSpeechPhonemes = 52;
constexpr int kSpeechNamedPhonemes = 51;
constexpr int kSpeechPause = 51;
constexpr int kSpeechPhonemeFrames = 4;

struct SpeechPhoneme {
    char name[4];                         // lower case, zero padded
    int8_t frames[kSpeechPhonemeFrames];  // frame numbers, -1 where none
};

// Hidden, as the rate constants are (engine/math/rate.h).
extern const SpeechPhoneme kSpeechPhonemeTable[kSpeechPhonemes] __attribute__((visibility("hidden")));

// Matches the text at text against entries 0 to 50 in order, ignoring letter
// case, and returns the first entry whose whole name matches (its length in
// *length), or -1. Never reads past the text's terminating zero.
int speechMatchPhoneme(const char* text, int* length);

// Frame number at slot of entry phoneme, or -1 when the entry has none there.
inline int speechPhonemeFrame(int phoneme, int slot) {
    if (phoneme < 0 || phoneme >= kSpeechPhonemes || slot < 0 || slot >= kSpeechPhonemeFrames) return -1;
    return kSpeechPhonemeTable[phoneme].frames[slot];
}
