#include "songs/patch_bank.h"

#include <algorithm>
#include <iterator>
#include <array>
#include <cstdio>
#include <map>
#include <sstream>
#include <toml++/toml.h>

#include "engine/bytes.h"
#include "engine/params.h"
#include "files/toml_bounds.h"
#include "player/song_image.h"
#include "songs/gm_bank.h"
#include "songs/song_builder.h"
#include "songs/song_parse.h"

namespace {

// ---------------------------------------------------------------------------
// Names. A parameter either is a plain number or has a list of value names,
// entry i naming the value i (values past the list stay numbers). Each list
// is built on first use, so that banks read or written by other units'
// static initialisers see it whole.

using Names = std::vector<std::string>;

const Names& oscModes() {
    static const Names names = {"off", "tri-saw", "pulse", "sine", "noise", "fm", "aux-a", "aux-b"};
    return names;
}
const Names& filterModes() {
    static const Names names = {"bypass", "low", "band", "high", "notch", "all", "ladder-low", "ladder-high"};
    return names;
}
const Names& routings() {
    static const Names names = {"single", "serial", "parallel"};
    return names;
}
const Names& distModes() {
    static const Names names = {"off",  "overdrive", "clip",  "crush", "decimate",   "low",
                                "band", "high",      "notch", "all",   "ladder-low", "ladder-high"};
    return names;
}
const Names& lfoModes() {
    static const Names names = {"saw", "triangle", "square", "sine", "random"};
    return names;
}
const Names& polarities() {
    static const Names names = {"positive", "negative", "bipolar"};
    return names;
}
const Names& keySyncModes() {
    static const Names names = {"none", "phase", "restart"};
    return names;
}
const Names& compModes() {
    static const Names names = {"off", "peak", "rms"};
    return names;
}
const Names& compStereoModes() {
    static const Names names = {"linked", "separate"};
    return names;
}
const Names& sourceNames() {
    static const Names names = {"velocity",     "controller-1", "controller-2", "controller-3", "controller-4",
                                "controller-5", "controller-6", "controller-7", "env1",         "env2",
                                "lfo1",         "lfo2",         "key"};
    return names;
}

struct Param {
    std::string name;
    const Names* values = nullptr;
};

using Params = std::vector<Param>;

// The parameters whose values have names, by slot.
const Names* voiceValueNames(int slot) {
    switch (slot) {
    case VoiceOsc1Mode:
    case VoiceOsc2Mode:
    case VoiceOsc3Mode: return &oscModes();
    case VoiceFilter1Mode:
    case VoiceFilter2Mode: return &filterModes();
    case VoiceFilterRouting: return &routings();
    case VoiceDistMode: return &distModes();
    case VoiceLfo1Mode:
    case VoiceLfo2Mode: return &lfoModes();
    case VoiceLfo1Polarity:
    case VoiceLfo2Polarity: return &polarities();
    case VoiceKeySyncMode: return &keySyncModes();
    default: return nullptr;
    }
}

const Names* channelValueNames(int slot) {
    switch (slot) {
    case ChannelDistMode: return &distModes();
    case ChannelCompMode: return &compModes();
    case ChannelCompStereoMode: return &compStereoModes();
    default: return nullptr;
    }
}

const Names* globalValueNames(int slot) {
    switch (slot) {
    case GlobalCompMode: return &compModes();
    case GlobalCompStereoMode: return &compStereoModes();
    default: return nullptr;
    }
}

// A block's parameters in byte order, named by the engine's parameter list.
template <size_t N>
Params blockParams(const char* const (&names)[N], const Names* (*valueNames)(int)) {
    Params p;
    for (size_t i = 0; i < N; ++i) p.push_back({names[i], valueNames(static_cast<int>(i))});
    return p;
}

// Voice parameters 0 to 58, in record order.
const Params& voiceParams() {
    static const Params params = blockParams(kVoiceParamNames, voiceValueNames);
    return params;
}

// Channel parameters 0 to 28 (modulation destinations 59 to 87).
const Params& channelParams() {
    static const Params params = blockParams(kChannelParamNames, channelValueNames);
    return params;
}

// GlobalParams bytes 0 to 21.
const Params& globalParams() {
    static const Params params = blockParams(kGlobalParamNames, globalValueNames);
    return params;
}

// Destination names: "voice.NAME" for 0 to 58, "channel.NAME" for 59 to 87.
const Names& destinationNames() {
    static const Names names = [] {
        Names n;
        for (const Param& p : voiceParams()) n.push_back("voice." + p.name);
        for (const Param& p : channelParams()) n.push_back("channel." + p.name);
        return n;
    }();
    return names;
}

// ---------------------------------------------------------------------------
// Defaults: each parameter's is the last column of the engine's parameter
// list (patch_bank.h explains them); a plain patch's polyphony is here.

constexpr uint8_t kDefaultPolyphony = 8;

// ---------------------------------------------------------------------------
// Bytes as hex digit pairs.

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
        out.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    return true;
}

// ---------------------------------------------------------------------------
// Reading.

std::string joined(const Names& names) {
    std::string s;
    for (const std::string& n : names) s += (s.empty() ? "" : ", ") + n;
    return s;
}

struct BankReader {
    const std::string& file;
    std::vector<std::string>& errors;

    void error(const toml::node& node, const std::string& what) {
        errors.push_back(file + ":" + std::to_string(node.source().begin.line) + ": " + what);
    }

    // A byte value: an integer from `low` to `high`, or a value name.
    bool byteValue(const toml::node& node, const std::string& what, const Names* names, int high, uint8_t& out) {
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
        if (!i) {
            error(node, what + ": a number" + std::string(names ? " or a name" : "") + " is needed");
            return false;
        }
        if (i->get() < 0 || i->get() > high) {
            error(node, what + ": value " + std::to_string(i->get()) + " is outside 0 to " + std::to_string(high));
            return false;
        }
        out = static_cast<uint8_t>(i->get());
        return true;
    }

    // Reads a table of named parameters into `out`; `given`, when there is
    // one, marks the parameters the table names.
    void paramTable(const toml::table& table, const Params& params, const std::string& what, uint8_t* out,
                    const std::vector<std::string>& extraKeys = {}, bool* given = nullptr) {
        for (const auto& [key, node] : table) {
            const std::string k(key.str());
            if (std::find(extraKeys.begin(), extraKeys.end(), k) != extraKeys.end()) continue;
            const auto it = std::find_if(params.begin(), params.end(), [&](const Param& p) { return p.name == k; });
            if (it == params.end()) {
                error(node, what + ": unknown parameter '" + k + "'");
                continue;
            }
            const size_t index = static_cast<size_t>(it - params.begin());
            if (byteValue(node, what + " '" + k + "'", it->values, 127, out[index]) && given) given[index] = true;
        }
    }

