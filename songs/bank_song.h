#pragma once
// A bank's [song] table: what the compiler does to the score as a whole
// (programs, clock, length, division, long spans, split blocks, tick wrap,
// the tempo and time-signature changes a score cannot hold). Each key is
// spelled once, in the table of keys that the allow-list, the reader and
// the writer share.
#include <span>
#include <sstream>

#include "songs/bank_reader.h"

// The table's keys, in the order they are read and written.
std::span<const char* const> bankSongKeys();

void bankReadSong(BankReader& r, const toml::node& node, PatchBank& bank);
// Nothing when the bank sets none of its keys.
void bankWriteSong(std::ostringstream& out, const PatchBank& bank);
