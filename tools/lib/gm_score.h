#pragma once
// Compiling a General MIDI score with the starter bank (gm_bank.h): the
// score is adapted to the engine first, then compiled as `compile` does.
//
// - Channel 10's drum notes move, by the kit's note map, onto channels the
//   score leaves free (channel 10 itself first, never channel 16, which
//   sings), one drum group per channel with its own patch; channel 10's
//   mapped controllers go to every drum channel. A warning says where each
//   group went. Channel 10 itself always takes the first group, so drums
//   are never lost whole; groups that find no channel of their own are
//   dropped with a warning that names them.
// - GM controllers are renumbered by the bank's controller map; every
//   channel with notes starts from the GM start values (volume 100,
//   expression 127, pan 64, reverb 40); controllers 1 to 7 that the map
//   does not cover are dropped with a warning, since the engine would read
//   them as its own.
// - Only the programs the score plays get patches, numbered from 0 in GM
//   order, then the drum patches; GM program 0 is among them only when a
//   channel plays notes before its first program change.
// - Channel 10's pitch bends and drum kit changes are dropped (a warning
//   counts the kit changes).
#include <cstdint>
#include <string>
#include <vector>

#include "tools/lib/midi_file.h"
#include "tools/lib/patch_bank.h"

// Adapts the score in place and makes the bank for it; `name` locates the
// warnings.
void gmAdaptScore(MidiFile& score, const std::string& name, PatchBank& bank, std::vector<std::string>& warnings);

// Reads, adapts and compiles a standard MIDI file with the starter bank.
bool compileGmSong(const std::vector<uint8_t>& midi, const std::string& midiName, std::vector<uint8_t>& image,
                   std::vector<std::string>& errors, std::vector<std::string>& warnings);

// The bank's name in messages.
constexpr const char* kGmBankName = "the GM starter bank";
