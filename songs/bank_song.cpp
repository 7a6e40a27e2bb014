/*
 * Converts a bank's [song] table to PatchBank fields and back, driven by one array that pairs each
 * key's name with a read and a write function. bankReadSong checks the table against the names
 * taken from that array, then calls the reader of each key that is present. The readers report a
 * bad value through BankReader and return normally, so one pass can report several errors.
 * bankWriteSong joins the text the write functions return and puts the header in front of it when
 * there is any.
 */
#include "songs/bank_song.h"

#include <algorithm>
#include <array>

#include "songs/bank_writer.h"

namespace {

// One [song] key: how it is read (`what` is "[song] KEY") and how it is
// written ("KEY = VALUE" lines, nothing when the bank leaves it out).
struct SongKey {
    const char* name;
    void (*read)(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank);
    std::string (*write)(const char* name, const PatchBank& bank);
};

std::string line(const char* name, const std::string& value) { return std::string(name) + " = " + value + "\n"; }

// Both words assign the flag, so an explicit "all" clears it. The writer puts out nothing for a
// cleared flag, so "all" is accepted on reading but does not come back on writing.
void readPrograms(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    const auto str = n.as_string();
    if (str && (str->get() == "played" || str->get() == "all")) {
        bank.scoreMap.playedPrograms = str->get() == "played";
    } else {
        r.error(n, what + ": \"played\" (only the programs the score plays) or \"all\" is needed");
    }
}
std::string writePrograms(const char* name, const PatchBank& bank) {
    return bank.scoreMap.playedPrograms ? line(name, "\"played\"") : "";
}

// Works as readPrograms does: "ticks" clears the flag and is not written back.
void readClock(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    const auto str = n.as_string();
    if (str && (str->get() == "midi" || str->get() == "ticks")) {
        bank.scoreMap.midiClock = str->get() == "midi";
    } else {
        r.error(n, what +
                       ": \"midi\" (events within 1 ms of the score's clock) or \"ticks\" (the player's own "
                       "rounding) is needed");
    }
}
std::string writeClock(const char* name, const PatchBank& bank) {
    return bank.scoreMap.midiClock ? line(name, "\"midi\"") : "";
}

// The value goes through a local, so a number that word() refuses leaves songLength as it was. The
// field is optional, which keeps a length of 0 (written as "length = 0") apart from no length at
// all.
void readLength(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    if (uint32_t v = 0; r.word(n, what, v)) bank.songLength = v;
}
std::string writeLength(const char* name, const PatchBank& bank) {
    return bank.songLength ? line(name, std::to_string(*bank.songLength)) : "";
}

void readDivision(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    if (uint32_t v = 0; r.word(n, what, v)) bank.timeDivision = v;
}
std::string writeDivision(const char* name, const PatchBank& bank) {
    return bank.timeDivision ? line(name, std::to_string(*bank.timeDivision)) : "";
}

// The bank may list the words in any order: [30, 10, 20] is kept, and later written, as [10, 20,
// 30]. Sorting does not remove duplicates.
void readLongSpans(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    if (r.words(n, what, bank.longSpans)) std::sort(bank.longSpans.begin(), bank.longSpans.end());
}
std::string writeLongSpans(const char* name, const PatchBank& bank) {
    return bank.longSpans.empty() ? "" : line(name, bankWordList(bank.longSpans));
}

void readSplitBlocks(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    if (r.words(n, what, bank.splitBlocks)) std::sort(bank.splitBlocks.begin(), bank.splitBlocks.end());
}
std::string writeSplitBlocks(const char* name, const PatchBank& bank) {
    return bank.splitBlocks.empty() ? "" : line(name, bankWordList(bank.splitBlocks));
}

void readTickWrap(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    if (auto b = n.as_boolean()) {
        bank.tickWrap = b->get();
    } else {
        r.error(n, what + ": true or false is needed");
    }
}
// Only true is written, so a bank that says false loses the line when it is written again.
std::string writeTickWrap(const char* name, const PatchBank& bank) { return bank.tickWrap ? line(name, "true") : ""; }

// One [[song.change]] table.
void readChange(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[[song.change]]: each change must be a table");
    BankChange c;
    c.line = static_cast<int>(node.source().begin.line);
    r.onlyKeys(*t, "[[song.change]]", {"event", "tick", "tempo", "denominator"});
    // Both keys are required. A missing one is reported against the whole table, and the loop goes
    // on so that the other key is still checked.
    for (const char* key : {"event", "tick"}) {
        const toml::node* v = t->get(key);
        if (!v) {
            r.error(node, std::string("[[song.change]]: missing ") + key);
            continue;
        }
        // The first letter tells the two keys apart, so another required key needs a branch of its
        // own here, or it would be read as the event or the tick.
        if (key[0] == 'e') {
            r.word(*v, "[[song.change]] event", c.event);
        } else if (auto i = v->as_integer(); i && i->get() >= 0) {
            // The tick is checked here rather than with word(), whose range ends at 2^32 - 1; this
            // test sets no upper limit of its own.
            c.tick = static_cast<uint64_t>(i->get());
        } else {
            r.error(*v, "[[song.change]] tick: a whole number from 0 is needed");
        }
    }
    // Tempo and denominator are optional. Each is read into a local first, so a refused value
    // leaves the field as it was in the new change.
    if (const toml::node* v = t->get("tempo")) {
        uint32_t tempo = 0;
        if (r.word(*v, "[[song.change]] tempo", tempo)) c.tempo = tempo;
    }
    if (const toml::node* v = t->get("denominator")) {
        uint8_t d = 0;
        // No value names are passed, so the denominator has to be a number from 0 to 255.
        if (r.byteValue(*v, "[[song.change]] denominator", {}, 255, d)) c.denominator = d;
    }
    // The change is added even when one of its values was reported above, so the list alone does
    // not show that the reading succeeded; the errors do.
    bank.changes.push_back(c);
}

// TOML gives [[song.change]] tables as one array under the key "change". A single [song.change]
// table is not an array and is refused here.
void readChanges(BankReader& r, const toml::node& n, const std::string& what, PatchBank& bank) {
    const toml::array* a = n.as_array();
    if (!a) return r.error(n, what + ": changes are written as [[song.change]] tables");
    for (const toml::node& c : *a) readChange(r, c, bank);
}
// The changes are tables of their own, so they come after the other keys.
std::string writeChanges(const char*, const PatchBank& bank) {
    std::ostringstream out;
    // In TOML, a key after a [[song.change]] header belongs to that change and no longer to
    // [song]. This is why "change" has to stay the last entry of kSongKeys: a plain key written
    // after it would be read back as part of the last change.
    for (const BankChange& c : bank.changes) {
        out << "\n[[song.change]]\nevent = " << c.event << "\ntick = " << c.tick << "\n";
        if (c.tempo) out << "tempo = " << *c.tempo << "\n";
        // The denominator is a byte, which a stream would print as a character; the conversion to
        // int makes 8 come out as the digit 8.
        if (c.denominator) out << "denominator = " << int(*c.denominator) << "\n";
    }
    return out.str();
}

// In the order they are read and written.
constexpr SongKey kSongKeys[] = {
    {"programs", readPrograms, writePrograms},     {"clock", readClock, writeClock},
    {"length", readLength, writeLength},           {"division", readDivision, writeDivision},
    {"long-spans", readLongSpans, writeLongSpans}, {"split-blocks", readSplitBlocks, writeSplitBlocks},
    {"tick-wrap", readTickWrap, writeTickWrap},    {"change", readChanges, writeChanges},
};

// Built from kSongKeys at compile time, so a key added there is allowed by onlyKeys without a
// second list to keep in step.
constexpr auto kSongKeyNames = [] {
    std::array<const char*, std::size(kSongKeys)> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = kSongKeys[i].name;
    return names;
}();

}  // namespace

// The span points at a constant that lives as long as the program, so callers may keep it.
std::span<const char* const> bankSongKeys() { return kSongKeyNames; }

void bankReadSong(BankReader& r, const toml::node& node, PatchBank& bank) {
    const toml::table* t = node.as_table();
    if (!t) return r.error(node, "[song] must be a table");
    bank.songLine = static_cast<int>(node.source().begin.line);
    r.onlyKeys(*t, "[song]", kSongKeyNames);
    // Keys are looked up in the order of kSongKeys, not in that of the bank's text, so the errors
    // of their values come in that order too.
    for (const SongKey& key : kSongKeys)
        if (const toml::node* n = t->get(key.name)) key.read(r, *n, std::string("[song] ") + key.name, bank);
}

// The key lines are gathered first because the header depends on whether there are any. A bank
// with nothing but changes still gets the [song] line, followed by its [[song.change]] tables.
void bankWriteSong(std::ostringstream& out, const PatchBank& bank) {
    std::string keys;
    for (const SongKey& key : kSongKeys) keys += key.write(key.name, bank);
    if (keys.empty()) return;
    out << "\n[song]\n" << keys;
}
