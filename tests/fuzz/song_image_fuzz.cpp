// libFuzzer target for song images: the validator, the player's reader, the
// engine playing whatever a valid image holds, and the decompiler. Built by
// `cmake -DPIANOLA_FUZZ=ON` with clang (see scripts/fuzz.sh).
//
// Every image must be refused by the validator with a located message, or
// be read by the player, play a fifth of a second without fault, and
// decompile to a score, a bank and the files beside it that compile back to
// the same bytes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "player/playback.h"
#include "player/player.h"
#include "player/song_image.h"
#include "songs/song_compile.h"
#include "songs/song_decompile.h"

namespace {

void play(const std::vector<uint8_t>& image) {
    SeedSequence seq{1};
    engineSetSeedSource(seedSequenceNext, &seq);
    playerInit(1000);
    if (playerOpen(image.data(), 44100) != 1) std::abort();  // validated: the reader must take it
    playerPlay(0);
    std::vector<float> buffer(2 * 4410);
    for (int i = 0; i < 2; ++i) playerRender(buffer.data(), 4410, 0);
    playerClose();
    engineSetSeedSource(nullptr, nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> image(data, data + size);
    const SongCheck check = songValidate(image.data(), static_cast<uint32_t>(image.size()));
    if (!check.ok) {
        if (check.message.empty() || check.offset > size) std::abort();
        return 0;
    }
    play(image);

    std::vector<uint8_t> midi, again;
    std::string bank, error;
    std::vector<DecompiledFile> files;
    if (!decompileSongToMemory(image, midi, bank, files, error)) {
        std::fprintf(stderr, "a valid image is refused: %s\n", error.c_str());
        std::abort();
    }
    const BankFileReader readFile = decompiledFileReader(files);
    std::vector<std::string> errors, warnings;
    if (!compileSong(midi, "s.mid", bank, "b.toml", again, errors, warnings, readFile) || again != image) std::abort();
    return 0;
}