    // An integer from 0 to 2^32 - 1.
    bool word(const toml::node& node, const std::string& what, uint32_t& out) {
        auto i = node.as_integer();
        if (!i || i->get() < 0 || i->get() > 0xFFFFFFFFll) {
            error(node, what + ": a whole number from 0 to 4294967295 is needed");
            return false;
        }
        out = static_cast<uint32_t>(i->get());
        return true;
    }

    bool words(const toml::node& node, const std::string& what, std::vector<uint32_t>& out) {
        const toml::array* a = node.as_array();
        if (!a) {
            error(node, what + ": an array of whole numbers is needed");
            return false;
        }
        out.clear();
        bool ok = true;
        for (const toml::node& n : *a) {
            uint32_t v = 0;
            ok = word(n, what, v) && ok;
            out.push_back(v);
        }
        return ok;
    }

    // Bytes kept in a file beside the bank: { file = "NAME" }, a plain file
    // name. False when the value is no table (it holds the bytes itself).
    bool fileRef(const toml::node& node, const std::string& what, std::optional<BankFile>& out) {
        const toml::table* t = node.as_table();
        if (!t) return false;
        const toml::node* f = t->get("file");
        const auto name = f ? f->value<std::string>() : std::nullopt;
        if (!name || t->size() != 1) {
            error(node, what + ": a file of bytes is written as { file = \"NAME\" }");
            return true;
        }
        if (name->empty() || *name == "." || *name == ".." || name->find_first_of("/\\") != std::string::npos) {
            error(node, what + ": \"" + *name + "\" is no plain file name (the file lies beside the bank)");
            return true;
        }
        out = BankFile{*name, static_cast<int>(node.source().begin.line)};
        return true;
    }

    // Bytes in hex: one string, or an array of strings read one after the other.
    bool bytes(const toml::node& node, const std::string& what, std::vector<uint8_t>& out) {
        out.clear();
        auto piece = [&](const toml::node& n) {
            auto str = n.as_string();
            if (!str || !hexDecode(str->get(), out)) {
                error(n, what + ": bytes are written as a string of hex digit pairs, or an array of such strings");
                return false;
            }
            return true;
        };
        if (const toml::array* a = node.as_array()) {
            for (const toml::node& n : *a)
                if (!piece(n)) return false;
            return true;
        }
        return piece(node);
    }

    // Only the listed keys; the others are reported.
    void onlyKeys(const toml::table& t, const std::string& what, std::initializer_list<const char*> keys) {
        for (const auto& [key, value] : t) {
            const std::string_view name = key.str();
            if (std::none_of(keys.begin(), keys.end(), [&](const char* k) { return name == k; }))
                error(value, what + ": unknown key '" + std::string(name) + "'");
        }
    }

    void change(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[[song.change]]: each change must be a table");
        BankChange c;
        c.line = static_cast<int>(node.source().begin.line);
        onlyKeys(*t, "[[song.change]]", {"event", "tick", "tempo", "denominator"});
        for (const char* key : {"event", "tick"}) {
            const toml::node* v = t->get(key);
            if (!v) {
                error(node, std::string("[[song.change]]: missing ") + key);
                continue;
            }
            if (key[0] == 'e') {
                word(*v, "[[song.change]] event", c.event);
            } else if (auto i = v->as_integer(); i && i->get() >= 0) {
                c.tick = static_cast<uint64_t>(i->get());
            } else {
                error(*v, "[[song.change]] tick: a whole number from 0 is needed");
            }
        }
        if (const toml::node* v = t->get("tempo")) {
            uint32_t tempo = 0;
            if (word(*v, "[[song.change]] tempo", tempo)) c.tempo = tempo;
        }
        if (const toml::node* v = t->get("denominator")) {
            uint8_t d = 0;
            if (byteValue(*v, "[[song.change]] denominator", nullptr, 255, d)) c.denominator = d;
        }
        bank.changes.push_back(c);
    }

    void song(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[song] must be a table");
        bank.songLine = static_cast<int>(node.source().begin.line);
        onlyKeys(*t, "[song]",
                 {"programs", "length", "division", "long-spans", "split-blocks", "tick-wrap", "change", "clock"});
        if (const toml::node* n = t->get("clock")) {
            const auto str = n->as_string();
            if (str && (str->get() == "midi" || str->get() == "ticks")) {
                bank.scoreMap.midiClock = str->get() == "midi";
            } else {
                error(*n,
                      "[song] clock: \"midi\" (events within 1 ms of the score's clock) or \"ticks\" (the "
                      "player's own rounding) is needed");
            }
        }
        if (const toml::node* n = t->get("programs")) {
            const auto str = n->as_string();
            if (str && (str->get() == "played" || str->get() == "all")) {
                bank.scoreMap.playedPrograms = str->get() == "played";
            } else {
                error(*n, "[song] programs: \"played\" (only the programs the score plays) or \"all\" is needed");
            }
        }
        uint32_t v = 0;
        if (const toml::node* n = t->get("length"); n && word(*n, "[song] length", v)) bank.songLength = v;
        if (const toml::node* n = t->get("division"); n && word(*n, "[song] division", v)) bank.timeDivision = v;
        if (const toml::node* n = t->get("long-spans")) {
            if (words(*n, "[song] long-spans", bank.longSpans)) std::sort(bank.longSpans.begin(), bank.longSpans.end());
        }
        if (const toml::node* n = t->get("split-blocks")) {
            if (words(*n, "[song] split-blocks", bank.splitBlocks))
                std::sort(bank.splitBlocks.begin(), bank.splitBlocks.end());
        }
        if (const toml::node* n = t->get("tick-wrap")) {
            if (auto b = n->as_boolean()) {
                bank.tickWrap = b->get();
            } else {
                error(*n, "[song] tick-wrap: true or false is needed");
            }
        }
        if (const toml::node* n = t->get("change")) {
            const toml::array* a = n->as_array();
            if (!a) return error(*n, "[song] change: changes are written as [[song.change]] tables");
            for (const toml::node& c : *a) change(c, bank);
        }
    }

