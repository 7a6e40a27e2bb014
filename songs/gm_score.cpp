/*
 * Puts the one shared starter bank to work in two ways: adapting a score in place while filling a
 * bank with the globals and patches for it, or taking MIDI bytes straight to a compiled image.
 */
#include "songs/gm_score.h"

#include "songs/gm_bank.h"
#include "songs/score_adapt.h"
#include "songs/song_compile.h"

bool gmAdaptScore(MidiFile& score, const std::string& name, PatchBank& bank, std::vector<std::string>& errors,
                  std::vector<std::string>& warnings) {
    const PatchBank& starter = gmStarterBank();
    // Clears what the caller left in the bank.
    bank = PatchBank{};
    bank.globalParams = starter.globalParams;
    bank.patches = starter.patches;
    // Every program and drum patch is there; only the drums can find no room.
    return scoreAdapt(score, starter.scoreMap, false, bank.patches, starter.bases, name, kGmBankName, errors, warnings);
}

bool compileGmSong(const std::vector<uint8_t>& midi, const std::string& midiName, std::vector<uint8_t>& image,
                   std::vector<std::string>& errors, std::vector<std::string>& warnings, ChannelPatchNames* names) {
    return compileSongWithBank(midi, midiName, gmStarterBank(), kGmBankName, image, errors, warnings, names);
}
