/*
 * Reads patches in two passes and writes them back. bankReadPatch fills a record from the defaults
 * and notes which bytes the table gave; bankExtendPatches then resolves the `extends` names, once
 * all patches are read, and replaces each record with its base's plus the given bytes. A record is
 * a header (voice parameters, channel parameters, polyphony, entry count) followed by three bytes
 * per modulation entry. The compact writer runs this backwards, looking for the base that leaves
 * the fewest lines to write.
 */
#include "songs/bank_patches.h"

#include <algorithm>
#include <map>

#include "songs/bank_writer.h"

namespace {

using ReadPatch = BankPatchesRead::Patch;

// ---------------------------------------------------------------------------
// Reading.

void readModEntry(BankReader& r, const toml::node& node, const std::string& what, std::vector<uint8_t>& record) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, what + ": each entry must be a table");
    // Zeros stand in for missing or bad values, so a table with errors still adds its three bytes
    // and the entries behind it stay aligned.
    uint8_t bytes[3] = {0, 0, 0};
    const char* keys[3] = {"source", "amount", "destination"};
    // The amount has no names, so it takes only a number; source and destination take either.
    const ParamValueNames names[3] = {kModSourceNames, {}, bankDestinationNames()};
    for (const auto& [key, value] : *t) {
        const std::string k(key.str());
        if (k != keys[0] && k != keys[1] && k != keys[2]) r.error(value, what + ": unknown key '" + k + "'");
    }
    for (int i = 0; i < 3; ++i) {
        const toml::node* v = t->get(keys[i]);
        if (!v) {
            r.error(node, what + ": missing " + keys[i]);
            continue;
        }
        // Entry bytes are not parameters: an image may hold any byte.
        r.byteValue(*v, what + " " + keys[i], names[i], 255, bytes[i]);
    }
    record.insert(record.end(), bytes, bytes + 3);
}

// program, name and extends, and with them the patch's name in messages.
void readIdentity(BankReader& r, const toml::node& node, const toml::table& t, ReadPatch& read) {
    BankPatch& p = read.patch;
    // Grows as more is known: "patch", then "patch (program 5)", then "patch 'Lead' (program 5)".
    // Each message uses the fullest form reached so far.
    std::string what = "patch";
    if (const toml::node* prog = t.get("program")) {
        uint8_t v = 0;
        if (r.byteValue(*prog, "patch program", {}, 127, v)) p.program = v;
        // Set even when the value was refused, so that the message about a missing program does
        // not follow the one about a bad value.
        read.hasProgram = true;
        what = "patch (program " + std::to_string(p.program) + ")";
    }
    if (const toml::node* name = t.get("name")) {
        if (auto str = name->as_string()) {
            p.name = str->get();
            what = "patch '" + p.name + "'" + (read.hasProgram ? " (program " + std::to_string(p.program) + ")" : "");
        } else {
            r.error(*name, what + " name: a string is needed");
        }
    }
    if (!read.hasProgram && p.name.empty())
        r.error(node, "patch: a program, or a name for a patch without one, is needed");
    read.what = what;
    if (const toml::node* base = t.get("extends")) {
        // The line is kept because unknown names and circles are found only after all patches are
        // read, and are then reported by lineError without a node.
        read.extendsLine = static_cast<int>(base->source().begin.line);
        const auto str = base->as_string();
        if (str && !str->get().empty()) read.extends = str->get();
        else if (str) r.error(*base, what + " extends: \"\" names no patch; leave extends out for none");
        else r.error(*base, what + " extends: the name of a patch is needed");
    }
}

