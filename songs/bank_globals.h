#pragma once
// A bank's [globals] table: the GlobalParams bytes by name (reverb, global
// delay, master cuts, master compressor), then the unused bytes kept behind
// them.
#include <sstream>

#include "songs/bank_reader.h"

void bankReadGlobals(BankReader& r, const toml::node& node, PatchBank& bank);
// Compact: nothing for the default bytes, else only what differs from them.
void bankWriteGlobals(std::ostringstream& out, const PatchBank& bank, BankStyle style);
