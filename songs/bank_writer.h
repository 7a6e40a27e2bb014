#pragma once
// What every section of a bank is written with: TOML strings, byte values
// by name, parameter tables, hex bytes and word lists, as the reader
// (bank_reader.h) reads them back.
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "songs/bank_params.h"

// A TOML basic string: quotes, backslashes and control characters escaped,
// other bytes (valid UTF-8 text) as they are.
std::string bankQuoted(const std::string& s);
// A byte by its value name, or as a number past the names.
std::string bankValueText(uint8_t v, ParamValueNames names);
// The parameters as NAME = VALUE lines, or those that differ from `base`
// when there is one.
void bankWriteParams(std::ostringstream& out, const BankParams& params, const uint8_t* bytes,
                     const uint8_t* base = nullptr);
// Bytes as hex digit pairs: one string, or 32 bytes per line in an array.
std::string bankHexText(const std::vector<uint8_t>& bytes);
// "[1, 2, 3]".
std::string bankWordList(const std::vector<uint32_t>& words);
