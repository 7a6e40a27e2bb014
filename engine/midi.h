#pragma once
// MIDI input: block parsing with running status across blocks, the channel
// messages, voice allocation under each patch's polyphony limit and the
// controller map.
#include <cstdint>

struct SynthEngine;

// Parses one block up to its 0xFD end byte (never past it).
void midiProcessBlock(SynthEngine* e, const uint8_t* block);

// The channel plays the patch map's record `index` from its next note.
void midiSetPatch(SynthEngine* e, int ch, uint8_t index);

// Picks the voice for a new note on channel ch under polyphony limit p:
// below the limit the lowest free voice, else the oldest released voice,
// else the oldest voice; at the limit the channel's own oldest released
// voice, else its own oldest voice. Ties go to the lowest voice number.
// Returns -1 when there is none (a limit of 0 on a channel without voices).
int midiChooseVoice(const SynthEngine* e, int ch, int polyphony);
