// libFuzzer target for the MIDI file reader and the score half of the song
// compiler, with a plain bank and with the starter bank. Built by `cmake
// -DPIANOLA_FUZZ=ON` with clang (see scripts/fuzz.sh).
//
// Every input must either be refused with a located message or compile to
// an image that the image reader accepts; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "songs/bank.h"
#include "songs/gm_score.h"
#include "songs/midi_file.h"
#include "songs/patch_bank.h"
#include "songs/song_compile.h"
#include "songs/song_parse.h"

namespace {

// A bank with programs 0 to 3, so that most scores find their patches.
const std::string& fuzzBank() {
    static const std::string text = [] {
        PatchBank bank;
        bank.globalParams.assign(kGlobalParamsRead, 0);
        for (int p = 0; p < 4; ++p) {
            BankPatch patch;
            patch.program = p;
            patch.record.assign(kPatchRecordHeader, 0);
            bank.patches.push_back(patch);
        }
        return bankWrite(bank);
    }();
    return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    MidiFile file;
    std::string error;
    if (!midiFileRead(data, size, "f.mid", file, error)) {
        if (error.rfind("f.mid: ", 0) != 0) std::abort();
        return 0;
    }
    std::vector<uint8_t> image;
    std::vector<std::string> errors, warnings;
    const std::vector<uint8_t> bytes(data, data + size);
    if (compileSong(bytes, "f.mid", fuzzBank(), "b.toml", image, errors, warnings)) {
        SongData song;
        if (!songParse(image, song, error) || songBuildExact(song) != image) std::abort();
    } else if (errors.empty()) {
        std::abort();
    }
    // The starter bank adapts the score: drums and channel 16 moved, levels,
    // bends, the MIDI clock.
    image.clear();
    errors.clear();
    if (compileGmSong(bytes, "f.mid", image, errors, warnings)) {
        SongData song;
        if (!songParse(image, song, error) || songBuildExact(song) != image) std::abort();
    } else if (errors.empty()) {
        std::abort();
    }
    return 0;
}