    void blockLayout(const toml::node& node, const std::string& what, BlockLayout& layout,
                     std::initializer_list<const char*> keys = {"size", "offsets", "fill"}) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, what + " must be a table");
        layout.line = static_cast<int>(node.source().begin.line);
        onlyKeys(*t, what, keys);
        uint32_t v = 0;
        if (const toml::node* n = t->get("size"); n && word(*n, what + " size", v)) layout.size = v;
        if (const toml::node* n = t->get("offsets")) {
            std::vector<uint32_t> offsets;
            if (words(*n, what + " offsets", offsets)) layout.offsets = offsets;
        }
        if (const toml::node* n = t->get("fill")) {
            const toml::array* a = n->as_array();
            if (!a)
                return error(
                    *n, what + " fill: runs are written as [[" + what.substr(1, what.size() - 2) + ".fill]] tables");
            for (const toml::node& r : *a) {
                const toml::table* run = r.as_table();
                if (!run || !run->get("at") || !run->get("bytes")) {
                    error(r, what + " fill: each run needs 'at' and 'bytes'");
                    continue;
                }
                onlyKeys(*run, what + " fill", {"at", "bytes"});
                ByteRun b;
                if (word(*run->get("at"), what + " fill at", b.at) &&
                    bytes(*run->get("bytes"), what + " fill bytes", b.bytes))
                    layout.fill.push_back(std::move(b));
            }
        }
    }

    void layout(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[layout] must be a table");
        bank.layoutLine = static_cast<int>(node.source().begin.line);
        onlyKeys(*t, "[layout]", {"trailing", "speech-block", "patch-map", "speech"});
        if (const toml::node* n = t->get("trailing")) {
            if (!fileRef(*n, "[layout] trailing", bank.trailingFile)) bytes(*n, "[layout] trailing", bank.trailing);
        }
        if (const toml::node* n = t->get("speech-block")) {
            std::vector<uint8_t> block;
            std::string why;
            if (fileRef(*n, "[layout] speech-block", bank.speechBlockFile)) {
                bank.speechBlock.emplace();  // read by the compiler
            } else if (bytes(*n, "[layout] speech-block", block)) {
                if (!bankSpeechBlockFits(block, why)) {
                    error(*n, "[layout] speech-block: " + why);
                } else {
                    bank.speechBlock = std::move(block);
                }
            }
        }
        if (const toml::node* n = t->get("patch-map")) {
            blockLayout(*n, "[layout.patch-map]", bank.patchMapLayout);
        }
        if (const toml::node* n = t->get("speech")) blockLayout(*n, "[layout.speech]", bank.speechLayout);
    }

    void globals(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[globals] must be a table");
        bank.globalParams = globalDefaultParams();
        paramTable(*t, globalParams(), "[globals]", bank.globalParams.data(), {"unused"});
        if (const toml::node* unused = t->get("unused")) {
            const toml::array* a = unused->as_array();
            if (!a) return error(*unused, "[globals] unused: an array of bytes is needed");
            for (const toml::node& b : *a) {
                uint8_t v = 0;
                byteValue(b, "[globals] unused", nullptr, 255, v);
                bank.globalParams.push_back(v);
            }
        }
    }

    // A text: a string, or { bytes = "hex" } for one that is not UTF-8.
    bool text(const toml::node& node, const std::string& what, std::string& out) {
        if (auto str = node.as_string()) {
            out = str->get();
        } else if (const toml::table* t = node.as_table(); t && t->size() == 1 && t->get("bytes")) {
            std::vector<uint8_t> b;
            if (!bytes(*t->get("bytes"), what, b)) return false;
            out.assign(b.begin(), b.end());
        } else {
            error(node, what + ": every text must be a string or { bytes = \"hex\" }");
            return false;
        }
        if (out.find('\0') != std::string::npos) {
            error(node, what + ": a text cannot hold a zero character (it ends the text)");
            return false;
        }
        return true;
    }

    void speech(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[speech] must be a table");
        onlyKeys(*t, "[speech]", {"texts", "unused-texts"});
        for (const char* key : {"texts", "unused-texts"}) {
            const toml::node* value = t->get(key);
            if (!value) continue;
            const std::string what = std::string("[speech] ") + key;
            if (key[0] == 't') bank.textsLine = static_cast<int>(value->source().begin.line);
            const toml::array* a = value->as_array();
            if (!a) {
                error(*value, what + ": an array of texts is needed");
                continue;
            }
            std::vector<std::string>& out = key[0] == 't' ? bank.texts : bank.unusedTexts;
            for (const toml::node& s : *a) {
                std::string one;
                if (text(s, what, one)) out.push_back(std::move(one));
            }
        }
    }

    void modEntry(const toml::node& node, const std::string& what, std::vector<uint8_t>& record) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, what + ": each entry must be a table");
        uint8_t bytes[3] = {0, 0, 0};
        const char* keys[3] = {"source", "amount", "destination"};
        const Names* names[3] = {&sourceNames(), nullptr, &destinationNames()};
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
            // Entry bytes are not parameters: an image may hold any byte.
            byteValue(*v, what + " " + keys[i], names[i], 255, bytes[i]);
        }
        record.insert(record.end(), bytes, bytes + 3);
    }

    // A number from `low` to `high` written as a key ("7" in [controllers]).
    bool keyNumber(const std::string& key, const toml::node& node, const std::string& what, int low, int high,
                   int& out) {
        if (key.empty() || key.size() > 3 || key.find_first_not_of("0123456789") != std::string::npos ||
            std::stoi(key) < low || std::stoi(key) > high) {
            error(node,
                  what + ": '" + key + "' is no number from " + std::to_string(low) + " to " + std::to_string(high));
            return false;
        }
        out = std::stoi(key);
        return true;
    }

    void controllers(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[controllers] must be a table");
        bank.scoreMap.controllersLine = static_cast<int>(node.source().begin.line);
        std::array<ScoreController, 128> map{};
        // `at` locates a missing one.
        auto engineController = [&](const toml::node* n, const toml::node& at, const std::string& what, uint8_t& out) {
            const auto i = n ? n->as_integer() : nullptr;
            if (i && i->get() >= 1 && i->get() <= 7) {
                out = static_cast<uint8_t>(i->get());
                return true;
            }
            error(n ? *n : at, what + ": an engine controller from 1 to 7 is needed");
            return false;
        };
        bool numbered = false;
        for (const auto& [key, value] : *t) {
            int c = 0;
            if (key.str() == "levels") {
                uint8_t to = 0;
                if (engineController(&value, value, "[controllers] levels", to)) bank.scoreMap.levels = to;
                continue;
            }
            if (key.str() == "pitch-bend") {
                const toml::table* entry = value.as_table();
                if (!entry) {
                    error(value, "[controllers] pitch-bend: { up = N, down = N, steps = S } is needed");
                    continue;
                }
                onlyKeys(*entry, "[controllers] pitch-bend", {"up", "down", "steps"});
                ScoreBend b;
                b.line = static_cast<int>(value.source().begin.line);
                // Both are checked, so that both problems are said at once.
                const bool up = engineController(entry->get("up"), value, "[controllers] pitch-bend up", b.up);
                const bool ok =
                    engineController(entry->get("down"), value, "[controllers] pitch-bend down", b.down) && up;
                if (const toml::node* n = entry->get("steps")) {
                    const auto i = n->as_integer();
                    if (!i || i->get() < 1 || i->get() > 127) {
                        error(*n, "[controllers] pitch-bend steps: the steps a semitone, 1 to 127, are needed");
                        continue;
                    }
                    b.stepsPerSemitone = static_cast<int>(i->get());
                }
                if (ok && b.up == b.down) {
                    error(value, "[controllers] pitch-bend: up and down need controllers of their own");
                    continue;
                }
                if (ok) bank.scoreMap.bend = b;
                continue;
            }
            numbered = true;
            if (!keyNumber(std::string(key.str()), value, "[controllers]", 0, 127, c)) continue;
            const std::string what = "[controllers] " + std::to_string(c);
            if (c == 64) {
                error(value, what + ": the sustain pedal is played by the compiler and cannot be mapped");
                continue;
            }
            const toml::node* to = &value;
            if (const toml::table* entry = value.as_table()) {
                onlyKeys(*entry, what, {"to", "start"});
                to = entry->get("to");
                if (!to) {
                    error(value, what + ": missing to (the engine controller, 1 to 7)");
                    continue;
                }
                uint8_t start = 0;
                if (const toml::node* v = entry->get("start"); v && byteValue(*v, what + " start", nullptr, 127, start))
                    map[static_cast<size_t>(c)].start = start;
            }
            const auto i = to->as_integer();
            if (!i || i->get() < 1 || i->get() > 7) {
                error(*to, what + ": an engine controller from 1 to 7 is needed, or { to = N, start = V }");
                continue;
            }
            map[static_cast<size_t>(c)].to = static_cast<uint8_t>(i->get());
        }
        if (numbered) bank.scoreMap.controllers = map;
    }

    void drums(const toml::node& node, PatchBank& bank) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[drums] must be a table");
        ScoreMap& m = bank.scoreMap;
        m.drumsLine = static_cast<int>(node.source().begin.line);
        m.drumChannel = kScoreDrumChannel;
        onlyKeys(*t, "[drums]", {"channel", "other", "group"});
        if (const toml::node* n = t->get("channel")) {
            const auto ch = n->as_integer();
            if (ch && ch->get() >= 1 && ch->get() <= 15) m.drumChannel = static_cast<uint8_t>(ch->get() - 1);
            else error(*n, "[drums] channel: a channel from 1 to 15 is needed (16 sings)");
        }
        if (const toml::node* n = t->get("other")) {
            if (auto str = n->as_string()) m.drumOther = str->get();
            else error(*n, "[drums] other: the name of a patch is needed");
        }
        std::array<int, 128> lineOf{};
        if (const toml::node* n = t->get("group")) {
            const toml::array* a = n->as_array();
            if (!a) return error(*n, "[drums] group: groups are written as [[drums.group]] tables");
            for (const toml::node& g : *a) {
                const toml::table* group = g.as_table();
                if (!group) {
                    error(g, "[[drums.group]]: each group must be a table");
                    continue;
                }
                onlyKeys(*group, "[[drums.group]]", {"patch", "notes"});
                ScoreDrumGroup d;
                d.line = static_cast<int>(g.source().begin.line);
                const toml::node* patch = group->get("patch");
                if (!patch || !patch->as_string()) {
                    error(g, "[[drums.group]]: patch, the name of a patch, is needed");
                    continue;
                }
                d.patch = patch->as_string()->get();
                const toml::node* notes = group->get("notes");
                const toml::array* list = notes ? notes->as_array() : nullptr;
                if (!list || list->empty()) {
                    error(notes ? *notes : g, "[[drums.group]]: notes, an array of note numbers, is needed");
                    continue;
                }
                for (const toml::node& v : *list) {
                    uint8_t note = 0;
                    if (!byteValue(v, "[[drums.group]] notes", nullptr, 127, note)) continue;
                    if (lineOf[note] != 0) {
                        error(v, "[[drums.group]]: note " + std::to_string(note) + " is already in the group of line " +
                                     std::to_string(lineOf[note]));
                        continue;
                    }
                    lineOf[note] = d.line;
                    d.notes.push_back(note);
                }
                m.drumGroups.push_back(std::move(d));
            }
        }
    }

    void patch(const toml::node& node) {
        const toml::table* t = node.as_table();
        if (!t) return error(node, "[[patch]]: each patch must be a table");
        ReadPatch r;
        BankPatch& p = r.patch;
        p.line = static_cast<int>(node.source().begin.line);
        p.record = patchDefaultRecord();
        std::string what = "patch";
        if (const toml::node* prog = t->get("program")) {
            uint8_t v = 0;
            if (byteValue(*prog, "patch program", nullptr, 127, v)) p.program = v;
            r.hasProgram = true;
            what = "patch (program " + std::to_string(p.program) + ")";
        }
        if (const toml::node* name = t->get("name")) {
            if (auto str = name->as_string()) {
                p.name = str->get();
                what = "patch '" + p.name + "'" + (r.hasProgram ? " (program " + std::to_string(p.program) + ")" : "");
            } else {
                error(*name, what + " name: a string is needed");
            }
        }
        if (!r.hasProgram && p.name.empty())
            error(node, "patch: a program, or a name for a patch without one, is needed");
        r.what = what;
        if (const toml::node* base = t->get("extends")) {
            r.extendsLine = static_cast<int>(base->source().begin.line);
            const auto str = base->as_string();
            if (str && !str->get().empty()) r.extends = str->get();
            else if (str) error(*base, what + " extends: \"\" names no patch; leave extends out for none");
            else error(*base, what + " extends: the name of a patch is needed");
        }
        if (const toml::node* poly = t->get("polyphony"))
            r.given[88] = byteValue(*poly, what + " polyphony", nullptr, 255, p.record[88]);
        for (const char* part : {"voice", "channel"}) {
            const toml::node* n = t->get(part);
            if (!n) continue;
            const bool voice = part[0] == 'v';
            if (!n->as_table()) {
                error(*n, what + ": [patch." + part + "] must be a table");
                continue;
            }
            const size_t at = voice ? 0 : kPatchVoiceParams;
            paramTable(*n->as_table(), voice ? voiceParams() : channelParams(), what + " " + part, p.record.data() + at,
                       {}, r.given.data() + at);
        }
        if (const toml::node* mod = t->get("mod")) {
            r.mods = true;
            const toml::array* a = mod->as_array();
            if (!a) {
                error(*mod, what + " mod: an array of tables ([[patch.mod]]) is needed");
            } else if (a->size() > 255) {
                error(*mod, what + ": " + std::to_string(a->size()) + " modulation entries (at most 255)");
            } else {
                p.record[89] = static_cast<uint8_t>(a->size());
                for (const toml::node& e : *a) modEntry(e, what + " mod", p.record);
            }
        }
        onlyKeys(*t, what, {"program", "name", "extends", "polyphony", "voice", "channel", "mod"});
        if (r.hasProgram) {
            int& line = programLine[static_cast<size_t>(p.program)];
            if (line != 0) {
                error(*t->get("program"), what + ": program " + std::to_string(p.program) +
                                              " already has a patch (line " + std::to_string(line) + ")");
                return;
            }
            line = p.line;
        }
        read.push_back(std::move(r));
    }

    // Derives every patch that extends another from its base, the base's own
    // base first. Names are looked up in the bank, then in the starter bank;
    // an unknown or shared name and a circle of patches are errors. Linear in
    // the number of patches, without recursion, whatever the chains.
    void extendPatches() {
        const size_t n = read.size();
        std::map<std::string, std::vector<size_t>> byName;
        for (size_t i = 0; i < n; ++i) byName[read[i].patch.name].push_back(i);
        std::vector<int> base(n, -1);
        std::vector<const BankPatch*> starter(n, nullptr);
        bool ok = true;
        for (size_t i = 0; i < n; ++i) {
            const ReadPatch& r = read[i];
            if (r.extends.empty()) continue;
            // A patch named as the starter patch it extends extends that one.
            const BankPatch* fromStarter = starterPatch(r.extends);
            std::vector<size_t> found;
            if (const auto it = byName.find(r.extends); it != byName.end())
                for (size_t j : it->second)
                    if (j != i || !fromStarter) found.push_back(j);
            if (found.empty() && fromStarter) {
                starter[i] = fromStarter;
            } else if (found.empty()) {
                lineError(r.extendsLine, r.what + ": extends \"" + r.extends +
                                             "\", which is no patch of this bank nor of the GM starter bank");
                ok = false;
            } else if (found.size() > 1) {
                lineError(r.extendsLine, r.what + ": extends \"" + r.extends + "\", the name of " +
                                             std::to_string(found.size()) + " patches of this bank");
                ok = false;
            } else {
                base[i] = static_cast<int>(found[0]);
            }
        }
        if (!ok) return;
        // Each chain is walked once: 0 not seen, 1 on the walk, 2 derived.
        std::vector<uint8_t> state(n, 0);
        std::vector<size_t> walk;
        for (size_t i = 0; i < n; ++i) {
            walk.clear();
            size_t j = i;
            while (state[j] == 0) {
                state[j] = 1;
                walk.push_back(j);
                if (base[j] < 0) break;
                j = static_cast<size_t>(base[j]);
            }
            if (state[j] == 1 && base[j] >= 0 && std::find(walk.begin(), walk.end(), j) != walk.end() &&
                static_cast<size_t>(base[walk.back()]) == j) {
                circle(std::vector<size_t>(std::find(walk.begin(), walk.end(), j), walk.end()));
                ok = false;
            }
            // Base first: from the end of the walk back to its start.
            for (auto it = walk.rbegin(); it != walk.rend(); ++it) {
                if (ok)
                    derive(*it, base[*it] >= 0 ? &read[static_cast<size_t>(base[*it])].patch.record
                                : starter[*it] ? &starter[*it]->record
                                               : nullptr);
                state[*it] = 2;
            }
        }
    }

    // Reports patches that extend each other in a circle, once, at the one
    // that comes first in the file.
    void circle(const std::vector<size_t>& members) {
        const size_t first = *std::min_element(members.begin(), members.end());
        const size_t at = static_cast<size_t>(std::find(members.begin(), members.end(), first) - members.begin());
        const ReadPatch& r = read[first];
        if (members.size() == 1) return lineError(r.extendsLine, r.what + ": extends itself");
        // A long circle is named by its first three links and its last.
        std::string chain;
        const size_t m = members.size();
        for (size_t k = 1; k < m; ++k) {
            if (m > 6 && k == 4) chain += "... ";
            if (m > 6 && k >= 4 && k < m - 1) continue;
            chain += "\"" + read[members[(at + k) % m]].patch.name + "\", which extends ";
        }
        lineError(r.extendsLine, r.what + ": extends " + chain + "\"" + r.patch.name + "\" again: the " +
                                     (m > 6 ? std::to_string(m) + " " : "") + "patches extend each other in a circle");
    }

    // The patch from its base's record (none: from the defaults, as read).
    void derive(size_t i, const std::vector<uint8_t>* from) {
        if (!from) return;
        ReadPatch& r = read[i];
        std::vector<uint8_t> out(from->begin(), from->begin() + kPatchRecordHeader);
        for (size_t k = 0; k + 1 < kPatchRecordHeader; ++k)
            if (r.given[k]) out[k] = r.patch.record[k];
        const std::vector<uint8_t>& entries = r.mods ? r.patch.record : *from;
        out[89] = entries[89];
        out.insert(out.end(), entries.begin() + kPatchRecordHeader, entries.end());
        r.patch.record = std::move(out);
    }

    static const BankPatch* starterPatch(const std::string& name) {
        for (const auto* list : {&gmStarterPatches(), &gmStarterDrumPatches()})
            for (const BankPatch& p : *list)
                if (p.name == name) return &p;
        return nullptr;
    }

    void lineError(int line, const std::string& what) {
        errors.push_back(file + ":" + std::to_string(line) + ": " + what);
    }

    // The patches as read, in file order, until they are derived.
    struct ReadPatch {
        BankPatch patch;
        bool hasProgram = false;
        std::string what;     // the patch, for messages
        std::string extends;  // the base's name, empty for none
        int extendsLine = 0;
        std::array<bool, kPatchRecordHeader - 1> given{};  // parameters and polyphony the patch names
        bool mods = false;                                 // lists its own modulation entries
    };
    std::vector<ReadPatch> read = {};
    std::array<int, kPrograms> programLine = {};  // the line of each program's patch, 0 for none
};

