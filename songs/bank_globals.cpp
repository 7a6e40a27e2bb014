/*
 * Reads a bank's global bytes from TOML and writes them back. The reader lays the named values
 * over the default bytes, and the compact writer leaves out what equals them. Bytes past
 * kGlobalParamsRead have no names and travel as the plain `unused` list.
 */
#include "songs/bank_globals.h"

#include <algorithm>

#include "songs/bank_writer.h"

void bankReadGlobals(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[globals] must be a table");
    bank.globalParams = globalDefaultParams();
    r.paramTable(*t, bankGlobalParams(), "[globals]", bank.globalParams.data(), {"unused"});
    if (const toml::node* unused = t->get("unused")) {
        const toml::array* a = unused->as_array();
        if (!a) return r.error(*unused, "[globals] unused: an array of bytes is needed");
        for (const toml::node& b : *a) {
            uint8_t v = 0;
            // A bad value still adds a 0, so the bytes after it keep their places.
            r.byteValue(b, "[globals] unused", {}, 255, v);
            bank.globalParams.push_back(v);
        }
    }
}

void bankWriteGlobals(std::ostringstream& out, const PatchBank& bank, BankStyle style) {
    std::vector<uint8_t> g = bank.globalParams;
    // Padded with zeros, so that each named byte exists before it is compared or written.
    g.resize(std::max<size_t>(g.size(), kGlobalParamsRead), 0);
    const uint8_t* base = style == BankStyle::Compact ? globalDefaultParams().data() : nullptr;
    if (base && g.size() == kGlobalParamsRead && std::equal(g.begin(), g.end(), base)) return;
    out << "\n[globals]\n";
    bankWriteParams(out, bankGlobalParams(), g.data(), base);
    if (g.size() > kGlobalParamsRead) {
        out << "unused = [";
        for (size_t i = kGlobalParamsRead; i < g.size(); ++i) out << (i > kGlobalParamsRead ? ", " : "") << int(g[i]);
        out << "]\n";
    }
}
