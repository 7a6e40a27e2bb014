/*
 * Turns the TOML text of a patch bank into record bytes and back, and joins records into a
 * PatchMap block or splits one. Ordered parameter lists drive both directions: an entry's index is
 * its byte's offset, so reader and writer agree as long as they share the list. Parsing checks the
 * text's bounds, lets toml++ build the tree, and hands each known section to a BankReader, which
 * gathers errors and fills the bank. Patches are sorted by program last, the order patchBankMap
 * needs.
 */
#include "tools/lib/patch_bank.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <sstream>
#include <toml++/toml.h>

#include "engine/bytes.h"
#include "tools/lib/toml_bounds.h"
#include "tools/lib/song_builder.h"

namespace {

// ---------------------------------------------------------------------------
// Names. A parameter either is a plain number or has a list of value names,
// entry i naming the value i (values past the list stay numbers).

using Names = std::vector<std::string>;

// The order of these lists is part of the bank format: "sine" is stored as 3 because it stands at
// index 3. Moving or inserting an entry changes the byte that existing bank text produces.
// Appending is harmless to old text, since a byte once written as a plain number is still accepted
// as one.
const Names kOscModes = {"off", "tri-saw", "pulse", "sine", "noise", "fm", "aux-a", "aux-b"};
const Names kFilterModes = {"bypass", "low", "band", "high", "notch", "all", "ladder-low", "ladder-high"};
const Names kRoutings = {"single", "serial", "parallel"};
// Entries 5 to 11 are the filter modes 1 to 7 moved up by 4, so "low" is 1 for a filter but 5
// here. The two lists cannot be swapped.
const Names kDistModes = {"off", "overdrive", "clip",  "crush", "decimate",  "low",
                          "band", "high",      "notch", "all",   "ladder-low", "ladder-high"};
const Names kLfoModes = {"saw", "triangle", "square", "sine", "random"};
const Names kPolarities = {"positive", "negative", "bipolar"};
const Names kKeySyncModes = {"none", "phase", "restart"};
const Names kCompModes = {"off", "peak", "rms"};
const Names kCompStereoModes = {"linked", "separate"};
const Names kSources = {"velocity",     "controller-1", "controller-2", "controller-3", "controller-4",
                        "controller-5", "controller-6", "controller-7", "env1",         "env2",
                        "lfo1",         "lfo2",         "key"};

// A null `values` means that only numbers are accepted. The pointers refer to the constant lists
// above, which outlive the parameter tables.
struct Param {
    std::string name;
    const Names* values = nullptr;
};

using Params = std::vector<Param>;

// Adds six entries, so oscillator 1 takes voice bytes 2 to 7, oscillator 2 takes 8 to 13 and
// oscillator 3 takes 14 to 19.
void addOsc(Params& p, int i) {
    const std::string o = "osc" + std::to_string(i) + "-";
    p.push_back({o + "mode", &kOscModes});
    for (const char* s : {"ring", "transpose", "detune", "colour", "level"}) p.push_back({o + s});
}

void addCompressor(Params& p, const std::string& prefix) {
    p.push_back({prefix + "mode", &kCompModes});
    p.push_back({prefix + "stereo-mode", &kCompStereoModes});
    for (const char* s : {"auto-gain", "look-ahead", "threshold", "ratio", "attack", "release", "output-gain"})
        p.push_back({prefix + s});
}

void addModDelay(Params& p, const std::string& prefix) {
    for (const char* s : {"amount", "feedback", "left-time", "right-time", "mod-rate", "mod-depth", "mod-phase"})
        p.push_back({prefix + s});
}

void addDistortion(Params& p, const std::string& prefix) {
    p.push_back({prefix + "mode", &kDistModes});
    for (const char* s : {"input-gain", "param1", "param2"}) p.push_back({prefix + s});
}

// Voice parameters 0 to 58, in record order.
const Params& voiceParams() {
    // Built once, on the first call, then shared by reading, writing and the destination names.
    // The sum must stay at kPatchVoiceParams: 2 + 3 * 6 + 2 * 3 + 2 + 4 + 2 * 6 + 2 * 7 + 1 = 59.
    // The channel parameters start at that offset in the record, so one more entry here would
    // overlap them.
    static const Params params = [] {
        Params p = {{"panning"}, {"transpose"}};
        for (int i = 1; i <= 3; ++i) addOsc(p, i);
        for (int i = 1; i <= 2; ++i) {
            const std::string f = "filter" + std::to_string(i) + "-";
            p.push_back({f + "mode", &kFilterModes});
            p.push_back({f + "cutoff"});
            p.push_back({f + "resonance"});
        }
        p.push_back({"filter-routing", &kRoutings});
        p.push_back({"filter-balance"});
        addDistortion(p, "dist-");
        for (int i = 1; i <= 2; ++i) {
            const std::string e = "env" + std::to_string(i) + "-";
            for (const char* s : {"attack", "decay", "sustain-level", "sustain-time", "release", "amplify"})
                p.push_back({e + s});
        }
        for (int i = 1; i <= 2; ++i) {
            const std::string l = "lfo" + std::to_string(i) + "-";
            p.push_back({l + "mode", &kLfoModes});
            // Without a name list, key-sync and env-mode are read and written as numbers, unlike
            // the mode and polarity beside them.
            p.push_back({l + "key-sync"});
            p.push_back({l + "env-mode"});
            p.push_back({l + "rate"});
            p.push_back({l + "phase"});
            p.push_back({l + "polarity", &kPolarities});
            p.push_back({l + "amplify"});
        }
        p.push_back({"key-sync-mode", &kKeySyncModes});
        return p;
    }();
    return params;
}

// Channel parameters 0 to 28 (modulation destinations 59 to 87).
const Params& channelParams() {
    // The count is 9 + 4 + 7 + 9 = 29. Behind the 59 voice bytes they fill record bytes 59 to 87,
    // which leaves 88 for the polyphony and 89 for the entry count.
    static const Params params = [] {
        Params p;
        for (const char* s : {"volume", "aux-a-return", "aux-b-return", "aux-a-send", "aux-b-send", "reverb-send",
                              "delay-send", "effect-order", "bass-boost"})
            p.push_back({s});
        addDistortion(p, "dist-");
        addModDelay(p, "chorus-");
        addCompressor(p, "comp-");
        return p;
    }();
    return params;
}

// GlobalParams bytes 0 to 21.
const Params& globalParams() {
    // The count is 4 + 7 + 2 + 9 = 22 and must equal kGlobalParamsRead, the size that
    // BankReader::globals gives the buffer before paramTable writes into it by index.
    static const Params params = [] {
        Params p;
        for (const char* s : {"reverb-decay", "reverb-brightness", "reverb-low-cut", "reverb-input-gain"})
            p.push_back({s});
        addModDelay(p, "delay-");
        p.push_back({"master-low-cut"});
        p.push_back({"master-high-cut"});
        addCompressor(p, "compressor-");
        return p;
    }();
    return params;
}

// Destination names: "voice.NAME" for 0 to 58, "channel.NAME" for 59 to 87.
const Names& destinationNames() {
    // A destination's number is also the parameter's offset in the patch record. The prefixes keep
    // equal names apart: "voice.dist-mode" is 28, while "channel.dist-mode" is 59 + 9 = 68.
    static const Names names = [] {
        Names n;
        for (const Param& p : voiceParams()) n.push_back("voice." + p.name);
        for (const Param& p : channelParams()) n.push_back("channel." + p.name);
        return n;
    }();
    return names;
}

// ---------------------------------------------------------------------------
// Reading.

std::string joined(const Names& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

// Holds references only, so the file name and the error list must outlive it. Its methods report a
// problem and mostly carry on, leaving zeros for bad values; whether the bank is usable shows only
// in the error count that patchBankParse compares at the end.
struct BankReader {
    const std::string& file;
    std::vector<std::string>& errors;

    void error(const toml::node& node, const std::string& what) {
        errors.push_back(file + ":" + std::to_string(node.source().begin.line) + ": " + what);
    }

    // A byte value: an integer from `low` to `high`, or a value name.
    bool byteValue(const toml::node& node, const std::string& what, const Names* names, int high, uint8_t& out) {
        // `out` is written only on success, so on an error the caller's preset value stays. Names
        // must match exactly, including case.
        if (auto s = node.as_string()) {
            if (names) {
                const auto it = std::find(names->begin(), names->end(), s->get());
                if (it != names->end()) {
                    out = static_cast<uint8_t>(it - names->begin());
                    return true;
                }
                error(node, what + ": unknown name \"" + s->get() + "\" (one of " + joined(*names) + ")");
            } else {
                error(node, what + ": a number is needed, not \"" + s->get() + "\"");
            }
            return false;
        }
        auto i = node.as_integer();
        // A TOML float is no integer node, so 64.0 is refused just as a boolean is.
        if (!i) {
            error(node, what + ": a number" + std::string(names ? " or a name" : "") + " is needed");
            return false;
        }
        // The range is checked on the 64-bit value before the cast, because 256 cast to a byte
        // would pass as 0.
        if (i->get() < 0 || i->get() > high) {
            error(node, what + ": value " + std::to_string(i->get()) + " is outside 0 to " + std::to_string(high));
            return false;
        }
        out = static_cast<uint8_t>(i->get());
        return true;
    }

    // Reads a table of named parameters into `out`, every name required once.
    void paramTable(const toml::table& table, const Params& params, const std::string& what, uint8_t* out,
                    const toml::node& owner, const std::vector<std::string>& extraKeys = {}) {
        // `out` needs room for params.size() bytes, since each value is stored at its parameter's
        // index, whatever the order in the text. The flags find the parameters that were left out.
        std::vector<bool> seen(params.size(), false);
        for (const auto& [key, node] : table) {
            const std::string k(key.str());
            // Extra keys belong to the caller, which reads them itself; here they are only kept
            // from being reported as unknown.
            if (std::find(extraKeys.begin(), extraKeys.end(), k) != extraKeys.end()) continue;
            const auto it = std::find_if(params.begin(), params.end(), [&](const Param& p) { return p.name == k; });
            if (it == params.end()) {
                error(node, what + ": unknown parameter '" + k + "'");
                continue;
            }
            const size_t index = static_cast<size_t>(it - params.begin());
            // Marked before the value is checked, so a parameter with a bad value gives one error
            // and is not also listed as missing.
            seen[index] = true;
            byteValue(node, what + " '" + k + "'", it->values, 127, out[index]);
        }
        // All missing names go into one message, placed at the owning table because an absent key
        // has no line of its own.
        std::string missing;
        for (size_t i = 0; i < params.size(); ++i)
            if (!seen[i]) missing += (missing.empty() ? "" : ", ") + params[i].name;
        if (!missing.empty()) error(owner, what + ": missing " + missing);
    }

    void song(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[song] must be a table");
        for (const auto& [key, value] : *t) {
            if (key.str() != "length") {
                error(value, "[song]: unknown key '" + std::string(key.str()) + "'");
                continue;
            }
            auto i = value.as_integer();
            // The null test comes first, as the other two read through `i`. The upper bound is the
            // largest value that fits the 32-bit songLength.
            if (!i || i->get() < 0 || i->get() > 0xFFFFFFFFll) {
                error(value, "[song] length: a tick count from 0 to 4294967295 is needed");
                continue;
            }
            bank.songLength = static_cast<uint32_t>(i->get());
        }
    }

    void globals(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[globals] must be a table");
        // Sized before reading, because paramTable writes through a raw pointer. The unused bytes
        // are appended only after that pointer is done with, as push_back may move the buffer.
        bank.globalParams.assign(kGlobalParamsRead, 0);
        paramTable(*t, globalParams(), "[globals]", bank.globalParams.data(), node, {"unused"});
        if (const toml::node* unused = t->get("unused")) {
            const toml::array* a = unused->as_array();
            if (!a) return error(*unused, "[globals] unused: an array of bytes is needed");
            for (const toml::node& b : *a) {
                uint8_t v = 0;
                // These bytes have no parameter meaning to limit them, so the whole range up to
                // 255 is allowed. A bad element reports an error and still adds a 0, which keeps
                // the later bytes in their places.
                byteValue(b, "[globals] unused", nullptr, 255, v);
                bank.globalParams.push_back(v);
            }
        }
    }

    void speech(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[speech] must be a table");
        for (const auto& [key, value] : *t) {
            if (key.str() != "texts") {
                error(value, "[speech]: unknown key '" + std::string(key.str()) + "'");
                continue;
            }
            bank.textsLine = static_cast<int>(value.source().begin.line);
            const toml::array* a = value.as_array();
            if (!a) {
                error(value, "[speech] texts: an array of strings is needed");
                continue;
            }
            for (const toml::node& s : *a) {
                auto str = s.as_string();
                if (!str) {
                    error(s, "[speech] texts: every text must be a string");
                    continue;
                }
                if (str->get().find('\0') != std::string::npos) {
                    error(s, "[speech] texts: a text cannot hold a zero character (it ends the text)");
                    continue;
                }
                bank.texts.push_back(str->get());
            }
        }
    }

    // Appends one three-byte entry in the order source, amount, destination. For "velocity", 96
    // and "voice.env1-amplify" the bytes are 0, 96 and 37.
    void modEntry(const toml::node& node, const std::string& what, std::vector<uint8_t>& record) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, what + ": each entry must be a table");
        uint8_t bytes[3] = {0, 0, 0};
        const char* keys[3] = {"source", "amount", "destination"};
        // The amount has no list and must be a number. Source and destination take a name or a
        // number, and numbers past their lists, up to 127, are kept.
        const Names* names[3] = {&kSources, nullptr, &destinationNames()};
        for (const auto& [key, value] : *t) {
            const std::string k(key.str());
            if (k != keys[0] && k != keys[1] && k != keys[2]) error(value, what + ": unknown key '" + k + "'");
        }
        for (int i = 0; i < 3; ++i) {
            const toml::node* v = t->get(keys[i]);
            if (!v) {
                error(node, what + ": missing " + keys[i]);
                continue;
            }
            byteValue(*v, what + " " + keys[i], names[i], 127, bytes[i]);
        }
        // Added even when a key was missing or bad, so the record's length stays in step with the
        // count that patch() has already put in byte 89.
        record.insert(record.end(), bytes, bytes + 3);
    }