// ---------------------------------------------------------------------------
// Writing.

// A TOML basic string: quotes, backslashes and control characters escaped,
// other bytes (valid UTF-8 text) as they are.
std::string quoted(const std::string& s) {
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

std::string valueText(uint8_t v, const Names* names) {
    if (names && v < names->size()) return quoted((*names)[v]);
    return std::to_string(v);
}

// The parameters, or those that differ from `base` when there is one.
void writeParams(std::ostringstream& out, const Params& params, const uint8_t* bytes, const uint8_t* base = nullptr) {
    for (size_t i = 0; i < params.size(); ++i)
        if (!base || bytes[i] != base[i])
            out << params[i].name << " = " << valueText(bytes[i], params[i].values) << "\n";
}

// True for well-formed UTF-8 (no overlong forms, surrogates or values past
// U+10FFFF), which a TOML string can hold.
bool isUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        size_t n;
        uint32_t cp;
        if (c < 0x80) {
            n = 1;
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            n = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            n = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            n = 4;
            cp = c & 0x07;
        } else return false;
        if (i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            const unsigned char d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (d & 0x3F);
        }
        static const uint32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kLeast[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += n;
    }
    return true;
}

// Bytes as hex digit pairs: one string, or 32 bytes per line in an array.
std::string hexText(const std::vector<uint8_t>& bytes) {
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
    if (bytes.size() <= kPerLine) return line(0, bytes.size());
    std::string s = "[\n";
    for (size_t i = 0; i < bytes.size(); i += kPerLine)
        s += "  " + line(i, std::min(bytes.size(), i + kPerLine)) + ",\n";
    return s + "]";
}

