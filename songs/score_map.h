#pragma once
// What a bank does to its score before the compiler reads it. A bank
// without any of it compiles the score as it stands.
//
// - Controllers: score controller numbers renumbered onto the engine's
//   controllers 1 to 7, each with an optional value that every channel with
//   notes starts from (written at tick 0, before the score's own events).
//   With a map, score controllers 1 to 7 that it does not name are dropped
//   with a warning, since the engine would read them as its own.
// - Drums: the notes of one score channel (channel 10 by default) split by
//   a note map into groups, each moved with a patch of its own onto a
//   channel of its own: the drum channel itself first, then the lowest
//   channels the score leaves without notes, never channel 16 (it sings).
//   The drum channel's mapped controllers go to every drum channel; its
//   program changes and pitch bends are dropped.
// - Played programs: only the programs the score plays go into the song,
//   numbered from 0 in program order, then the drum patches; the score's
//   program changes are renumbered to match.
// - Levels: velocity, volume and expression on the General MIDI curve,
//   volume x expression folded onto one engine controller (gm_controllers.h).
// - Pitch bend: played as two engine controllers, one raising the pitch and
//   one lowering it, in steps of a fraction of a semitone, under the range
//   the score sets with RPN 0 (2 semitones until it does).
// - MIDI clock: events placed on the image's ticks so that the player's
//   rounding keeps them within 1 ms of where the score's clock puts them.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ScoreController {
    uint8_t to = 0;                // engine controller 1 to 7; 0: not mapped
    std::optional<uint8_t> start;  // the value a channel starts from
};

struct ScoreDrumGroup {
    std::string patch;           // the name of its patch in the bank
    std::vector<uint8_t> notes;  // the drum channel's notes it plays
    int line = 0;                // where the bank gives it, 0 if not from a file
};

struct ScoreBend {
    uint8_t up = 0, down = 0;  // engine controllers 1 to 7, 0 at no bend
    int stepsPerSemitone = 32;
    int line = 0;
};

struct ScoreMap {
    // Unset: controllers 1 to 7 stay as they are, the compiler drops others.
    std::optional<std::array<ScoreController, 128>> controllers;
    int controllersLine = 0;

    std::optional<uint8_t> drumChannel;  // 0 to 14; unset: no drum map
    std::vector<ScoreDrumGroup> drumGroups;
    std::string drumOther;  // the patch of notes no group names; empty: dropped
    int drumsLine = 0;

    bool playedPrograms = false;

    std::optional<uint8_t> levels;  // the engine controller of volume x expression
    std::optional<ScoreBend> bend;
    bool midiClock = false;

    bool active() const { return controllers || drumChannel || playedPrograms || levels || bend || midiClock; }
};

constexpr uint8_t kScoreDrumChannel = 9;  // channel 10, counted from 0
constexpr uint8_t kScoreSpeechChannel = 15;
