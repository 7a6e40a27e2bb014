#pragma once
// A bank's [layout] table: how the song image lays out its blocks where the
// compiler's own layout differs (block_layout.h), and the bytes behind them.
#include <sstream>

#include "songs/bank_reader.h"

void bankReadLayout(BankReader& r, const toml::node& node, PatchBank& bank);
// Nothing for a bank in the compiler's own layout.
void bankWriteLayout(std::ostringstream& out, const PatchBank& bank);
