#include "plugin/plugin_bank.h"

#include "songs/bank.h"
#include "songs/patch_bank.h"
#include "songs/song_compile.h"

extern const char kPluginBuiltInBank[];  // generated from the song's bank at build time

namespace {

// A standard MIDI file with one empty track: the score of a bank on its own.
const std::vector<uint8_t> kEmptyScore = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 128, 'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0,
};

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
    if (map.drumChannel) {
        warnings.push_back(name + ":" + std::to_string(map.drumsLine) + ": [drums] moves a score's drum notes when " +
                           "it is compiled; played live, channel " + std::to_string(*map.drumChannel + 1) +
                           " plays its own programs");
    }
    parsed.scoreMap = ScoreMap{};  // there is no score here: the map applies live
    if (!compileSongWithBank(kEmptyScore, "score", std::move(parsed), name, bank->image, errors, warnings))
        return nullptr;
    if (!songRead(bank->index, bank->image.data())) {
        errors.push_back(name + ": the compiled bank is not a readable song");
        return nullptr;
    }
    bank->text = text;
    return bank;
}

const std::string& pluginBuiltInBankText() {
    static const std::string text(kPluginBuiltInBank);
    return text;
}