// polyphony, [patch.voice], [patch.channel] and the modulation entries.
void readSound(BankReader& r, const toml::table& t, ReadPatch& read) {
    BankPatch& p = read.patch;
    const std::string& what = read.what;
    // Only a value that read well counts as given; after an error the base's polyphony would
    // stand.
    if (const toml::node* poly = t.get("polyphony"))
        read.given[kPatchPolyphonyByte] =
            r.byteValue(*poly, what + " polyphony", {}, 255, p.record[kPatchPolyphonyByte]);
    for (const char* part : {"voice", "channel"}) {
        const toml::node* n = t.get(part);
        if (!n) continue;
        const bool voice = part[0] == 'v';
        if (!n->as_table()) {
            r.error(*n, what + ": [patch." + part + "] must be a table");
            continue;
        }
        // The channel block lies right behind the voice block. The same offset serves `given`,
        // whose flags run parallel to the record's bytes.
        const size_t at = voice ? 0 : kPatchVoiceParams;
        r.paramTable(*n->as_table(), voice ? bankVoiceParams() : bankChannelParams(), what + " " + part,
                     p.record.data() + at, {}, read.given.data() + at);
    }
    if (const toml::node* mod = t.get("mod")) {
        // Noted even for an empty list: `mod = []` is how a patch drops the entries of its base,
        // while leaving mod out keeps them.
        read.mods = true;
        const toml::array* a = mod->as_array();
        if (!a) {
            r.error(*mod, what + " mod: an array of tables ([[patch.mod]]) is needed");
        } else if (a->size() > 255) {
            r.error(*mod, what + ": " + std::to_string(a->size()) + " modulation entries (at most 255)");
        } else {
            // The count is a single byte, hence the limit of 255 above. The entries themselves go
            // behind the header, in file order.
            p.record[kPatchModCountByte] = static_cast<uint8_t>(a->size());
            for (const toml::node& e : *a) readModEntry(r, e, what + " mod", p.record);
        }
    }
}

const BankPatch* basePatch(const std::vector<BankPatch>& bases, const std::string& name) {
    for (const BankPatch& p : bases)
        if (p.name == name) return &p;
    return nullptr;
}

// Reports patches that extend each other in a circle, once, at the one
// that comes first in the file.
void reportCircle(BankReader& r, const std::vector<ReadPatch>& read, const std::vector<size_t>& members) {
    // `members` is in walk order: each patch extends the next, and the last extends the first. The
    // smallest index is the patch that comes first in the file, and `at` is its place in the
    // circle.
    const size_t first = *std::min_element(members.begin(), members.end());
    const size_t at = static_cast<size_t>(std::find(members.begin(), members.end(), first) - members.begin());
    const ReadPatch& p = read[first];
    if (members.size() == 1) return r.lineError(p.extendsLine, p.what + ": extends itself");
    // A long circle is named by its first three links and its last.
    std::string chain;
    const size_t m = members.size();
    // Goes round from `at`. For members 2, 0, 1 the first is 0 and `at` is 1, so the chain names 1
    // and then 2. In a circle of ten, k = 1, 2, 3 and 9 are named and one "... " stands for 4 to
    // 8.
    for (size_t k = 1; k < m; ++k) {
        if (m > 6 && k == 4) chain += "... ";
        if (m > 6 && k >= 4 && k < m - 1) continue;
        chain += "\"" + read[members[(at + k) % m]].patch.name + "\", which extends ";
    }
    r.lineError(p.extendsLine, p.what + ": extends " + chain + "\"" + p.patch.name + "\" again: the " +
                                   (m > 6 ? std::to_string(m) + " " : "") + "patches extend each other in a circle");
}

// The patch from its base's record (none: from the defaults, as read).
void derive(ReadPatch& p, const std::vector<uint8_t>* from) {
    // Without a base the record already holds the defaults with the patch's own values over them.
    if (!from) return;
    // Starts from the base's header and puts back only the bytes the patch gave. The patch's other
    // bytes are defaults, which must not hide what the base sets. A base with polyphony 4 thus
    // passes on the 4 unless the patch names its own.
    std::vector<uint8_t> out(from->begin(), from->begin() + kPatchRecordHeader);
    for (size_t k = 0; k + 1 < kPatchRecordHeader; ++k)
        if (p.given[k]) out[k] = p.patch.record[k];
    // Entries are taken whole from one side and never merged, and the count comes from the same
    // side, so the two agree.
    const std::vector<uint8_t>& entries = p.mods ? p.patch.record : *from;
    out[kPatchModCountByte] = entries[kPatchModCountByte];
    out.insert(out.end(), entries.begin() + kPatchRecordHeader, entries.end());
    p.patch.record = std::move(out);
}

