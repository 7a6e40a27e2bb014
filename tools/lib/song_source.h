#pragma once
// A song named on a command line: a song image, or a standard MIDI file
// (recognised by its "MThd" header) compiled with a patch bank.
#include <string>
#include <vector>

#include "tools/lib/song_file.h"

// `inputs` is SONG, or SCORE and BANK, or SCORE alone (or with the BANK
// "gm") for the General MIDI starter bank; none is the built-in song. The
// image is validated as songLoad validates it; a score is compiled as
// `compile` compiles it, and its warnings stay warnings. On failure every
// problem is in `errors`. A compiled score gets songBendWarnings.
constexpr const char* kStarterBankWord = "gm";

// One warning per channel whose pitch bends leave the centre: the song keeps
// them, but the engine does not play pitch bends. `name` is the score's.
void songBendWarnings(const std::vector<uint8_t>& image, const std::string& name, std::vector<std::string>& warnings);

bool songFromInputs(const std::vector<std::string>& inputs, LoadedSong& song, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings);
