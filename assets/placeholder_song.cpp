// Writes the placeholder song that the program carries until the real song
// lands: the header of the worked examples and a short phrase.
#include <cstdio>

#include "tools/lib/song_builder.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: pianola-songgen OUT\n");
        return 2;
    }
    SongData song;
    song.timeDivision = 128;
    song.globals.push_back({0, 371519, 4, 4, 8});
    song.globalParams.assign(23, 0);
    song.patchMap = patchMapBuild({std::vector<uint8_t>(90, 0)});
    const auto bytes = songBuild(song);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0) {
        std::fprintf(stderr, "pianola-songgen: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
