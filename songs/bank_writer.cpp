/*
 * Turns strings, bytes and words into TOML text for the section writers. bankWriteParams writes
 * whole lines, with bankValueText choosing a name or a number for each; the other functions return
 * a bare value, to which the caller adds the key and the line end.
 */
#include "songs/bank_writer.h"

#include <algorithm>
#include <cstdio>

std::string bankQuoted(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            char e[8];
            std::snprintf(e, sizeof e, "\\u%04X", c);
            out += e;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string bankValueText(uint8_t v, ParamValueNames names) {
    // The byte is an index into the names: with three names, 2 gives the third name in quotes and
    // 3 gives the plain number 3.
    if (v < names.size()) return bankQuoted(names[v]);
    return std::to_string(v);
}

// `bytes`, and `base` when there is one, must hold a byte for each parameter, in the order of
// `params`.
void bankWriteParams(std::ostringstream& out, const BankParams& params, const uint8_t* bytes, const uint8_t* base) {
    for (size_t i = 0; i < params.size(); ++i)
        if (!base || bytes[i] != base[i])
            out << params[i].name << " = " << bankValueText(bytes[i], params[i].values) << "\n";
}

std::string bankHexText(const std::vector<uint8_t>& bytes) {
    static const char kDigits[] = "0123456789abcdef";
    auto line = [&](size_t from, size_t to) {
        std::string s = "\"";
        for (size_t i = from; i < to; ++i) {
            s += kDigits[bytes[i] >> 4];
            s += kDigits[bytes[i] & 15];
        }
        return s + "\"";
    };
    constexpr size_t kPerLine = 32;
    // 32 bytes still make one string; 40 bytes make an array with a line of 32 and a line of 8.
    if (bytes.size() <= kPerLine) return line(0, bytes.size());
    std::string s = "[\n";
    for (size_t i = 0; i < bytes.size(); i += kPerLine)
        s += "  " + line(i, std::min(bytes.size(), i + kPerLine)) + ",\n";
    return s + "]";
}

std::string bankWordList(const std::vector<uint32_t>& words) {
    std::string s = "[";
    for (size_t i = 0; i < words.size(); ++i) s += (i ? ", " : "") + std::to_string(words[i]);
    return s + "]";
}