    // Builds one record in place: the fixed 90 bytes first, then the modulation entries behind
    // them. Most errors do not stop it, so one pass reports as many problems of a patch as it can.
    void patch(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[[patch]]: each patch must be a table");
        BankPatch p;
        p.line = static_cast<int>(node.source().begin.line);
        p.record.assign(kPatchRecordHeader, 0);
        // The label grows as more is known, from "patch" to the program number and then the name,
        // so later messages say which patch they mean. The program is therefore read before the
        // name, and both before the rest.
        std::string what = "patch";
        if (const toml::node* prog = t->get("program")) {
            uint8_t v = 0;
            if (byteValue(*prog, "patch program", nullptr, 127, v)) p.program = v;
            what = "patch (program " + std::to_string(p.program) + ")";
        } else {
            error(node, "patch: missing program");
        }
        if (const toml::node* name = t->get("name")) {
            if (auto s = name->as_string()) {
                p.name = s->get();
                what = "patch '" + p.name + "' (program " + std::to_string(p.program) + ")";
            } else {
                error(*name, what + " name: a string is needed");
            }
        }
        if (const toml::node* poly = t->get("polyphony")) {
            byteValue(*poly, what + " polyphony", nullptr, 127, p.record[88]);
        } else {
            error(node, what + ": missing polyphony");
        }
        const toml::node* voice = t->get("voice");
        const toml::node* channel = t->get("channel");
        if (voice && voice->as_table()) {
            paramTable(*voice->as_table(), voiceParams(), what + " voice", p.record.data(), *voice);
        } else {
            error(voice ? *voice : node, what + ": a [patch.voice] table is needed");
        }
        if (channel && channel->as_table()) {
            // The channel table shares the record with the voice table and starts at offset 59, so
            // channel parameter 0, the volume, lands in byte 59.
            paramTable(*channel->as_table(), channelParams(), what + " channel", p.record.data() + kPatchVoiceParams,
                       *channel);
        } else {
            error(channel ? *channel : node, what + ": a [patch.channel] table is needed");
        }
        if (const toml::node* mod = t->get("mod")) {
            const toml::array* a = mod->as_array();
            if (!a) {
                error(*mod, what + " mod: an array of tables ([[patch.mod]]) is needed");
            } else if (a->size() > 255) {
                error(*mod, what + ": " + std::to_string(a->size()) + " modulation entries (at most 255)");
            } else {
                // Two entries give a count of 2 and a record of 90 + 3 * 2 = 96 bytes. Without a
                // mod key the count stays 0 and the record ends after the header.
                p.record[89] = static_cast<uint8_t>(a->size());
                for (const toml::node& e : *a) modEntry(e, what + " mod", p.record);
            }
        }
        for (const auto& [key, value] : *t) {
            const std::string k(key.str());
            if (k != "program" && k != "name" && k != "polyphony" && k != "voice" && k != "channel" && k != "mod")
                error(value, what + ": unknown key '" + k + "'");
        }
        // The patches are still in file order here, so the line in the message is that of the
        // earlier patch. The later one is not stored, which keeps each program in the bank once.
        for (const BankPatch& q : bank.patches) {
            if (q.program == p.program) {
                error(t->get("program") ? *t->get("program") : node, what + ": program " + std::to_string(p.program) + " already has a patch (line " +
                                std::to_string(q.line) + ")");
                return;
            }
        }
        bank.patches.push_back(std::move(p));
    }
};

