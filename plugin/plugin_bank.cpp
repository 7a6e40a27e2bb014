#include "plugin/plugin_bank.h"

#include "tools/lib/song_compile.h"

extern const char kPluginBuiltInBank[];  // generated from the song's bank at build time

namespace {

// A standard MIDI file with one empty track: the score of a bank on its own.
const std::vector<uint8_t> kEmptyScore = {
    'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 128,
    'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0,
};

}  // namespace

std::unique_ptr<PluginBank> pluginBankCompile(const std::string& text, const std::string& name,
                                              std::vector<std::string>& errors,
                                              std::vector<std::string>& warnings) {
    auto bank = std::make_unique<PluginBank>();
    if (!compileSong(kEmptyScore, "score", text, name, bank->image, errors, warnings)) return nullptr;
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
