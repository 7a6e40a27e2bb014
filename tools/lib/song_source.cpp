#include "tools/lib/song_source.h"

#include <cstring>

#include "tools/lib/gm_score.h"
#include "tools/lib/input_file.h"
#include "tools/lib/song_compile.h"

namespace {

bool isScore(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0;
}

}  // namespace

bool songFromInputs(const std::vector<std::string>& inputs, LoadedSong& song, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings) {
    std::string error;
    if (inputs.size() == 2 && inputs[1] != kStarterBankWord) {
        song.name = inputs[0];
        return compileSongFiles(inputs[0], inputs[1], song.bytes, errors, warnings);
    }
    if (inputs.empty()) {
        if (songLoad("", song, error)) return true;
        errors.push_back(error);
        return false;
    }
    if (inputs.size() > 2) {
        errors.push_back("give a SONG, or a SCORE.mid and a BANK.toml");
        return false;
    }
    std::vector<uint8_t> head;
    if (!inputRead(inputs[0], kSongImageInput, head, error)) {
        errors.push_back(error);
        return false;
    }
    if (isScore(head) || inputs.size() == 2) {
        song.name = inputs[0];
        return compileGmSong(head, inputs[0], song.bytes, errors, warnings);
    }
    if (!songLoad(inputs[0], song, error)) {
        errors.push_back(error);
        return false;
    }
    return true;
}