// Each patch's base: `base[i]` a patch of the bank, or `fromBases[i]` one of
// the bases. False when a name is unknown or shared.
bool findBases(BankReader& r, const std::vector<ReadPatch>& read, const std::vector<BankPatch>& bases,
               std::vector<int>& base, std::vector<const BankPatch*>& fromBases) {
    // Holds all indices under a name, so that a shared name can be told from a unique one. Patches
    // without a name gather under the empty key, which is not looked up, since an empty `extends`
    // is skipped.
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < read.size(); ++i) byName[read[i].patch.name].push_back(i);
    bool ok = true;
    for (size_t i = 0; i < read.size(); ++i) {
        const ReadPatch& p = read[i];
        if (p.extends.empty()) continue;
        // A patch named as the base patch it extends extends that one.
        const BankPatch* fromBase = basePatch(bases, p.extends);
        // A patch drops out of its own search only if a base patch has that name. Without one, a
        // patch extending its own name finds itself, and bankExtendPatches reports a circle of
        // one.
        std::vector<size_t> found;
        if (const auto it = byName.find(p.extends); it != byName.end())
            for (size_t j : it->second)
                if (j != i || !fromBase) found.push_back(j);
        // The bank's own patches win; the base patch is used only when no patch of the bank fits.
        if (found.empty() && fromBase) {
            fromBases[i] = fromBase;
        } else if (found.empty()) {
            r.lineError(p.extendsLine, p.what + ": extends \"" + p.extends +
                                           "\", which is no patch of this bank nor of the GM starter bank");
            // The loop goes on after an error, so that each bad name is reported in one run.
            ok = false;
        } else if (found.size() > 1) {
            r.lineError(p.extendsLine, p.what + ": extends \"" + p.extends + "\", the name of " +
                                           std::to_string(found.size()) + " patches of this bank");
            ok = false;
        } else {
            base[i] = static_cast<int>(found[0]);
        }
    }
    return ok;
}

// ---------------------------------------------------------------------------
// Writing.

bool sameEntries(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    // The four-iterator form of std::equal compares the lengths too, so records of different sizes
    // are simply unequal.
    return a[kPatchModCountByte] == b[kPatchModCountByte] &&
           std::equal(a.begin() + kPatchRecordHeader, a.end(), b.begin() + kPatchRecordHeader, b.end());
}

// The lines a patch takes written from `base`: the parameters and the
// polyphony that differ, and the modulation entries unless they are the same.
size_t patchLines(const std::vector<uint8_t>& r, const std::vector<uint8_t>& base) {
    size_t lines = 0;
    // Each differing byte is one line. The loop stops short of the header's last byte, the entry
    // count, which the next step handles.
    for (size_t k = 0; k + 1 < kPatchRecordHeader; ++k) lines += r[k] != base[k];
    // An entry takes four lines, its header and three keys; dropping the base's entries takes the
    // one line `mod = []`. Two changed parameters and three new entries make 2 + 4 * 3 = 14.
    // Entries are rewritten whole, so one changed amount costs all of them.
    if (!sameEntries(r, base)) lines += r[kPatchModCountByte] == 0 ? 1 : 4u * r[kPatchModCountByte];
    return lines;
}

constexpr size_t kWriteBases = 512;  // the most patches the writer compares a patch with

// A patch the writer may extend: a name the reader finds as this patch.
struct WriteBase {
    // Both pointers borrow from the patches of the bank or of `bases`, which must stay in place
    // while the writer runs.
    const std::string* name;
    const std::vector<uint8_t>* record;
};