std::string textValue(const std::string& t) {
    if (isUtf8(t)) return quoted(t);
    return "{ bytes = " + hexText(std::vector<uint8_t>(t.begin(), t.end())) + " }";
}

std::string wordList(const std::vector<uint32_t>& words) {
    std::string s = "[";
    for (size_t i = 0; i < words.size(); ++i) s += (i ? ", " : "") + std::to_string(words[i]);
    return s + "]";
}

void writeSong(std::ostringstream& out, const PatchBank& bank) {
    if (!bank.songLength && !bank.timeDivision && bank.longSpans.empty() && bank.splitBlocks.empty() &&
        !bank.tickWrap && bank.changes.empty() && !bank.scoreMap.playedPrograms && !bank.scoreMap.midiClock)
        return;
    out << "\n[song]\n";
    if (bank.scoreMap.playedPrograms) out << "programs = \"played\"\n";
    if (bank.scoreMap.midiClock) out << "clock = \"midi\"\n";
    if (bank.songLength) out << "length = " << *bank.songLength << "\n";
    if (bank.timeDivision) out << "division = " << *bank.timeDivision << "\n";
    if (!bank.longSpans.empty()) out << "long-spans = " << wordList(bank.longSpans) << "\n";
    if (!bank.splitBlocks.empty()) out << "split-blocks = " << wordList(bank.splitBlocks) << "\n";
    if (bank.tickWrap) out << "tick-wrap = true\n";
    for (const BankChange& c : bank.changes) {
        out << "\n[[song.change]]\nevent = " << c.event << "\ntick = " << c.tick << "\n";
        if (c.tempo) out << "tempo = " << *c.tempo << "\n";
        if (c.denominator) out << "denominator = " << int(*c.denominator) << "\n";
    }
}

