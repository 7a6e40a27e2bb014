#pragma once
// A bank's [drums] table (score_map.h): the drum channel's notes split into
// groups, each moved with a patch of its own onto a channel of its own.
#include <sstream>

#include "songs/bank_reader.h"

void bankReadDrums(BankReader& r, const toml::node& node, PatchBank& bank);
// Nothing for a bank without a drum map.
void bankWriteDrums(std::ostringstream& out, const ScoreMap& m);