// ---------------------------------------------------------------------------
// Writing.

// A TOML basic string: quotes, backslashes and control characters escaped,
// other bytes (valid UTF-8 text) as they are.
std::string quoted(const std::string& s) {
    std::string out = "\"";
    // The bytes are taken as unsigned so that UTF-8 bytes from 0x80 up do not compare as negative,
    // fall below 0x20 and get escaped.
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

std::string valueText(uint8_t v, const Names* names) {
    // A value past the end of the list has no name and is written as a number, which byteValue
    // reads back to the same byte: oscillator mode 3 becomes "sine", mode 9 stays 9.
    if (names && v < names->size()) return quoted((*names)[v]);
    return std::to_string(v);
}

// `bytes` must hold one byte for each parameter. Zeros are written too, since paramTable demands
// every name.
void writeParams(std::ostringstream& out, const Params& params, const uint8_t* bytes) {
    for (size_t i = 0; i < params.size(); ++i)
        out << params[i].name << " = " << valueText(bytes[i], params[i].values) << "\n";
}


}  // namespace

// The returned reference points into a list that lives until the program ends. An index out of
// range makes at() throw, and so does a negative one, which becomes a huge number in the cast.
const std::string& patchVoiceParamName(int index) { return voiceParams().at(static_cast<size_t>(index)).name; }
const std::string& patchChannelParamName(int index) { return channelParams().at(static_cast<size_t>(index)).name; }
const std::string& globalParamName(int index) { return globalParams().at(static_cast<size_t>(index)).name; }

