#pragma once
// How the compiler maps a General MIDI score's dynamics and pitch bend onto
// the engine, and the response the starter bank's patches give in return.
//
// GM levels follow 40 log10(v/127) dB for velocity, volume (CC7) and
// expression (CC11), and the level is volume x expression. The patches make
// the amplitude proportional to what the engine receives: velocity ->
// env1-amplify and engine controller 7 -> channel volume, each from a base
// of 0, so engine value e gives 20 log10(e/127) dB. The compiler therefore
// sends the squares: velocity v as round(v^2 / 127), at least 1 (a note-on
// keeps sounding), and CC7 x CC11 folded into engine controller 7 as
// round(vol^2 expr^2 / 127^3), 0 being silent. Engine controller 7 keeps its
// value across program changes (the engine resets 1 to 6 there), and starts
// at 127. Pitch bend becomes two engine controllers that are 0 when there is
// no bend, so the engine's reset to 0 at start and at a program change is
// "no bend": controller 4 raises the pitch and controller 5 lowers it, each
// by 1/32 semitone a step (patch entries: controller 4 -> voice.transpose
// amount 66, controller 5 -> voice.transpose amount 62), steps of 3.125
// cents up to 127/32 = 3.97 semitones either way. A bend b (-8192 to 8191)
// under the RPN 0 range R (default 2 semitones) is R b / 8192 semitones,
// rounded to the nearest step and held at 127 steps. Engine controller 5 no
// longer carries expression.
#include <cstdint>

constexpr uint8_t kGmLevelController = 7;      // folded volume x expression
constexpr uint8_t kGmBendUpController = 4;     // pitch bend upwards, 0: none
constexpr uint8_t kGmBendDownController = 5;   // pitch bend downwards, 0: none
constexpr int kGmBendStepsPerSemitone = 32;    // one step: 3.125 cents
constexpr int kGmBendDefaultRangeCents = 200;  // RPN 0 before the score sets it

// round(v^2 / 127), at least 1: the note-on velocity the engine receives.
constexpr uint8_t gmVelocityToEngine(uint8_t v) {
    const int e = (2 * v * v + 127) / 254;
    return static_cast<uint8_t>(e < 1 ? 1 : e);
}

// round(vol^2 expr^2 / 127^3): the folded level controller's value.
constexpr uint8_t gmLevelToEngine(uint8_t volume, uint8_t expression) {
    const int64_t p = static_cast<int64_t>(volume) * volume * expression * expression;
    return static_cast<uint8_t>((2 * p + 127 * 127 * 127) / (2 * 127 * 127 * 127));
}

// Bend b (-8192 to 8191) under a range of rangeCents: signed steps of
// 1/32 semitone, rounded to nearest (ties away from 0), held at +-127.
constexpr int gmBendSteps(int bend, int rangeCents, int stepsPerSemitone = kGmBendStepsPerSemitone) {
    // steps = b / 8192 * range / 100 * stepsPerSemitone
    const int64_t num = static_cast<int64_t>(bend) * rangeCents * stepsPerSemitone;
    const int64_t den = 8192 * 100;
    const int64_t mag = ((num < 0 ? -num : num) * 2 + den) / (2 * den);
    const int64_t held = mag > 127 ? 127 : mag;
    return static_cast<int>(num < 0 ? -held : held);
}
