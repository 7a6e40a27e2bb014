/*
 * Reads the [[macro]] tables into bank.macros and writes them back in the same order. Each macro
 * is checked in full before it is added, and a faulty one is reported and left out while the rest
 * are still read. Names are unique within a bank, and channels count from 1 in the text but from 0
 * in memory.
 */
#include "songs/bank_macros.h"

#include "songs/bank_writer.h"

namespace {

// One [[macro]]: a name, a channel from 1 to 16 and a score controller
// below 120 (the channel mode messages are no control to move).
void readMacro(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[[macro]]: each macro must be a table");
    r.onlyKeys(*t, "[[macro]]", {"name", "channel", "controller"});
    BankMacro m;
    m.line = static_cast<int>(node.source().begin.line);
    const toml::node* name = t->get("name");
    if (!name || !name->as_string() || name->as_string()->get().empty())
        return r.error(name ? *name : node, "[[macro]]: name, the macro's name as a host shows it, is needed");
    m.name = name->as_string()->get();
    // Only macros already accepted are compared, so a name from a rejected table stays free.
    for (const BankMacro& other : bank.macros)
        if (other.name == m.name)
            return r.error(*name, "[[macro]]: the name \"" + m.name + "\" is the macro's of line " +
                                      std::to_string(other.line) + " already");
    const toml::node* channel = t->get("channel");
    const auto ch = channel ? channel->as_integer() : nullptr;
    if (!ch || ch->get() < 1 || ch->get() > 16)
        return r.error(channel ? *channel : node, "[[macro]]: channel, a channel from 1 to 16, is needed");
    // Checked as a wide integer above, then stored from 0: channel 16 becomes 15, and
    // bankWriteMacros adds the 1 again.
    m.channel = static_cast<uint8_t>(ch->get() - 1);
    const toml::node* controller = t->get("controller");
    if (!controller) return r.error(node, "[[macro]]: controller, a controller from 0 to 119, is needed");
    if (!r.byteValue(*controller, "[[macro]] controller", {}, 119, m.controller)) return;
    // Tested last, so that faulty macros do not use up places.
    if (bank.macros.size() == kBankMacros)
        return r.error(node, "[[macro]]: a bank names at most " + std::to_string(kBankMacros) + " macros");
    bank.macros.push_back(std::move(m));
}

}  // namespace

void bankReadMacros(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::array* a = node.as_array();
    // A single [macro] header makes a table, not an array, and ends here.
    if (!a) return r.error(node, "macros are written as [[macro]] tables");
    for (const toml::node& m : *a) readMacro(r, m, bank);
}

void bankWriteMacros(std::ostringstream& out, const PatchBank& bank) {
    for (const BankMacro& m : bank.macros)
        out << "\n[[macro]]\nname = " << bankQuoted(m.name) << "\nchannel = " << m.channel + 1
            << "\ncontroller = " << int(m.controller) << "\n";
}