void writeGlobals(std::ostringstream& out, const PatchBank& bank, BankStyle style) {
    std::vector<uint8_t> g = bank.globalParams;
    g.resize(std::max<size_t>(g.size(), kGlobalParamsRead), 0);
    const uint8_t* base = style == BankStyle::Compact ? globalDefaultParams().data() : nullptr;
    if (base && g.size() == kGlobalParamsRead && std::equal(g.begin(), g.end(), base)) return;
    out << "\n[globals]\n";
    writeParams(out, globalParams(), g.data(), base);
    if (g.size() > kGlobalParamsRead) {
        out << "unused = [";
        for (size_t i = kGlobalParamsRead; i < g.size(); ++i) out << (i > kGlobalParamsRead ? ", " : "") << int(g[i]);
        out << "]\n";
    }
}

void writeScoreMap(std::ostringstream& out, const ScoreMap& m) {
    if (m.controllers) {
        out << "\n[controllers]\n";
        for (size_t c = 0; c < 128; ++c) {
            const ScoreController& to = (*m.controllers)[c];
            if (to.to == 0) continue;
            out << c << " = ";
            if (to.start) out << "{ to = " << int(to.to) << ", start = " << int(*to.start) << " }\n";
            else out << int(to.to) << "\n";
        }
    }
    if ((m.levels || m.bend) && !m.controllers) out << "\n[controllers]\n";
    if (m.levels) out << "levels = " << int(*m.levels) << "\n";
    if (m.bend)
        out << "pitch-bend = { up = " << int(m.bend->up) << ", down = " << int(m.bend->down)
            << ", steps = " << m.bend->stepsPerSemitone << " }\n";
    if (!m.drumChannel) return;
    out << "\n[drums]\nchannel = " << *m.drumChannel + 1 << "\n";
    if (!m.drumOther.empty()) out << "other = " << quoted(m.drumOther) << "\n";
    for (const ScoreDrumGroup& g : m.drumGroups) {
        out << "\n[[drums.group]]\npatch = " << quoted(g.patch) << "\nnotes = [";
        for (size_t i = 0; i < g.notes.size(); ++i) out << (i ? ", " : "") << int(g.notes[i]);
        out << "]\n";
    }
}

void writeSpeech(std::ostringstream& out, const PatchBank& bank) {
    if (bank.texts.empty() && bank.unusedTexts.empty()) return;
    out << "\n[speech]\n";
    for (const auto* list : {&bank.texts, &bank.unusedTexts}) {
        if (list->empty()) continue;
        out << (list == &bank.texts ? "texts" : "unused-texts") << " = [\n";
        for (const std::string& t : *list) out << "  " << textValue(t) << ",\n";
        out << "]\n";
    }
}

bool sameEntries(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    return a[89] == b[89] &&
           std::equal(a.begin() + kPatchRecordHeader, a.end(), b.begin() + kPatchRecordHeader, b.end());
}

// The lines a patch takes written from `base`: the parameters and the
// polyphony that differ, and the modulation entries unless they are the same.
size_t patchLines(const std::vector<uint8_t>& r, const std::vector<uint8_t>& base) {
    size_t lines = 0;
    for (size_t k = 0; k + 1 < kPatchRecordHeader; ++k) lines += r[k] != base[k];
    if (!sameEntries(r, base)) lines += r[89] == 0 ? 1 : 4u * r[89];
    return lines;
}

constexpr size_t kWriteBases = 512;  // the most patches the writer compares a patch with

// A patch the writer may extend: a name the reader finds as this patch.
struct WriteBase {
    const std::string* name;
    const std::vector<uint8_t>* record;
};

