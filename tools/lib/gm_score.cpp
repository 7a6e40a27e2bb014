/*
 * Fits a General MIDI score to the starter patches and builds a song image from it. The compile
 * path reads the MIDI bytes, adapts score and bank together, then passes both on in written form.
 */
#include "tools/lib/gm_score.h"

#include "tools/lib/gm_bank.h"
#include "tools/lib/score_adapt.h"
#include "tools/lib/song_compile.h"

void gmAdaptScore(MidiFile& score, const std::string& name, PatchBank& bank, std::vector<std::string>& warnings) {
    bank = PatchBank{};
    bank.globalParams = gmGlobalParams();
    bank.patches = gmStarterPatches();
    std::vector<std::string> errors;
    // Every program and drum patch is there, so nothing can fail.
    scoreAdapt(score, gmScoreMap(), bank.patches, gmStarterDrumPatches(), name, kGmBankName, errors, warnings);
}

bool compileGmSong(const std::vector<uint8_t>& midi, const std::string& midiName, std::vector<uint8_t>& image,
                   std::vector<std::string>& errors, std::vector<std::string>& warnings) {
    MidiFile score;
    std::string error;
    if (!midiFileRead(midi.data(), midi.size(), midiName, score, error)) {
        errors.push_back(error);
        return false;
    }
    PatchBank bank;
    gmAdaptScore(score, midiName, bank, warnings);
    // compileSong takes file contents, so the adapted score goes back to MIDI bytes and the bank
    // to TOML text first.
    return compileSong(midiFileWrite(score), midiName, patchBankWrite(bank), kGmBankName, image, errors, warnings);
}
