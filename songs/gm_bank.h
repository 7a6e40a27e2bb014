#pragma once
// The General MIDI starter bank: a patch for each of the 128 GM programs
// (a designed patch per family of eight, with variations where the family's
// sounds differ), a drum kit of nine patches that channel 10's notes are
// moved onto, the controller map from GM controllers to the engine's
// controllers 1 to 7, and global effects.
//
// Every patch turns the mapped controllers into the same things:
//   engine controller 7 (GM 7 x GM 11, volume x expression, folded by the
//                        compiler as gm_controllers.h says) -> channel volume
//   engine controllers 4 and 5 (pitch bend up and down, melodic patches)
//                                           -> voice transpose
//   engine controller 6 (GM 10, pan)        -> voice panning (centre 64)
//   engine controller 2 (GM 91, reverb)     -> reverb send
//   engine controller 3 (GM 93, chorus)     -> delay send
//   engine controller 1 (GM 1, modulation)  -> vibrato depth
// and velocity into the amplitude envelope's level, both proportional. The levels are set so
// that GM volume 100 and typical velocities leave headroom with many
// channels sounding at once.
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "songs/patch_bank.h"
#include "songs/score_map.h"

// The drum kit: each of channel 10's notes belongs to one of these groups,
// each played by a patch of its own on a channel of its own.
enum class DrumGroup { Kick, Snare, ClosedHat, OpenHat, Tom, Crash, Ride, Clap, Percussion };
constexpr int kDrumGroups = 9;

// The group of every drum note (GM key map; notes outside it are Percussion).
DrumGroup gmDrumGroupOf(uint8_t note);
const char* gmDrumGroupName(DrumGroup group);

// GM controller number -> engine controller (1 to 7), or 0 when not mapped.
const std::array<uint8_t, 128>& gmControllerMap();

// The value a GM device starts a channel with for a mapped GM controller
// (volume 100, expression 127, pan 64, reverb 40, chorus 0, modulation 0).
uint8_t gmControllerDefault(uint8_t gmController);

// The patch record of GM program 0 to 127, and of a drum group.
std::vector<uint8_t> gmPatchRecord(int program);
std::vector<uint8_t> gmDrumRecord(DrumGroup group);
const char* gmProgramName(int program);

// The GlobalParams bytes of the starter bank: those the engine reads, then
// one unused.
std::vector<uint8_t> gmGlobalParams();

// The starter bank as a bank: the 128 GM patches as programs 0 to 127, named
// by gmProgramName; the nine drum patches, named by gmDrumGroupName, without
// programs; the score map (GM controllers with their start values, the drum
// map of channel 10, played programs only).
const std::vector<BankPatch>& gmStarterPatches();
const std::vector<BankPatch>& gmStarterDrumPatches();
// Both, the GM patches first: the base patches a bank extends (bank.h).
const std::vector<BankPatch>& gmStarterBases();
const ScoreMap& gmScoreMap();

// All of it as one bank: the globals, the GM patches, the drum patches as
// patches without a program, the score map.
const PatchBank& gmStarterBank();
