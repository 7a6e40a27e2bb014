/*
 * Parses and writes patch banks by handing the patch bank functions gmStarterBases() as the
 * patches to build on.
 */
#include "songs/bank.h"

#include "songs/gm_bank.h"

bool bankParse(const std::string& text, const std::string& name, PatchBank& bank, std::vector<std::string>& errors) {
    return patchBankParse(text, name, gmStarterBases(), bank, errors);
}

std::string bankWrite(const PatchBank& bank, BankStyle style) { return patchBankWrite(bank, gmStarterBases(), style); }
