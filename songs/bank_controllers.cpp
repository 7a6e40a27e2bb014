/*
 * Turns a bank's [controllers] table into fields of its ScoreMap and writes those fields back as
 * text. Levels and pitch-bend have keys of their own; every other key is taken as a score
 * controller's number and gathered in a local array, which goes into the map once the whole table
 * is read. Problems are reported through the BankReader and reading goes on with the next key.
 */
#include "songs/bank_controllers.h"

#include <array>

namespace {

// An engine controller from 1 to 7; `at` locates a missing one.
bool engineController(BankReader& r, const toml::node* n, const toml::node& at, const std::string& what, uint8_t& out) {
    const auto i = n ? n->as_integer() : nullptr;
    // The range is checked on the full integer before the cast, so 257 is refused and does not
    // wrap round to 1.
    if (i && i->get() >= 1 && i->get() <= 7) {
        out = static_cast<uint8_t>(i->get());
        return true;
    }
    r.error(n ? *n : at, what + ": an engine controller from 1 to 7 is needed");
    return false;
}

// pitch-bend = { up = N, down = N, steps = S }
void readPitchBend(BankReader& r, const toml::node& value, ScoreMap& m) {
    const toml::table* entry = value.as_table();
    if (!entry) return r.error(value, "[controllers] pitch-bend: { up = N, down = N, steps = S } is needed");
    r.onlyKeys(*entry, "[controllers] pitch-bend", {"up", "down", "steps"});
    ScoreBend b;
    b.line = static_cast<int>(value.source().begin.line);
    // Both are checked, so that both problems are said at once.
    const bool up = engineController(r, entry->get("up"), value, "[controllers] pitch-bend up", b.up);
    // The call stands left of && so that it runs even when up has failed; the other way round, a
    // bad down would go unreported.
    const bool ok = engineController(r, entry->get("down"), value, "[controllers] pitch-bend down", b.down) && up;
    if (const toml::node* n = entry->get("steps")) {
        const auto i = n->as_integer();
        if (!i || i->get() < 1 || i->get() > 127)
            return r.error(*n, "[controllers] pitch-bend steps: the steps a semitone, 1 to 127, are needed");
        b.stepsPerSemitone = static_cast<int>(i->get());
    }
    if (ok && b.up == b.down)
        return r.error(value, "[controllers] pitch-bend: up and down need controllers of their own");
    if (ok) m.bend = b;
}

// N = TO, or N = { to = TO, start = V }.
void readMapped(BankReader& r, const std::string& key, const toml::node& value, std::array<ScoreController, 128>& map) {
    int c = 0;
    if (!r.keyNumber(key, value, "[controllers]", 0, 127, c)) return;
    const std::string what = "[controllers] " + std::to_string(c);
    if (c == 64) return r.error(value, what + ": the sustain pedal is played by the compiler and cannot be mapped");
    // In the short form the value itself is the target; the table form points `to` at its entry,
    // and one check below serves both.
    const toml::node* to = &value;
    if (const toml::table* entry = value.as_table()) {
        r.onlyKeys(*entry, what, {"to", "start"});
        to = entry->get("to");
        if (!to) return r.error(value, what + ": missing to (the engine controller, 1 to 7)");
        uint8_t start = 0;
        // A refused start does not end the entry: the target is still checked, so both problems
        // are reported.
        if (const toml::node* v = entry->get("start"); v && r.byteValue(*v, what + " start", {}, 127, start))
            map[static_cast<size_t>(c)].start = start;
    }
    const auto i = to->as_integer();
    if (!i || i->get() < 1 || i->get() > 7)
        return r.error(*to, what + ": an engine controller from 1 to 7 is needed, or { to = N, start = V }");
    map[static_cast<size_t>(c)].to = static_cast<uint8_t>(i->get());
}

}  // namespace

void bankReadControllers(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[controllers] must be a table");
    ScoreMap& m = bank.scoreMap;
    m.controllersLine = static_cast<int>(node.source().begin.line);
    std::array<ScoreController, 128> map{};
    bool numbered = false;
    for (const auto& [key, value] : *t) {
        if (key.str() == "levels") {
            uint8_t to = 0;
            if (engineController(r, &value, value, "[controllers] levels", to)) m.levels = to;
        } else if (key.str() == "pitch-bend") {
            readPitchBend(r, value, m);
        } else {
            numbered = true;
            readMapped(r, std::string(key.str()), value, map);
        }
    }
    // With levels or pitch-bend alone the map's controllers stay unset, which the writer tells
    // apart from a table with numbered entries.
    if (numbered) m.controllers = map;
}

void bankWriteControllers(std::ostringstream& out, const ScoreMap& m) {
    if (m.controllers) {
        out << "\n[controllers]\n";
        for (size_t c = 0; c < 128; ++c) {
            const ScoreController& to = (*m.controllers)[c];
            // Targets run from 1 to 7, so 0 marks a number the bank does not map.
            if (to.to == 0) continue;
            out << c << " = ";
            if (to.start) out << "{ to = " << int(to.to) << ", start = " << int(*to.start) << " }\n";
            else out << int(to.to) << "\n";
        }
    }
    // With controllers the header is out already; a second one would define the same TOML table
    // twice, which is an error.
    if ((m.levels || m.bend) && !m.controllers) out << "\n[controllers]\n";
    if (m.levels) out << "levels = " << int(*m.levels) << "\n";
    if (m.bend)
        out << "pitch-bend = { up = " << int(m.bend->up) << ", down = " << int(m.bend->down)
            << ", steps = " << m.bend->stepsPerSemitone << " }\n";
}
