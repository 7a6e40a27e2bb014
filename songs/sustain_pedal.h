#pragma once
// The sustain pedal (controller 64) of one channel: a key released while the
// pedal is down ends when the pedal comes up (value below 64), or just
// before the same key is struck again. Ends come out in the order their keys
// were released. The compiler turns a score's pedal into note lengths with
// it, and the plugin plays live MIDI through it, so a part played live
// sounds as its exported score does once compiled. The engine itself never
// sees controller 64.
//
// The held ends live in storage the owner gives: the plugin's is fixed
// (kPedalHeldEnds a channel, nothing allocated while it plays), the
// compiler's grows with the score so that it never fills.
#include <cstdint>

// Held ends a channel of the plugin keeps: more releases than this under one
// pedal end at once.
constexpr int kPedalHeldEnds = 128;

struct SustainPedal {
    bool down = false;
    int32_t count = 0;        // held ends
    int32_t capacity = 0;     // room in keys
    uint8_t* keys = nullptr;  // released keys whose ends wait, oldest first
};

// Where the pedal sends an end it releases: the channel's note-off for `key`.
using PedalEnd = void (*)(void* context, uint8_t key);

// Up, nothing held, ends kept in keys[0 .. capacity - 1].
void pedalInit(SustainPedal& s, uint8_t* keys, int32_t capacity);
// Controller 64 with `value`; releasing the pedal ends every held key.
void pedalSet(SustainPedal& s, uint8_t value, PedalEnd end, void* context);
// A note-off: true when the pedal holds its end (nothing is to be sent now).
// When the storage is full the oldest end goes now, as if the pedal had come
// up for it.
bool pedalHoldsEnd(SustainPedal& s, uint8_t key, PedalEnd end, void* context);
// A note-on: the struck key's held ends come first.
void pedalStrike(SustainPedal& s, uint8_t key, PedalEnd end, void* context);
// All sound or all notes off on the channel in the engine: held ends are
// dropped, since the engine has ended their notes already; the pedal stays
// as it is.
void pedalForget(SustainPedal& s);
