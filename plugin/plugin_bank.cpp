/*
 * Turns bank text into the PluginBank that the synth core plays from, in stages that each end the
 * compile with null on failure. The text is parsed, its score map is split into controller, fold
 * and drum maps for live MIDI, and the drum patches are appended to the parsed bank. That bank is
 * then compiled with an empty score, and the resulting image is indexed. The drum records must be
 * in the bank before it is compiled, since live drum notes select them by number from the image's
 * patch map.
 */
#include "plugin/plugin_bank.h"

#include <array>
#include <map>

#include "songs/bank.h"
#include "songs/patch_bank.h"
#include "songs/score_adapt.h"
#include "songs/song_compile.h"

extern const char kPluginBuiltInBank[];  // generated from the song's bank at build time

namespace {

// A standard MIDI file with one empty track: the score of a bank on its own.
const std::vector<uint8_t> kEmptyScore = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 128, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0,
};

// The drum map's patches behind the bank's highest program, one record per
// patch name, as the compiler adds those without a program.
bool addDrums(PatchBank& bank, const std::string& name, PluginDrums& drums, std::vector<std::string>& errors) {
    const ScoreMap& map = bank.scoreMap;
    // The channel stays -1 here, which no MIDI channel equals, so the synth core treats no event
    // as a drum event.
    if (!map.drumChannel) return true;
    std::vector<ScoreDrumGroup> groups;
    std::array<int, 128> groupOf{};
    scoreDrumGroups(map, groups, groupOf);
    if (groups.size() > 128) {
        errors.push_back(name + ":" + std::to_string(map.drumsLine) + ": more than 128 drum groups");
        return false;
    }
    // A copy, so that the lookups below see only the bank's own programs and not the drum records
    // appended meanwhile.
    const std::vector<BankPatch> programs = bank.patches;
    // The caller's list may already hold messages; only growth from here on counts as a failure.
    const size_t errorsBefore = errors.size();
    // Takes the last patch as the highest program: if that is 127, the first drum record is 128
    // and 255 the last that fits a byte.
    int next = programs.empty() ? 0 : programs.back().program + 1;
    std::map<std::string, uint8_t> recordOf;
    for (size_t g = 0; g < groups.size(); ++g) {
        // Groups naming the same patch share one record: if the first got 128, the second gets 128
        // too and uses up no number.
        const auto known = recordOf.find(groups[g].patch);
        if (known != recordOf.end()) {
            drums.record[g] = known->second;
            continue;
        }
        std::string error;
        bool ofBank = false;
        const BankPatch* p = scoreDrumPatch(groups[g], programs, bank.bases, name, ofBank, error);
        if (!p) {
            errors.push_back(error);
            // Going on after an error lets one compile report every bad group.
            continue;
        }
        if (next > 255) {
            errors.push_back(name + ":" + std::to_string(groups[g].line) + ": no patch record is left for \"" +
                             groups[g].patch + "\"");
            continue;
        }
        bank.patches.push_back(*p);
        bank.patches.back().program = next;
        drums.record[g] = static_cast<uint8_t>(next);
        recordOf[groups[g].patch] = static_cast<uint8_t>(next++);
    }
    if (errors.size() != errorsBefore) return false;
    // Set only on success, as this is what switches the drum map on.
    drums.channel = *map.drumChannel;
    drums.groupCount = static_cast<uint8_t>(groups.size());
    for (size_t n = 0; n < 128; ++n) drums.groupOf[n] = static_cast<int8_t>(groupOf[n]);
    return true;
}

}  // namespace

std::unique_ptr<PluginBank> pluginBankCompile(const std::string& text, const std::string& name,
                                              std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    PatchBank parsed;
    if (!bankParse(text, name, parsed, errors)) return nullptr;
    if (parsed.trailingFile || parsed.speechBlockFile) {
        const int line = parsed.trailingFile ? parsed.trailingFile->line : parsed.speechBlockFile->line;
        errors.push_back(name + ":" + std::to_string(line) +
                         ": [layout] files beside the bank are for compile; the plugin keeps a bank as its text alone");
        return nullptr;
    }
    auto bank = std::make_unique<PluginBank>();
    const ScoreMap map = parsed.scoreMap;
    bank->controllers = controllerMapOf(map);
    bank->fold = foldMapOf(map);
    if (!addDrums(parsed, name, bank->drums, errors)) return nullptr;
    for (const BankMacro& m : parsed.macros) {
        PluginMacros& macros = bank->macros;
        macros.channel[macros.count] = m.channel;
        macros.controller[macros.count] = m.controller;
        // The count moves on last, so channel, controller and name share one index.
        macros.names[macros.count++] = m.name;
    }
    parsed.scoreMap = ScoreMap{};  // there is no score here: the map applies live
    if (!compileSongWithBank(kEmptyScore, "score", std::move(parsed), name, bank->image, errors, warnings))
        return nullptr;
    // The index refers into the image's buffer, so the image must not be resized or replaced after
    // this.
    if (!songRead(bank->index, bank->image.data())) {
        errors.push_back(name + ": the compiled bank is not a readable song");
        return nullptr;
    }
    bank->text = text;
    return bank;
}

std::string pluginBankMacroNames(const PluginBank& bank) {
    const PluginMacros& m = bank.macros;
    std::string out;
    // Macros and channels are stored from 0 but shown from 1: index 0 on channel 2 reads as
    // macro_1, channel 3.
    for (size_t i = 0; i < m.count; ++i)
        out += (out.empty() ? "" : ", ") + std::string("macro_") + std::to_string(i + 1) + " is \"" + m.names[i] +
               "\" (channel " + std::to_string(m.channel[i] + 1) + ", controller " + std::to_string(m.controller[i]) +
               ")";
    return out;
}

const std::string& pluginBuiltInBankText() {
    // Built on the first call and kept, so the returned reference stays valid between calls.
    static const std::string text(kPluginBuiltInBank);
    return text;
}
