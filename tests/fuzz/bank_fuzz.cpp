// libFuzzer target for the patch bank reader and the bank half of the song
// compiler. Built by `cmake -DPIANOLA_FUZZ=ON` with clang (see
// scripts/fuzz.sh).
//
// Every bank must either be refused with messages that name it, or compile
// with a fixed score to an image that the player's validator accepts and
// the player opens; anything else aborts.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/player.h"
#include "player/song_image.h"
#include "songs/midi_file.h"
#include "songs/song_compile.h"

namespace {

MidiEvent event(uint64_t tick, uint8_t status, uint8_t a, uint8_t b = 0) {
    MidiEvent e;
    e.tick = tick;
    e.status = status;
    e.data1 = a;
    e.data2 = b;
    return e;
}

// Channels 1 and 16 (the singer) with a few programs, so that most banks'
// patches and texts are used.
const std::vector<uint8_t>& fuzzScore() {
    static const std::vector<uint8_t> bytes = [] {
        MidiFile file;
        file.format = 0;
        file.tracks.resize(1);
        auto& e = file.tracks[0].events;
        for (uint8_t p = 0; p < 3; ++p) {
            e.push_back(event(96u * p, 0xC0, p));
            e.push_back(event(96u * p, 0x90, 60, 100));
            e.push_back(event(96u * p, 0x9F, 48, 90));
            e.push_back(event(96u * p + 90, 0x80, 60, 0));
            e.push_back(event(96u * p + 90, 0x8F, 48, 0));
        }
        return midiFileWrite(file);
    }();
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bank(reinterpret_cast<const char*>(data), size);
    std::vector<uint8_t> image;
    std::vector<std::string> errors, warnings;
    if (!compileSong(fuzzScore(), "s.mid", bank, "b.toml", image, errors, warnings)) {
        if (errors.empty()) std::abort();
        // A refusal names the bank: at its line, or at the score's note that
        // plays a program the bank does not have.
        for (const std::string& e : errors)
            if (e.find("b.toml") == std::string::npos) std::abort();
        return 0;
    }
    const SongCheck check = songValidate(image.data(), static_cast<uint32_t>(image.size()));
    if (!check.ok) std::abort();
    playerInit(1000);
    if (playerOpen(image.data(), 44100) != 1) std::abort();
    playerClose();
    return 0;
}