bool patchBankParse(const std::string& text, const std::string& name, PatchBank& bank,
                    std::vector<std::string>& errors) {
    bank = PatchBank{};
    // The caller's list may already hold messages, so success is judged by whether this call added
    // any, not by whether the list is empty.
    const size_t before = errors.size();
    std::string bounded;
    if (!tomlCheckBounds(text, name, bounded)) {
        errors.push_back(bounded);
        return false;
    }
    toml::table root;
    // A syntax error leaves no tree to examine, so it ends the read with one message. The checks
    // after it work on a whole tree and can report many.
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        errors.push_back(name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
        return false;
    }
    BankReader reader{name, errors};
    // A toml++ table is walked in key order, not file order, so messages may not follow the line
    // numbers. No section's reader relies on another section having been read.
    for (const auto& [key, node] : root) {
        const std::string k(key.str());
        if (k == "song") {
            reader.song(node, bank);
        } else if (k == "globals") {
            reader.globals(node, bank);
        } else if (k == "speech") {
            reader.speech(node, bank);
        } else if (k == "patch") {
            const toml::array* a = node.as_array();
            if (!a) {
                reader.error(node, "patches are written as [[patch]] tables");
                continue;
            }
            for (const toml::node& p : *a) reader.patch(p, bank);
        } else {
            reader.error(node, "unknown section '" + k + "'");
        }
    }
    // This is the only required section; a bank without song, speech or patches is accepted.
    if (!root.get("globals")) errors.push_back(name + ":1: a [globals] table is needed");
    // Programs are unique by now, so the sort has no ties and its result is fully determined.
    // patchBankMap depends on the rising order.
    std::sort(bank.patches.begin(), bank.patches.end(),
              [](const BankPatch& a, const BankPatch& b) { return a.program < b.program; });
    return errors.size() == before;
}

