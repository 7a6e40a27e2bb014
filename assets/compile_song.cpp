// Compiles the song's score and patch bank into the song image at build time
// (the same compiler as `pianola-tool compile`, which cannot run here because
// it carries the embedded song itself).
//
// Usage: pianola-songc SCORE.mid BANK.toml OUT.bin
#include <cstdio>

#include "songs/song_compile.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: pianola-songc SCORE.mid BANK.toml OUT.bin\n");
        return 2;
    }
    std::vector<std::string> errors, warnings;
    const bool ok = compileSongToFile(argv[1], argv[2], argv[3], errors, warnings);
    for (const std::string& w : warnings) std::fprintf(stderr, "pianola-songc: warning: %s\n", w.c_str());
    for (const std::string& e : errors) std::fprintf(stderr, "pianola-songc: %s\n", e.c_str());
    // A warning means part of the score was dropped: the song must be exact.
    return ok && warnings.empty() ? 0 : 1;
}
