#pragma once
// Applies a bank's score map (score_map.h) to a score before it is compiled.
#include <string>
#include <vector>

#include "tools/lib/midi_file.h"
#include "tools/lib/patch_bank.h"
#include "tools/lib/score_map.h"

// Adapts `score` in place to `map` and chooses the patches the song carries.
// `patches` holds the bank's patches in program order and receives the
// song's; `bases` are the bank's patches without a program, which the drum
// map may name too. A drum patch without a program takes the next program
// after the highest one. Warnings say where each drum group went and what
// was dropped. False, with located errors, when a patch the drum map names
// is not in the bank, a played program has no patch, or the programs run
// out.
bool scoreAdapt(MidiFile& score, const ScoreMap& map, std::vector<BankPatch>& patches,
                const std::vector<BankPatch>& bases, const std::string& scoreName, const std::string& bankName,
                std::vector<std::string>& errors, std::vector<std::string>& warnings);
