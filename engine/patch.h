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

// The record of `program`, or nullptr when the map has no whole record for
// it (a program past the offset table or a record running past the map).
const uint8_t* patchRecord(const SynthEngine* e, uint32_t program);

// Rebuilds voice v's block from its channel's patch, applies the voice
// destinations of the modulation matrix and sets the voice's units.
void patchVoiceUpdate(SynthEngine* e, int v);
// The same for channel ch's block, sourcing modulation from the channel's
// most recently allocated voice, and sets the strip.
void patchChannelUpdate(SynthEngine* e, int ch);
