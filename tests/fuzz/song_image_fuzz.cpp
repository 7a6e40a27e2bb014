// libFuzzer target for the song image reader and the decompiler. Not part
// of the normal build; build it like midi_file_fuzz.cpp (same sources plus
// tools/lib/song_decompile.cpp) and run it with a few song images as seeds:
//
//   clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -I. \
//       tests/fuzz/song_image_fuzz.cpp tools/lib/midi_file.cpp tools/lib/patch_bank.cpp \
//       tools/lib/song_builder.cpp tools/lib/song_compile.cpp tools/lib/song_decompile.cpp \
//       tools/lib/song_parse.cpp -ltomlplusplus -DTOML_HEADER_ONLY=0 -o song_image_fuzz
//
// Every image must be refused with a message, or decompile to a score and
// bank that compile back to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tools/lib/song_compile.h"
#include "tools/lib/song_decompile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> image(data, data + size);
    std::vector<uint8_t> midi, again;
    std::string bank, error;
    if (!decompileSongToMemory(image, midi, bank, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    std::vector<std::string> errors, warnings;
    if (!compileSong(midi, "s.mid", bank, "b.toml", again, errors, warnings) || again != image) std::abort();
    return 0;
}