std::string patchBankWrite(const PatchBank& bank) {
    std::ostringstream out;
    out << "# Patch bank: the song's global settings, speech texts and one patch per program.\n"
           "# Every value is a byte from 0 to 127; modes are written by name or by number.\n";
    // Tests whether a length is present, not whether it is nonzero, so a length of 0 is written as
    // well.
    if (bank.songLength) out << "\n[song]\nlength = " << *bank.songLength << "\n";
    out << "\n[globals]\n";
    // Works on a copy padded with zeros to at least 22 bytes, because writeParams reads all the
    // named parameters even when the bank holds fewer.
    std::vector<uint8_t> g = bank.globalParams;
    g.resize(std::max<size_t>(g.size(), kGlobalParamsRead), 0);
    writeParams(out, globalParams(), g.data());
    if (g.size() > kGlobalParamsRead) {
        out << "unused = [";
        // The cast makes the stream print a number; a uint8_t would come out as a character.
        for (size_t i = kGlobalParamsRead; i < g.size(); ++i) out << (i > kGlobalParamsRead ? ", " : "") << int(g[i]);
        out << "]\n";
    }
    if (!bank.texts.empty()) {
        out << "\n[speech]\ntexts = [\n";
        for (const std::string& t : bank.texts) out << "  " << quoted(t) << ",\n";
        out << "]\n";
    }
    for (const BankPatch& p : bank.patches) {
        // The record must hold 90 bytes plus three for each entry counted in byte 89, as nothing
        // is checked here. Records from patch() and patchMapSplit have that form.
        const std::vector<uint8_t>& r = p.record;
        out << "\n[[patch]]\nprogram = " << p.program << "\nname = " << quoted(p.name) << "\npolyphony = " << int(r[88])
            << "\n\n[patch.voice]\n";
        writeParams(out, voiceParams(), r.data());
        out << "\n[patch.channel]\n";
        writeParams(out, channelParams(), r.data() + kPatchVoiceParams);
        for (size_t e = 0; e < r[89]; ++e) {
            // Entry e starts at 90 + 3 * e, so the second one is at byte 93. In the text, TOML
            // attaches each [[patch.mod]] to the latest [[patch]], so the entries must be written
            // before the next patch starts.
            const uint8_t* m = r.data() + kPatchRecordHeader + 3 * e;
            out << "\n[[patch.mod]]\nsource = " << valueText(m[0], &kSources) << "\namount = " << int(m[1])
                << "\ndestination = " << valueText(m[2], &destinationNames()) << "\n";
        }
    }
    return out.str();
}

