/*
 * Turns phoneme spellings in a text into entries of a constant table that lists the formant frames
 * to play. fetchItem searches it at its text position, after reading the digits, and skips the
 * characters reported as matched. speechTick then steps through the entry's slots until
 * speechPhonemeFrame gives -1, so "p" plays frames 47, 48 and 49 in turn.
 */
#include "speech/phonemes.h"

// Names and frame lists of the vocabulary. Vowels are one frame (diphthongs
// two); plosives are closure, burst and aspiration frames.
const SpeechPhoneme kSpeechPhonemeTable[kSpeechPhonemes] = {
    {"sil", {50, -1, -1, -1}},   // 0
    {"ng", {38, -1, -1, -1}},    // 1
    {"th", {57, -1, -1, -1}},    // 2
    {"sh", {55, -1, -1, -1}},    // 3
    {"dh", {12, 51, 13, -1}},    // 4
    {"zh", {67, 51, 67, -1}},    // 5
    {"ch", { 9, 10, -1, -1}},    // 6
    {"ih", {25, -1, -1, -1}},    // 7
    {"eh", {16, -1, -1, -1}},    // 8
    {"ae", { 1, -1, -1, -1}},    // 9
    {"ah", {60, -1, -1, -1}},    // 10
    {"oh", {39, -1, -1, -1}},    // 11
    {"uh", {42, -1, -1, -1}},    // 12
    {"ax", { 0, -1, -1, -1}},    // 13
    {"iy", {17, -1, -1, -1}},    // 14
    {"er", {19, -1, -1, -1}},    // 15
    {"aa", { 4, -1, -1, -1}},    // 16
    {"ao", { 5, -1, -1, -1}},    // 17
    {"uw", {61, -1, -1, -1}},    // 18
    {"ey", { 2, 25, -1, -1}},    // 19
    {"ay", {28, 25, -1, -1}},    // 20
    {"oy", {41, 25, -1, -1}},    // 21
    {"aw", {45, 46, -1, -1}},    // 22
    {"ow", {40, 46, -1, -1}},    // 23
    {"ia", {26, 27, -1, -1}},    // 24
    {"ea", { 3, 27, -1, -1}},    // 25
    {"ua", {43, 27, -1, -1}},    // 26
    {"ll", {35, -1, -1, -1}},    // 27
    {"wh", {63, -1, -1, -1}},    // 28
    {"ix", { 0, -1, -1, -1}},    // 29
    {"el", {34, -1, -1, -1}},    // 30
    {"rx", {53, -1, -1, -1}},    // 31
    {"h", {24, -1, -1, -1}},     // 32
    {"p", {47, 48, 49, -1}},     // 33
    {"t", {56, 58, 59, -1}},     // 34
    {"k", {31, 32, 33, -1}},     // 35
    {"b", { 6,  7,  8, -1}},     // 36
    {"d", {11, 14, 15, -1}},     // 37
    {"g", {21, 22, 23, -1}},     // 38
    {"m", {36, -1, -1, -1}},     // 39
    {"n", {37, -1, -1, -1}},     // 40
    {"f", {20, -1, -1, -1}},     // 41
    {"s", {54, -1, -1, -1}},     // 42
    {"v", {62, 51, 62, -1}},     // 43
    {"z", {66, 51, 68, -1}},     // 44
    {"l", {34, -1, -1, -1}},     // 45
    {"r", {52, -1, -1, -1}},     // 46
    {"w", {63, -1, -1, -1}},     // 47
    {"q", {51, -1, -1, -1}},     // 48
    {"y", {65, -1, -1, -1}},     // 49
    {"j", {29, 30, 51, 30}},     // 50
    {" ", {18, -1, -1, -1}},     // 51 pause (never matched)
};

int speechMatchPhoneme(const char* text, int* length) {
    // The first match wins, so a longer name must stand before its own beginning: "Sh" fails "sil"
    // at the second letter and matches entry 3 before "s" at 42 is tried. The pause must stay
    // outside the loop: a zero with bit 5 set equals its space, so the end of the text would match
    // with length 1.
    for (int entry = 0; entry < kSpeechNamedPhonemes; ++entry) {
        const char* name = kSpeechPhonemeTable[entry].name;
        int k = 0;
        // A name is lower case letters; folding bit 5 maps 'A'..'Z' onto them.
        // The text's zero never matches a letter, so the scan stops there.
        while (name[k] != 0 && (text[k] | 0x20) == name[k]) ++k;
        if (name[k] == 0) {
            *length = k;
            return entry;
        }
    }
    *length = 0;
    // fetchItem takes -1 as a pause and moves on one character itself, unless the text has ended.
    return -1;
}
