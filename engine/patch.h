#pragma once
// The patch map: per program a record of the voice bytes, the channel bytes
// (engine/params.h), the polyphony and a list of (source, amount,
// destination) modulation entries. Every frame the parameter blocks are
// rebuilt from the bytes with the modulation matrix on top.
#include <cstdint>

#include "engine/params.h"

struct SynthEngine;

// A record: the voice block, the channel block, then these two bytes.
constexpr int kPatchPolyphonyByte = kVoiceParams + kChannelParams;
constexpr int kPatchModCountByte = kPatchPolyphonyByte + 1;
constexpr int kPatchHeaderBytes = kPatchModCountByte + 1;

// Modulation sources by code: the note-on velocity, the channel's
// controllers 1 to 7, the voice's envelopes and LFOs, and from ModKey on the
// key, 2 x (note - 48).
enum ModSource : int32_t {
    ModVelocity,
    ModController1,
    ModController7 = ModController1 + 6,
    ModEnv1,
    ModEnv2,
    ModLfo1,
    ModLfo2,
    ModKey
};

// The record of `program`, or nullptr when the map has no whole record for
// it (a program past the offset table or a record running past the map).
const uint8_t* patchRecord(const SynthEngine* e, uint32_t program);

// Rebuilds voice v's block from its channel's patch, applies the voice
// destinations of the modulation matrix and sets the voice's units.
void patchVoiceUpdate(SynthEngine* e, int v);
// The same for channel ch's block, sourcing modulation from the channel's
// most recently allocated voice, and sets the strip.
void patchChannelUpdate(SynthEngine* e, int ch);
