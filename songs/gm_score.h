#pragma once
// Compiling a General MIDI score with the starter bank (gm_bank.h). The
// bank's score map (score_map.h, applied by score_adapt.h) adapts the score
// to the engine first:
// - channel 10's drum notes move by the kit's note map onto channels the
//   score leaves free (channel 10 itself first, never channel 16), one drum
//   group per channel with its own patch; a warning says where each group
//   went, and groups that find no channel are dropped, by name;
// - channel 16, which would sing, moves to the lowest channel left free;
// - GM controllers are renumbered onto the engine's, every channel with
//   notes starting from the GM values (volume 100, expression 127, pan 64,
//   reverb 40); other controllers from 1 to 7 are dropped with a warning;
// - velocity, volume and expression follow the GM curve, volume x
//   expression on one engine controller, and pitch bends (under the RPN 0
//   range) play on two more, as gm_controllers.h says;
// - events are placed on the MIDI clock (midi_clock.h);
// - only the programs the score plays get patches, numbered from 0 in GM
//   order, then the drum patches; GM program 0 is among them only when a
//   channel plays notes before its first program change;
// - channel 10's pitch bends and drum kit changes are dropped.
#include <cstdint>
#include <string>
#include <vector>

#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/song_compile.h"

// Adapts the score in place and makes the bank for it (the starter bank's
// globals and the patches the song carries); `name` locates the messages.
// False when the drums find no channel for a group.
bool gmAdaptScore(MidiFile& score, const std::string& name, PatchBank& bank, std::vector<std::string>& errors,
                  std::vector<std::string>& warnings);

// Reads, adapts and compiles a standard MIDI file with the starter bank.
bool compileGmSong(const std::vector<uint8_t>& midi, const std::string& midiName, std::vector<uint8_t>& image,
                   std::vector<std::string>& errors, std::vector<std::string>& warnings,
                   ChannelPatchNames* names = nullptr);

// The bank's name in messages.
constexpr const char* kGmBankName = "the GM starter bank";
