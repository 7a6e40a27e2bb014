#pragma once
// The event lists of a song image, in one place for everything that reads
// or writes them. A list of n events of k bytes is k byte planes of n bytes:
// byte j of event i lies at j * n + i. The first three planes hold the
// event's 24-bit delta time in ticks from the previous event of its list
// (from tick 0 for the first); the value planes after them hold each value's
// difference to the previous event's, modulo 256 (0 before the first). The
// global event list stores its values as they are: a 32-bit tempo word per
// event after its delta planes, then the numerator, denominator and third
// byte of its time signature.
#include <cstdint>

#include "engine/bytes.h"

constexpr uint32_t kDeltaPlanes = 3;
constexpr uint32_t kMaxDeltaTicks = 0xFFFFFF;  // the longest delta three planes hold
// Bytes per event of each list: the delta planes and the value planes.
constexpr uint32_t kNoteEventBytes = kDeltaPlanes + 2;        // note number, velocity
constexpr uint32_t kProgramEventBytes = kDeltaPlanes + 1;     // program number
constexpr uint32_t kBendEventBytes = kDeltaPlanes + 2;        // LSB, MSB
constexpr uint32_t kControllerEventBytes = kDeltaPlanes + 1;  // controller value
constexpr uint32_t kGlobalEventBytes = kDeltaPlanes + 4 + 3;  // tempo word, signature bytes
constexpr int kControllerLists = 7;                           // controllers 1 to 7

// Planes of the global event list: event i's tempo word lies at
// kGlobalTempoPlane * n + 4 * i, its signature bytes in the planes after.
constexpr uint32_t kGlobalTempoPlane = kDeltaPlanes;
constexpr uint32_t kGlobalNumeratorPlane = kGlobalTempoPlane + 4;
constexpr uint32_t kGlobalDenominatorPlane = kGlobalNumeratorPlane + 1;  // the note value itself: 4, 8, ...
constexpr uint32_t kGlobalThirdPlane = kGlobalDenominatorPlane + 1;      // read by nothing

// The delta at `at` of planes `stride` bytes apart.
inline uint32_t planarDelta(const uint8_t* at, uint32_t stride) {
    return at[0] | static_cast<uint32_t>(at[stride]) << 8 | static_cast<uint32_t>(at[2ull * stride]) << 16;
}

// Writes a delta of at most kMaxDeltaTicks at `at` into planes `stride` bytes apart.
inline void planarPutDelta(uint8_t* at, uint64_t stride, uint32_t delta) {
    at[0] = static_cast<uint8_t>(delta);
    at[stride] = static_cast<uint8_t>(delta >> 8);
    at[2 * stride] = static_cast<uint8_t>(delta >> 16);
}

// One channel list of the image: its event count and its first plane.
struct ListRef {
    uint32_t count;
    const uint8_t* data;  // plane 0 of the list; plane j at data + j * count
};

inline uint32_t listDelta(const ListRef& list, uint32_t i) { return planarDelta(list.data + i, list.count); }

// The stored byte of value plane `plane` (0 or 1) of event i: the change
// of that value from the previous event, modulo 256.
inline uint8_t listValueByte(const ListRef& list, uint32_t plane, uint32_t i) {
    return list.data[(kDeltaPlanes + plane) * static_cast<uint64_t>(list.count) + i];
}

// The global event list of `count` events.
struct GlobalReader {
    const uint8_t* events;
    uint32_t count;
    uint32_t delta(uint32_t i) const { return planarDelta(events + i, count); }
    uint32_t tempo(uint32_t i) const { return readLe32(events + kGlobalTempoPlane * uint64_t(count) + 4ull * i); }
    uint8_t numerator(uint32_t i) const { return plane(kGlobalNumeratorPlane)[i]; }
    uint8_t denominator(uint32_t i) const { return plane(kGlobalDenominatorPlane)[i]; }
    uint8_t third(uint32_t i) const { return plane(kGlobalThirdPlane)[i]; }
    const uint8_t* plane(uint32_t j) const { return events + j * uint64_t(count); }
};