void writePatch(std::ostringstream& out, const BankPatch& p, bool hasProgram, const WriteBase* base, BankStyle style) {
    const std::vector<uint8_t>& r = p.record;
    const std::vector<uint8_t>& from = base ? *base->record : patchDefaultRecord();
    const bool compact = style == BankStyle::Compact;
    out << "\n[[patch]]\n";
    if (hasProgram) out << "program = " << p.program << "\n";
    out << "name = " << quoted(p.name) << "\n";
    if (base) out << "extends = " << quoted(*base->name) << "\n";
    if (!compact || r[88] != from[88]) out << "polyphony = " << int(r[88]) << "\n";
    const bool entries = !compact || !sameEntries(r, from);
    if (entries && r[89] == 0 && from[89] != 0) out << "mod = []\n";
    for (const bool voice : {true, false}) {
        const size_t at = voice ? 0 : kPatchVoiceParams;
        const size_t count = voice ? kPatchVoiceParams : kPatchChannelParams;
        if (compact && std::equal(r.begin() + at, r.begin() + at + count, from.begin() + at)) continue;
        out << (voice ? "\n[patch.voice]\n" : "\n[patch.channel]\n");
        writeParams(out, voice ? voiceParams() : channelParams(), r.data() + at, compact ? from.data() + at : nullptr);
    }
    if (!entries) return;
    for (size_t e = 0; e < r[89]; ++e) {
        const uint8_t* m = r.data() + kPatchRecordHeader + 3 * e;
        out << "\n[[patch.mod]]\nsource = " << valueText(m[0], &sourceNames()) << "\namount = " << int(m[1])
            << "\ndestination = " << valueText(m[2], &destinationNames()) << "\n";
    }
}

// Writes the patches without a program, then the others in program order,
// each compact one from the base that takes the fewest lines: the defaults,
// a patch written before it whose name is its own in the bank, or a starter
// bank patch whose name the bank does not use.
void writePatches(std::ostringstream& out, const PatchBank& bank, BankStyle style) {
    std::vector<std::pair<const BankPatch*, bool>> order;
    for (const BankPatch& p : bank.bases) order.push_back({&p, false});
    for (const BankPatch& p : bank.patches) order.push_back({&p, true});
    std::map<std::string, int> names;
    for (const auto& [p, hasProgram] : order) ++names[p->name];
    std::vector<WriteBase> candidates;
    if (style == BankStyle::Compact)
        for (const auto* list : {&gmStarterPatches(), &gmStarterDrumPatches()})
            for (const BankPatch& p : *list)
                if (!names.count(p.name)) candidates.push_back({&p.name, &p.record});
    for (const auto& [p, hasProgram] : order) {
        const WriteBase* best = nullptr;
        if (style == BankStyle::Compact) {
            size_t lines = patchLines(p->record, patchDefaultRecord());
            for (const WriteBase& c : candidates) {
                if (lines == 0) break;
                const size_t l = patchLines(p->record, *c.record) + 1;
                if (l < lines) lines = l, best = &c;
            }
        }
        writePatch(out, *p, hasProgram, best, style);
        // Past a few hundred the search would cost more than it saves.
        if (names[p->name] == 1 && !p->name.empty() && candidates.size() < kWriteBases)
            candidates.push_back({&p->name, &p->record});
    }
}

void writeBlockLayout(std::ostringstream& out, const BlockLayout& layout, const char* name) {
    if (layout.plain()) return;
    out << "\n[layout." << name << "]\n";
    if (layout.size) out << "size = " << *layout.size << "\n";
    if (layout.offsets) out << "offsets = " << wordList(*layout.offsets) << "\n";
    for (const ByteRun& run : layout.fill)
        out << "\n[[layout." << name << ".fill]]\nat = " << run.at << "\nbytes = " << hexText(run.bytes) << "\n";
}

void writeLayout(std::ostringstream& out, const PatchBank& bank) {
    if (bank.trailing.empty() && !bank.trailingFile && !bank.speechBlock && bank.patchMapLayout.plain() &&
        bank.speechLayout.plain())
        return;
    out << "\n# How the song image lays out its blocks where the compiler's own layout differs.\n[layout]\n";
    if (bank.trailingFile) {
        out << "trailing = { file = " << quoted(bank.trailingFile->name) << " }\n";
    } else if (!bank.trailing.empty()) {
        out << "trailing = " << hexText(bank.trailing) << "\n";
    }
    if (bank.speechBlockFile) {
        out << "speech-block = { file = " << quoted(bank.speechBlockFile->name) << " }\n";
    } else if (bank.speechBlock) {
        out << "speech-block = " << hexText(*bank.speechBlock) << "\n";
    }
    writeBlockLayout(out, bank.patchMapLayout, "patch-map");
    writeBlockLayout(out, bank.speechLayout, "speech");
}

}  // namespace

const std::vector<uint8_t>& patchDefaultRecord() {
    static const std::vector<uint8_t> record = [] {
        std::vector<uint8_t> r(kPatchRecordHeader, 0);
        std::copy(std::begin(kVoiceParamDefaults), std::end(kVoiceParamDefaults), r.begin());
        std::copy(std::begin(kChannelParamDefaults), std::end(kChannelParamDefaults), r.begin() + kPatchVoiceParams);
        r[kPatchPolyphonyByte] = kDefaultPolyphony;
        return r;
    }();
    return record;
}

const std::vector<uint8_t>& globalDefaultParams() {
    static const std::vector<uint8_t> params(std::begin(kGlobalParamDefaults), std::end(kGlobalParamDefaults));
    return params;
}

std::string patchProgramList(const std::vector<int>& programs) {
    std::string s;
    for (size_t i = 0; i < programs.size();) {
        size_t j = i;
        while (j + 1 < programs.size() && programs[j + 1] == programs[j] + 1) ++j;
        s += (s.empty() ? "" : ", ") + std::to_string(programs[i]);
        if (j > i) s += (j == i + 1 ? ", " : " to ") + std::to_string(programs[j]);
        i = j + 1;
    }
    return s;
}

const std::string& patchVoiceParamName(int index) { return voiceParams().at(static_cast<size_t>(index)).name; }
const std::string& patchChannelParamName(int index) { return channelParams().at(static_cast<size_t>(index)).name; }

