#pragma once
// A patch bank as the tools, the plugin and the browser read and write it:
// over the GM starter bank (gm_bank.h), whose patches a bank's patches may
// extend by name and the compact writer may start from.
#include <string>
#include <vector>

#include "songs/patch_bank.h"

// patchBankParse over the starter bank's patches.
bool bankParse(const std::string& text, const std::string& name, PatchBank& bank, std::vector<std::string>& errors);
// patchBankWrite over the starter bank's patches.
std::string bankWrite(const PatchBank& bank, BankStyle style = BankStyle::Compact);
