#pragma once
// What every section of a bank is read with: located errors and the kinds
// of value a bank holds (bytes by number or name, words, hex bytes, files
// beside the bank). Each section's reader (bank_*.h) uses it; patch_bank.cpp
// hands each section to its reader.
#include <toml++/toml.h>

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "songs/bank_params.h"
#include "songs/patch_bank.h"

struct BankReader {
    const std::string& file;
    std::vector<std::string>& errors;

    // "FILE:LINE: what".
    void error(const toml::node& node, const std::string& what);
    void lineError(int line, const std::string& what);

    // A byte value: an integer from 0 to `high`, or one of the value names.
    bool byteValue(const toml::node& node, const std::string& what, ParamValueNames names, int high, uint8_t& out);
    // Reads a table of named parameters into `out`; `given`, when there is
    // one, marks the parameters the table names. `extraKeys` are skipped.
    void paramTable(const toml::table& table, const BankParams& params, const std::string& what, uint8_t* out,
                    std::initializer_list<const char*> extraKeys = {}, bool* given = nullptr);
    // An integer from 0 to 2^32 - 1.
    bool word(const toml::node& node, const std::string& what, uint32_t& out);
    bool words(const toml::node& node, const std::string& what, std::vector<uint32_t>& out);
    // Bytes kept in a file beside the bank: { file = "NAME" }, a plain file
    // name. False when the value is no table (it holds the bytes itself).
    bool fileRef(const toml::node& node, const std::string& what, std::optional<BankFile>& out);
    // Bytes in hex: one string, or an array of strings read one after the other.
    bool bytes(const toml::node& node, const std::string& what, std::vector<uint8_t>& out);
    // Only the listed keys; the others are reported.
    void onlyKeys(const toml::table& t, const std::string& what, std::span<const char* const> keys);
    void onlyKeys(const toml::table& t, const std::string& what, std::initializer_list<const char*> keys) {
        onlyKeys(t, what, std::span<const char* const>(keys.begin(), keys.size()));
    }
    // A number from `low` to `high` written as a key ("7" in [controllers]).
    bool keyNumber(const std::string& key, const toml::node& node, const std::string& what, int low, int high,
                   int& out);
};
