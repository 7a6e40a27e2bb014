#pragma once
// A bank's [controllers] table (score_map.h): score controllers renumbered
// onto the engine's controllers 1 to 7 with their start values, and the
// levels and pitch bend the compiler plays itself.
#include <sstream>

#include "songs/bank_reader.h"

void bankReadControllers(BankReader& r, const toml::node& node, PatchBank& bank);
// Nothing for a bank without a map, levels or pitch bend.
void bankWriteControllers(std::ostringstream& out, const ScoreMap& m);