void writePatch(std::ostringstream& out, const BankPatch& p, bool hasProgram, const WriteBase* base, BankStyle style) {
    const std::vector<uint8_t>& r = p.record;
    // What a reader would start from: the base's record, or the defaults without one. Whatever
    // equals it can be left out in the compact style.
    const std::vector<uint8_t>& from = base ? *base->record : patchDefaultRecord();
    const bool compact = style == BankStyle::Compact;
    out << "\n[[patch]]\n";
    if (hasProgram) out << "program = " << p.program << "\n";
    out << "name = " << bankQuoted(p.name) << "\n";
    if (base) out << "extends = " << bankQuoted(*base->name) << "\n";
    if (!compact || r[kPatchPolyphonyByte] != from[kPatchPolyphonyByte])
        out << "polyphony = " << int(r[kPatchPolyphonyByte]) << "\n";
    const bool entries = !compact || !sameEntries(r, from);
    // Has to stand before the [patch.voice] header, behind which it would be a key of that table.
    // It is needed only where there are entries to drop.
    if (entries && r[kPatchModCountByte] == 0 && from[kPatchModCountByte] != 0) out << "mod = []\n";
    for (const bool voice : {true, false}) {
        const size_t at = voice ? 0 : kPatchVoiceParams;
        const size_t count = voice ? kPatchVoiceParams : kPatchChannelParams;
        // A block equal to its base gets no header at all.
        if (compact && std::equal(r.begin() + at, r.begin() + at + count, from.begin() + at)) continue;
        out << (voice ? "\n[patch.voice]\n" : "\n[patch.channel]\n");
        // With no bytes to compare with, all parameters of the block are written.
        bankWriteParams(out, voice ? bankVoiceParams() : bankChannelParams(), r.data() + at,
                        compact ? from.data() + at : nullptr);
    }
    if (!entries) return;
    for (size_t e = 0; e < r[kPatchModCountByte]; ++e) {
        // Entries are three bytes each behind the header: entry 2 begins 6 bytes in.
        const uint8_t* m = r.data() + kPatchRecordHeader + 3 * e;
        out << "\n[[patch.mod]]\nsource = " << bankValueText(m[0], kModSourceNames) << "\namount = " << int(m[1])
            << "\ndestination = " << bankValueText(m[2], bankDestinationNames()) << "\n";
    }
}

}  // namespace

void bankReadPatch(BankReader& r, const toml::node& node, BankPatchesRead& patches) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[[patch]]: each patch must be a table");
    ReadPatch read;
    BankPatch& p = read.patch;
    p.line = static_cast<int>(node.source().begin.line);
    // The defaults go in even when the patch extends another; derive() later takes only the given
    // bytes from here.
    p.record = patchDefaultRecord();
    readIdentity(r, node, *t, read);
    readSound(r, *t, read);
    // Comes after readIdentity, which sets the name used in these messages.
    r.onlyKeys(*t, read.what, {"program", "name", "extends", "polyphony", "voice", "channel", "mod"});
    if (read.hasProgram) {
        // A line of 0 means the program is free. The first patch of a program keeps it; a second
        // one is reported and not stored, so nothing can extend it.
        int& line = patches.programLine[static_cast<size_t>(p.program)];
        if (line != 0) {
            r.error(*t->get("program"), read.what + ": program " + std::to_string(p.program) +
                                            " already has a patch (line " + std::to_string(line) + ")");
            return;
        }
        line = p.line;
    }
    patches.read.push_back(std::move(read));
}

