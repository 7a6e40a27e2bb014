#pragma once
// A bank's [[macro]] tables: up to eight named controls, each a controller
// of one channel, for a host to move (the plugin's macro ports). The
// compiler does not read them.
#include <sstream>

#include "songs/bank_reader.h"

void bankReadMacros(BankReader& r, const toml::node& node, PatchBank& bank);
// Nothing for a bank without macros.
void bankWriteMacros(std::ostringstream& out, const PatchBank& bank);
