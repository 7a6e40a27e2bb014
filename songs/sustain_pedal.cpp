/*
 * Released keys queue in the owner's array while the pedal is down, and leave through the callback
 * when it rises, the array fills or the key is struck again.
 */
#include "songs/sustain_pedal.h"

void pedalInit(SustainPedal& s, uint8_t* keys, int32_t capacity) {
    s.down = false;
    s.count = 0;
    s.capacity = capacity;
    s.keys = keys;
}

void pedalSet(SustainPedal& s, uint8_t value, PedalEnd end, void* context) {
    const bool down = value >= 64;
    // Acts only on the change from down to up: 64 then 63 ends the held keys, a further 0 ends
    // nothing.
    if (s.down && !down) {
        for (int32_t i = 0; i < s.count; ++i) end(context, s.keys[i]);
        s.count = 0;
    }
    s.down = down;
}

bool pedalHoldsEnd(SustainPedal& s, uint8_t key, PedalEnd end, void* context) {
    // Capacity 0 must leave here, or the full case below would read keys[0] and take count to -1.
    if (!s.down || s.capacity == 0) return false;
    if (s.count == s.capacity) {
        // Full: the oldest end goes now, as if the pedal had come up for it.
        end(context, s.keys[0]);
        for (int32_t i = 1; i < s.count; ++i) s.keys[i - 1] = s.keys[i];
        --s.count;
    }
    s.keys[s.count++] = key;
    return true;
}

void pedalStrike(SustainPedal& s, uint8_t key, PedalEnd end, void* context) {
    int32_t kept = 0;
    for (int32_t i = 0; i < s.count; ++i) {
        if (s.keys[i] == key) {
            end(context, key);
        } else {
            // Compacts in place, keeping release order; kept never passes i. Striking 60 with 60,
            // 62, 60 held ends 60 twice and leaves 62.
            s.keys[kept++] = s.keys[i];
        }
    }
    s.count = kept;
}

void pedalForget(SustainPedal& s) { s.count = 0; }