void bankExtendPatches(BankReader& r, BankPatchesRead& patches, const std::vector<BankPatch>& bases) {
    std::vector<ReadPatch>& read = patches.read;
    const size_t n = read.size();
    // -1 stands for no base in this bank. fromBases may then still hold one of the base patches;
    // at most one of the two is set.
    std::vector<int> base(n, -1);
    std::vector<const BankPatch*> fromBases(n, nullptr);
    bool ok = findBases(r, read, bases, base, fromBases);
    // Records stay as read when a name is unresolved, since the walks below need each link.
    if (!ok) return;
    // Each chain is walked once: 0 not seen, 1 on the walk, 2 derived.
    std::vector<uint8_t> state(n, 0);
    std::vector<size_t> walk;
    for (size_t i = 0; i < n; ++i) {
        walk.clear();
        size_t j = i;
        // Follows the links until a patch without a base in the bank, or one seen before. Each
        // patch is put on a walk only once, which keeps the work linear however long the chains
        // are.
        while (state[j] == 0) {
            state[j] = 1;
            walk.push_back(j);
            if (base[j] < 0) break;
            j = static_cast<size_t>(base[j]);
        }
        // State 1 at the end means either a chain's root or a link back into this walk; only the
        // second is a circle. With 0 extending 1, 1 extending 2 and 2 extending 1, the walk is 0,
        // 1, 2 and ends on 1. The circle is then 1 and 2, while 0 merely leads into it.
        if (state[j] == 1 && base[j] >= 0 && std::find(walk.begin(), walk.end(), j) != walk.end() &&
            static_cast<size_t>(base[walk.back()]) == j) {
            reportCircle(r, read, std::vector<size_t>(std::find(walk.begin(), walk.end(), j), walk.end()));
            // Stops further deriving, but the loop goes on so that other circles are reported as
            // well.
            ok = false;
        }
        // Base first: from the end of the walk back to its start.
        for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
            // The pointers into `read` hold because the vector does not change size here.
            if (ok)
                derive(read[*it], base[*it] >= 0   ? &read[static_cast<size_t>(base[*it])].patch.record
                                  : fromBases[*it] ? &fromBases[*it]->record
                                                   : nullptr);
            // Marked even after an error, so a later chain that leads into the same circle does
            // not report it again.
            state[*it] = 2;
        }
    }
}

void bankWritePatches(std::ostringstream& out, const PatchBank& bank, const std::vector<BankPatch>& bases,
                      BankStyle style) {
    std::vector<std::pair<const BankPatch*, bool>> order;
    for (const BankPatch& p : bank.bases) order.push_back({&p, false});
    for (const BankPatch& p : bank.patches) order.push_back({&p, true});
    // Counted over the whole bank beforehand, because a name shared with a later patch is just as
    // ambiguous to the reader.
    std::map<std::string, int> names;
    for (const auto& [p, hasProgram] : order) ++names[p->name];
    std::vector<WriteBase> candidates;
    // A base patch whose name the bank also uses is left out: the reader looks in the bank first
    // and would find the other patch.
    if (style == BankStyle::Compact)
        for (const BankPatch& p : bases)
            if (!names.count(p.name)) candidates.push_back({&p.name, &p.record});
    for (const auto& [p, hasProgram] : order) {
        const WriteBase* best = nullptr;
        if (style == BankStyle::Compact) {
            size_t lines = patchLines(p->record, patchDefaultRecord());
            for (const WriteBase& c : candidates) {
                if (lines == 0) break;
                // The added 1 is the `extends` line itself. If the defaults take 5 lines, a base
                // with 4 differences also costs 5 and is passed over, while one with 3 costs 4 and
                // wins. On a tie the earlier choice stays.
                const size_t l = patchLines(p->record, *c.record) + 1;
                if (l < lines) lines = l, best = &c;
            }
        }
        // Written before the patch joins the candidates, for two reasons: `best` points into that
        // vector, which may move when it grows, and a patch can then extend only earlier ones, so
        // no circle arises.
        writePatch(out, *p, hasProgram, best, style);
        // Past a few hundred the search would cost more than it saves.
        if (names[p->name] == 1 && !p->name.empty() && candidates.size() < kWriteBases)
            candidates.push_back({&p->name, &p->record});
    }
}