bool patchBankParse(const std::string& text, const std::string& name, PatchBank& bank,
                    std::vector<std::string>& errors) {
    bank = PatchBank{};
    const size_t before = errors.size();
    // The tool's other kinds of file, given where a bank belongs, are named
    // as what they are rather than read as broken TOML.
    if (text.compare(0, 4, "MThd") == 0) {
        errors.push_back(name + ": a Standard MIDI File, not a patch bank (TOML)");
        return false;
    }
    if (songValidate(reinterpret_cast<const uint8_t*>(text.data()), static_cast<uint32_t>(text.size())).ok) {
        errors.push_back(name + ": a song image, not a patch bank (TOML); pianola-tool decompile " + name +
                         " -o FOLDER writes the bank it carries");
        return false;
    }
    std::string bounded;
    if (!tomlCheckBounds(text, name, bounded)) {
        errors.push_back(bounded);
        return false;
    }
    toml::table root;
    try {
        root = toml::parse(text, name);
    } catch (const toml::parse_error& e) {
        errors.push_back(name + ":" + std::to_string(e.source().begin.line) + ": " + std::string(e.description()));
        return false;
    }
    BankReader reader{name, errors};
    for (const auto& [key, node] : root) {
        const std::string k(key.str());
        if (k == "song") {
            reader.song(node, bank);
        } else if (k == "globals") {
            reader.globals(node, bank);
        } else if (k == "speech") {
            reader.speech(node, bank);
        } else if (k == "layout") {
            reader.layout(node, bank);
        } else if (k == "patch") {
            const toml::array* a = node.as_array();
            if (!a) {
                reader.error(node, "patches are written as [[patch]] tables");
                continue;
            }
            for (const toml::node& p : *a) reader.patch(p);
        } else if (k == "controllers") {
            reader.controllers(node, bank);
        } else if (k == "drums") {
            reader.drums(node, bank);
        } else {
            reader.error(node, "unknown section '" + k + "'");
        }
    }
    if (!root.get("globals")) bank.globalParams = globalDefaultParams();
    if (errors.size() == before) reader.extendPatches();
    for (auto& r : reader.read) (r.hasProgram ? bank.patches : bank.bases).push_back(std::move(r.patch));
    std::sort(bank.patches.begin(), bank.patches.end(),
              [](const BankPatch& a, const BankPatch& b) { return a.program < b.program; });
    return errors.size() == before;
}

std::string patchBankWrite(const PatchBank& bank, BankStyle style) {
    std::ostringstream out;
    out << "# Patch bank: the song's global settings, speech texts and one patch per program.\n"
           "# Every value is a byte from 0 to 127; modes are written by name or by number.\n";
    if (style == BankStyle::Compact)
        out << "# What a patch or [globals] leaves out has its default value; a patch that\n"
               "# extends another starts from that one's values.\n";
    writeSong(out, bank);
    writeGlobals(out, bank, style);
    writeSpeech(out, bank);
    writeScoreMap(out, bank.scoreMap);
    writePatches(out, bank, style);
    writeLayout(out, bank);
    return out.str();
}

bool bankSpeechBlockFits(const std::vector<uint8_t>& block, std::string& why) {
    if (block.size() >= kSpeechTextsLimit) return true;
    std::vector<std::string> texts;
    std::vector<uint32_t> offsets;
    if (speechTextsSplit(block, texts, offsets, why)) return true;
    why = "the player reads a block of fewer than " + std::to_string(kSpeechTextsLimit) + " bytes: " + why;
    return false;
}

bool patchBankMap(const PatchBank& bank, const std::string& name, std::vector<uint8_t>& map,
                  std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    std::vector<std::vector<uint8_t>> records;
    std::vector<int> missing;
    for (const BankPatch& p : bank.patches) {
        while (static_cast<int>(records.size()) < p.program) {
            missing.push_back(static_cast<int>(records.size()));
            records.emplace_back(kPatchRecordHeader, 0);
        }
        records.push_back(p.record);
    }
    if (missing.size() == 1) {
        warnings.push_back(name + ": program " + std::to_string(missing[0]) +
                           " has no patch; an empty patch fills its place");
    } else if (!missing.empty()) {
        warnings.push_back(name + ": programs " + patchProgramList(missing) +
                           " have no patch; empty patches fill their places");
    }
    const BlockLayout& layout = bank.patchMapLayout;
    const std::string where = name + ":" + std::to_string(layout.line) + ": [layout.patch-map]: ";
    // Offsets past the records are those of records past program 127, no
    // program selects them: the fill holds their bytes.
    const size_t entries = layout.offsets ? layout.offsets->size() : records.size();
    if (entries > records.size() && records.size() != kPrograms) {
        errors.push_back(where + std::to_string(entries) + " offsets for " + std::to_string(records.size()) +
                         " records; offsets past the records follow those of all " + std::to_string(kPrograms) +
                         " programs, or they would be played");
        return false;
    }
    records.resize(std::max(records.size(), entries));
    std::string error;
    if (!blockLayOut({}, records, layout, "the record of program", map, error)) {
        errors.push_back(where + error + "; remove the layout to let the compiler place the records");
        return false;
    }
    if (map.size() > kPatchMapLimit) {
        errors.push_back(where + "the patch map takes " + std::to_string(map.size()) + " bytes, at most " +
                         std::to_string(kPatchMapLimit));
        return false;
    }
    return true;
}

bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records, std::string& error) {
    std::vector<uint32_t> offsets;
    return patchMapSplit(map, records, offsets, error);
}

bool patchMapSplit(const std::vector<uint8_t>& map, std::vector<std::vector<uint8_t>>& records,
                   std::vector<uint32_t>& offsets, std::string& error) {
    records.clear();
    offsets.clear();
    if (map.empty()) return true;
    if (map.size() < 4) {
        error = "PatchMap of " + std::to_string(map.size()) + " bytes has no offset table";
        return false;
    }
    const uint32_t first = readLe32(map.data());
    if (first % 4 != 0 || first == 0 || first > map.size()) {
        error = "PatchMap offset table: first offset " + std::to_string(first) + " is not 4 times a patch count";
        return false;
    }
    const size_t count = first / 4;
    for (size_t p = 0; p < count; ++p) {
        const uint32_t offset = readLe32(map.data() + 4 * p);
        if (offset > map.size() || map.size() - offset < kPatchRecordHeader) {
            error = "PatchMap: the record of program " + std::to_string(p) + " at offset " + std::to_string(offset) +
                    " runs past the end of the block";
            return false;
        }
        const size_t length = kPatchRecordHeader + 3u * map[offset + 89];
        if (map.size() - offset < length) {
            error =
                "PatchMap: the modulation entries of program " + std::to_string(p) + " run past the end of the block";
            return false;
        }
        records.emplace_back(map.begin() + offset, map.begin() + offset + length);
        offsets.push_back(offset);
    }
    return true;
}
