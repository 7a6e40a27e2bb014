#pragma once
// Builds song images from event lists: absolute tick times and values in,
// planar, delta-coded bytes out. Used by the tests' fixture songs and the
// song compiler.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

struct GlobalEvent {
    uint32_t tick;
    uint32_t tempo;  // microseconds per quarter note
    uint8_t numerator;
    uint8_t denominator;  // the note value itself: 4, 8, ...
    uint8_t third;        // unused by playback
};

// One event of a channel list at an absolute tick with up to two value bytes.
struct ChannelEvent {
    uint32_t tick;
    uint8_t a;  // note, program, bend LSB or controller value
    uint8_t b;  // velocity or bend MSB (unused otherwise)
};

struct ChannelData {
    std::vector<ChannelEvent> notes;     // velocity 0 ends a note
    std::vector<ChannelEvent> programs;
    std::vector<ChannelEvent> bends;     // a = LSB, b = MSB
    std::array<std::vector<ChannelEvent>, 7> controllers;  // controllers 1..7
};

struct SongData {
    uint32_t timeDivision = 128;
    uint32_t songLength = 0;  // left 0: the tick of the last event
    std::vector<GlobalEvent> globals;
    std::array<ChannelData, 16> channels;
    std::vector<uint8_t> globalParams;
    std::vector<uint8_t> patchMap;
    std::vector<std::string> texts;  // empty: a SpeechTexts block of size 0
};

// Serialises a song. Events of each list must be in tick order. A channel
// without notes is written as a bare note count of 0, its other lists dropped.
std::vector<uint8_t> songBuild(const SongData& song);

// Builds a PatchMap block from records (each 90 + 3n bytes).
std::vector<uint8_t> patchMapBuild(const std::vector<std::vector<uint8_t>>& records);

// The last event tick of all lists (what songLength holds in a real song).
uint32_t songLastTick(const SongData& song);
