#pragma once
// A song named on a command line: a song image, or a standard MIDI file
// (recognised by its "MThd" header) compiled with a patch bank.
#include <string>
#include <vector>

#include "tools/lib/song_file.h"

// `inputs` is SONG, or SCORE and BANK; none is the built-in song. The image is validated as songLoad
// validates it; a score is compiled as `compile` compiles it, and its
// warnings stay warnings. On failure every problem is in `errors`.
bool songFromInputs(const std::vector<std::string>& inputs, LoadedSong& song, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings);