std::vector<uint8_t> patchBankMap(const PatchBank& bank, const std::string& name,
                                  std::vector<std::string>& warnings) {
    std::vector<std::vector<uint8_t>> records;
    for (const BankPatch& p : bank.patches) {
        // The size of `records` is the next program number to fill. With patches for programs 0
        // and 3, two empty records and two warnings come before the record of 3. In unsorted
        // patches a lower program after a higher one would land in the wrong place.
        while (static_cast<int>(records.size()) < p.program) {
            warnings.push_back(name + ": program " + std::to_string(records.size()) +
                               " has no patch; an empty patch fills its place");
            records.emplace_back(kPatchRecordHeader, 0);
        }
        records.push_back(p.record);
    }
    return patchMapBuild(records);
}

bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records, std::string& error) {
    records.clear();
    // An empty block is valid and means no patches; one to three bytes cannot hold even the first
    // offset.
    if (map.empty()) return true;
    if (map.size() < 4) {
        error = "PatchMap of " + std::to_string(map.size()) + " bytes has no offset table";
        return false;
    }
    // The first record directly follows the offset table, so its offset is also the table's size:
    // 8 means two patches. Requiring it to lie within the block also keeps the offset reads in the
    // loop inside.
    const uint32_t first = readLe32(map.data());
    if (first % 4 != 0 || first == 0 || first > map.size()) {
        error = "PatchMap offset table: first offset " + std::to_string(first) + " is not 4 times a patch count";
        return false;
    }
    const size_t count = first / 4;
    for (size_t p = 0; p < count; ++p) {
        const uint32_t offset = readLe32(map.data() + 4 * p);
        // The offset is compared with the size first, since the unsigned subtraction would wrap to
        // a huge number for an offset past the end.
        if (offset > map.size() || map.size() - offset < kPatchRecordHeader) {
            error = "PatchMap: the record of program " + std::to_string(p) + " at offset " + std::to_string(offset) +
                    " runs past the end of the block";
            return false;
        }
        // Byte 89 may be read only because the check above has shown that 90 bytes are there. A
        // count of 2 gives a length of 96, which is then checked again.
        const size_t length = kPatchRecordHeader + 3u * map[offset + 89];
        if (map.size() - offset < length) {
            error = "PatchMap: the modulation entries of program " + std::to_string(p) + " run past the end of the block";
            return false;
        }
        // Each record is copied out. If a later one fails, those already split stay in `records`,
        // so the result counts only when true is returned.
        records.emplace_back(map.begin() + offset, map.begin() + offset + length);
    }
    return true;
}
