#pragma once
// Builds song images from event lists: absolute tick times and values in,
// planar, delta-coded bytes out. Used by the tests' fixture songs and the
// song compiler.
#include <array>
#include <cstdint>
#include <optional>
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
    std::vector<ChannelEvent> notes;  // velocity 0 ends a note
    std::vector<ChannelEvent> programs;
    std::vector<ChannelEvent> bends;                       // a = LSB, b = MSB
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
    // When set, the SpeechTexts block as it stands, in place of the one
    // speechTextsBuild makes from `texts` (another layout, or a block of
    // 8192 bytes or more, which the player ignores).
    std::optional<std::vector<uint8_t>> speechTextsBlock;
    std::vector<uint8_t> trailing;  // bytes behind the SpeechTexts block, which no reader looks at
};

// Serialises a song. Events of each list must be in tick order, each at
// most 2^24 - 1 ticks after the one before; ticks are counted modulo 2^32
// as the player counts them, so a list may pass tick 2^32 - 1 and go on from
// 0 (each delta is the next tick minus the previous, modulo 2^32). A channel
// without notes is written as a bare note count of 0, its other lists dropped.
std::vector<uint8_t> songBuild(const SongData& song);

// Builds a PatchMap block from records (each kPatchHeaderBytes + 3n
// bytes): the offset table, then the records in order.
std::vector<uint8_t> patchMapBuild(const std::vector<std::vector<uint8_t>>& records);

// Builds a SpeechTexts block: the count, the offset table, then the texts
// in order, each ended by a zero byte. No texts give an empty block.
std::vector<uint8_t> speechTextsBuild(const std::vector<std::string>& texts);

// The texts as the items of a SpeechTexts block: their bytes and the zero.
std::vector<std::vector<uint8_t>> speechTextItems(const std::vector<std::string>& texts);

// The last event tick of all lists (what songLength holds in a real song).
uint32_t songLastTick(const SongData& song);

constexpr uint32_t kDefaultTempo = 500000;  // microseconds per quarter note before the first global event
