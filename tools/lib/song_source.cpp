/*
 * Turns the inputs of a command into one loaded song. No input means the built-in song, one is a
 * score or a song image told apart by its first bytes, and two are a score with a bank or with the
 * starter bank's word. Compiled songs then pass through songBendWarnings and songCheckCompiled,
 * while images are validated by songLoad.
 */
#include "tools/lib/song_source.h"

#include <cstring>
#include <set>

#include "files/input_file.h"
#include "songs/gm_score.h"
#include "songs/score_warnings.h"
#include "songs/song_compile.h"
#include "songs/song_parse.h"

namespace {

bool isScore(const std::vector<uint8_t>& bytes) {
    return bytes.size() >= 4 && std::memcmp(bytes.data(), "MThd", 4) == 0;
}

}  // namespace

void songBendWarnings(const std::vector<uint8_t>& image, const std::string& name, std::vector<std::string>& warnings) {
    SongData song;
    std::string error;
    // An image that does not parse gives no warning here; this function reports no errors.
    if (!songParse(image, song, error)) return;
    // One line, first: it changes the sound.
    std::set<int> channels;
    size_t all = 0, off = 0;
    for (size_t ch = 0; ch < song.channels.size(); ++ch) {
        const auto& bends = song.channels[ch].bends;
        size_t away = 0;
        // Centre is LSB 0 with MSB 64, the 14-bit value 8192.
        for (const ChannelEvent& b : bends) away += !(b.a == 0 && b.b == 64);
        // A channel whose bends all sit at centre is left out of both totals. One with 10 bends, 3
        // of them away, adds 10 and 3.
        if (away == 0) continue;
        channels.insert(static_cast<int>(ch));
        all += bends.size();
        off += away;
    }
    if (off > 0)
        warnings.insert(warnings.begin(), name + ": " + channelsPhrase(channels) + ": " + std::to_string(all) +
                                              " pitch bends (" + std::to_string(off) +
                                              " off centre) are kept in the song, but the engine does not play "
                                              "pitch bends");
}

bool songFromInputs(const std::vector<std::string>& inputs, LoadedSong& song, std::vector<std::string>& errors,
                    std::vector<std::string>& warnings) {
    std::string error;
    // The starter bank's word is not a file name, so that pair skips this branch and joins the
    // single score below.
    if (inputs.size() == 2 && inputs[1] != kStarterBankWord) {
        if (const std::string swapped = compileInputsSwapped(inputs[0], inputs[1]); !swapped.empty()) {
            errors.push_back(swapped);
            return false;
        }
        song.name = inputs[0];
        if (!compileSongFiles(inputs[0], inputs[1], song.bytes, errors, warnings, &song.channelPatches)) return false;
        songBendWarnings(song.bytes, inputs[0], warnings);
        return songCheckCompiled(song.bytes, inputs[0], errors);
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
    // With two inputs the second is the starter bank's word here, so the first is compiled as a
    // score whatever its first bytes are.
    if (isScore(head) || inputs.size() == 2) {
        song.name = inputs[0];
        if (!compileGmSong(head, inputs[0], song.bytes, errors, warnings, &song.channelPatches)) return false;
        songBendWarnings(song.bytes, inputs[0], warnings);
        return songCheckCompiled(song.bytes, inputs[0], errors);
    }
    // songLoad reads the file again from its path; the bytes in head served only to tell the kind.
    if (!songLoad(inputs[0], song, error)) {
        errors.push_back(error);
        return false;
    }
    return true;
}
