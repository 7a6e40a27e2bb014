#pragma once
// A bank's [speech] table: the texts channel 16 sings (a text that is not
// UTF-8 as its bytes in hex) and the unused entries of the text table.
#include <sstream>

#include "songs/bank_reader.h"

void bankReadSpeech(BankReader& r, const toml::node& node, PatchBank& bank);
// Nothing for a bank without texts.
void bankWriteSpeech(std::ostringstream& out, const PatchBank& bank);
