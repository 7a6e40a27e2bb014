/*
 * Reads a bank's [drums] table into the drum fields of its ScoreMap and writes them back in the
 * same form. Groups are read in file order against one shared record of the notes already taken,
 * so a note goes to the first group that lists it. Problems are reported through the BankReader,
 * and a refused group does not stop the ones after it.
 */
#include "songs/bank_drums.h"

#include <array>

#include "songs/bank_writer.h"

namespace {

// One [[drums.group]]; `lineOf` holds the group line of each note taken.
void readGroup(BankReader& r, const toml::node& g, std::array<int, 128>& lineOf, ScoreMap& m) {
    const toml::table* group = g.as_table();
    if (!group) return r.error(g, "[[drums.group]]: each group must be a table");
    r.onlyKeys(*group, "[[drums.group]]", {"patch", "notes"});
    ScoreDrumGroup d;
    d.line = static_cast<int>(g.source().begin.line);
    const toml::node* patch = group->get("patch");
    // Checked before the notes, so a group without a patch takes none and a later group may still
    // list them.
    if (!patch || !patch->as_string()) return r.error(g, "[[drums.group]]: patch, the name of a patch, is needed");
    d.patch = patch->as_string()->get();
    const toml::node* notes = group->get("notes");
    const toml::array* list = notes ? notes->as_array() : nullptr;
    if (!list || list->empty())
        return r.error(notes ? *notes : g, "[[drums.group]]: notes, an array of note numbers, is needed");
    for (const toml::node& v : *list) {
        uint8_t note = 0;
        if (!r.byteValue(v, "[[drums.group]] notes", {}, 127, note)) continue;
        if (lineOf[note] != 0) {
            r.error(v, "[[drums.group]]: note " + std::to_string(note) + " is already in the group of line " +
                           std::to_string(lineOf[note]));
            continue;
        }
        lineOf[note] = d.line;
        d.notes.push_back(note);
    }
    m.drumGroups.push_back(std::move(d));
}

}  // namespace

void bankReadDrums(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[drums] must be a table");
    ScoreMap& m = bank.scoreMap;
    m.drumsLine = static_cast<int>(node.source().begin.line);
    // Set before the channel key is read, so a table without one, or with a bad one, still counts
    // as a drum map for the writer.
    m.drumChannel = kScoreDrumChannel;
    r.onlyKeys(*t, "[drums]", {"channel", "other", "group"});
    if (const toml::node* n = t->get("channel")) {
        const auto ch = n->as_integer();
        if (ch && ch->get() >= 1 && ch->get() <= 15) m.drumChannel = static_cast<uint8_t>(ch->get() - 1);
        else r.error(*n, "[drums] channel: a channel from 1 to 15 is needed (16 sings)");
    }
    if (const toml::node* n = t->get("other")) {
        if (auto str = n->as_string()) m.drumOther = str->get();
        else r.error(*n, "[drums] other: the name of a patch is needed");
    }
    if (const toml::node* n = t->get("group")) {
        const toml::array* a = n->as_array();
        if (!a) return r.error(*n, "[drums] group: groups are written as [[drums.group]] tables");
        std::array<int, 128> lineOf{};
        for (const toml::node& g : *a) readGroup(r, g, lineOf, m);
    }
}

void bankWriteDrums(std::ostringstream& out, const ScoreMap& m) {
    if (!m.drumChannel) return;
    // The map counts channels from 0 and the text from 1: 10 is read as 9 and written as 9 + 1.
    out << "\n[drums]\nchannel = " << *m.drumChannel + 1 << "\n";
    if (!m.drumOther.empty()) out << "other = " << bankQuoted(m.drumOther) << "\n";
    for (const ScoreDrumGroup& g : m.drumGroups) {
        out << "\n[[drums.group]]\npatch = " << bankQuoted(g.patch) << "\nnotes = [";
        for (size_t i = 0; i < g.notes.size(); ++i) out << (i ? ", " : "") << int(g.notes[i]);
        out << "]\n";
    }
}
