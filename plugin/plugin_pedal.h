#pragma once
// The sustain pedal (controller 64) of a channel, played live as the song
// compiler turns it into note lengths, so a part played in the plugin sounds
// as its exported score does once compiled: a key released while the pedal
// is down ends when the pedal comes up (value below 64), or just before the
// same key is struck again. Ends come out in the order their keys were
// released. The engine itself never sees controller 64.
#include <cstdint>

// Held ends per channel: more releases than this under one pedal end at once.
constexpr int kPedalHeldEnds = 128;

struct SustainPedal {
    bool down;
    int32_t count;
    uint8_t keys[kPedalHeldEnds];  // released keys whose ends wait, oldest first
};

// Where the pedal sends an end it releases: the channel's note-off for `key`.
using PedalEnd = void (*)(void* context, uint8_t key);

void pedalInit(SustainPedal& s);
// Controller 64 with `value`; releasing the pedal ends every held key.
void pedalSet(SustainPedal& s, uint8_t value, PedalEnd end, void* context);
// A note-off: true when the pedal holds its end (nothing is to be sent now).
bool pedalHoldsEnd(SustainPedal& s, uint8_t key, PedalEnd end, void* context);
// A note-on: the struck key's held ends come first.
void pedalStrike(SustainPedal& s, uint8_t key, PedalEnd end, void* context);
// All sound or all notes off on the channel: held ends are dropped, since
// the engine has ended their notes already; the pedal stays as it is.
void pedalForget(SustainPedal& s);
