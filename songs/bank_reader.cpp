/*
 * Checks TOML values and converts them for the bank's table readers. Faults are added to `errors`
 * with file and line, and reading goes on, so one run can show many. The converters return false
 * on a bad value, except fileRef, whose result tells only whether the node was a table. Callers
 * use these results to decide what to store, so the state of the output after a failure matters.
 */
#include "songs/bank_reader.h"

#include <algorithm>

namespace {

// Appends to `out` rather than replacing it, so that bytes() can join several strings. On failure
// the pairs decoded before the bad one remain.
bool hexDecode(const std::string& text, std::vector<uint8_t>& out) {
    auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    if (text.size() % 2 != 0) return false;
    for (size_t i = 0; i < text.size(); i += 2) {
        const int hi = digit(text[i]), lo = digit(text[i + 1]);
        if (hi < 0 || lo < 0) return false;
        // The first digit is the high half: "1F" gives 1 * 16 + 15 = 31.
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

}  // namespace

void BankReader::error(const toml::node& node, const std::string& what) {
    errors.push_back(file + ":" + std::to_string(node.source().begin.line) + ": " + what);
}

void BankReader::lineError(int line, const std::string& what) {
    errors.push_back(file + ":" + std::to_string(line) + ": " + what);
}

// Accepts a name from the list or a number up to `high`, and leaves `out` alone on failure, so the
// caller's default survives. `high` must not exceed 255, the most a byte holds.
bool BankReader::byteValue(const toml::node& node, const std::string& what, ParamValueNames names, int high,
                           uint8_t& out) {
    if (auto s = node.as_string()) {
        if (!names.empty()) {
            const auto it = std::find(names.begin(), names.end(), s->get());
            if (it != names.end()) {
                // A name stands for its place in the list: the third one gives 2.
                out = static_cast<uint8_t>(it - names.begin());
                return true;
            }
            error(node, what + ": unknown name \"" + s->get() + "\" (one of " + bankNamesJoined(names) + ")");
        } else {
            error(node, what + ": a number is needed, not \"" + s->get() + "\"");
        }
        return false;
    }
    // A float is refused here, even a whole one such as 3.0.
    auto i = node.as_integer();
    if (!i) {
        error(node, what + ": a number" + std::string(names.empty() ? "" : " or a name") + " is needed");
        return false;
    }
    // Compared before narrowing: 300 would otherwise become 44.
    if (i->get() < 0 || i->get() > high) {
        error(node, what + ": value " + std::to_string(i->get()) + " is outside 0 to " + std::to_string(high));
        return false;
    }
    out = static_cast<uint8_t>(i->get());
    return true;
}

void BankReader::paramTable(const toml::table& table, const BankParams& params, const std::string& what, uint8_t* out,
                            std::initializer_list<const char*> extraKeys, bool* given) {
    for (const auto& [key, node] : table) {
        const std::string k(key.str());
        // The caller reads these keys itself, so they are not unknown here.
        if (std::find(extraKeys.begin(), extraKeys.end(), k) != extraKeys.end()) continue;
        const auto it = std::find_if(params.begin(), params.end(), [&](const BankParam& p) { return p.name == k; });
        if (it == params.end()) {
            error(node, what + ": unknown parameter '" + k + "'");
            continue;
        }
        // Parameters are listed in byte order, so the index is also the offset into `out` and
        // `given`, which both need room for all of them.
        const size_t index = static_cast<size_t>(it - params.begin());
        // Flags are only ever set, and only for good values; the caller clears them beforehand.
        if (byteValue(node, what + " '" + k + "'", it->values, 127, out[index]) && given) given[index] = true;
    }
}

bool BankReader::word(const toml::node& node, const std::string& what, uint32_t& out) {
    auto i = node.as_integer();
    // Checked in 64 bits, as 4294967296 would wrap to 0.
    if (!i || i->get() < 0 || i->get() > 0xFFFFFFFFll) {
        error(node, what + ": a whole number from 0 to 4294967295 is needed");
        return false;
    }
    out = static_cast<uint32_t>(i->get());
    return true;
}

bool BankReader::words(const toml::node& node, const std::string& what, std::vector<uint32_t>& out) {
    const toml::array* a = node.as_array();
    if (!a) {
        error(node, what + ": an array of whole numbers is needed");
        return false;
    }
    out.clear();
    bool ok = true;
    for (const toml::node& n : *a) {
        uint32_t v = 0;
        // word() stands first, so it still runs, and reports, after an earlier failure. A bad
        // number adds a 0, so the list is of use only when the result is true.
        ok = word(n, what, v) && ok;
        out.push_back(v);
    }
    return ok;
}

// True means "this was a table", even if an error was reported, so callers do not go on to read it
// as hex. `out` is set only for a well-formed reference.
bool BankReader::fileRef(const toml::node& node, const std::string& what, std::optional<BankFile>& out) {
    const toml::table* t = node.as_table();
    if (!t) return false;
    const toml::node* f = t->get("file");
    const auto name = f ? f->value<std::string>() : std::nullopt;
    if (!name || t->size() != 1) {
        error(node, what + ": a file of bytes is written as { file = \"NAME\" }");
        return true;
    }
    // Both slashes are refused on any platform: "kit.bin" passes, "kits/kit.bin" does not.
    if (name->empty() || *name == "." || *name == ".." || name->find_first_of("/\\") != std::string::npos) {
        error(node, what + ": \"" + *name + "\" is no plain file name (the file lies beside the bank)");
        return true;
    }
    out = BankFile{*name, static_cast<int>(node.source().begin.line)};
    return true;
}

bool BankReader::bytes(const toml::node& node, const std::string& what, std::vector<uint8_t>& out) {
    out.clear();
    // Each string adds to `out`: ["01FF", "20"] gives the three bytes 01, FF and 20.
    auto piece = [&](const toml::node& n) {
        auto str = n.as_string();
        if (!str || !hexDecode(str->get(), out)) {
            error(n, what + ": bytes are written as a string of hex digit pairs, or an array of such strings");
            return false;
        }
        return true;
    };
    if (const toml::array* a = node.as_array()) {
        // Ends at the first bad string, so an array brings at most one error.
        for (const toml::node& n : *a)
            if (!piece(n)) return false;
        return true;
    }
    return piece(node);
}

// Reports unknown keys without stopping the caller, which still reads the known ones.
void BankReader::onlyKeys(const toml::table& t, const std::string& what, std::span<const char* const> keys) {
    for (const auto& [key, value] : t) {
        const std::string_view name = key.str();
        if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; }))
            error(value, what + ": unknown key '" + std::string(name) + "'");
    }
}

bool BankReader::keyNumber(const std::string& key, const toml::node& node, const std::string& what, int low, int high,
                           int& out) {
    // The order matters: std::stoi throws on text that is no number or too large, so length and
    // digits are tested first. "007" counts as 7, while "-1" and "1000" are refused.
    if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos ||
        std::stoi(key) < low || std::stoi(key) > high) {
        error(node, what + ": '" + key + "' is no number from " + std::to_string(low) + " to " + std::to_string(high));
        return false;
    }
    out = std::stoi(key);
    return true;
}
