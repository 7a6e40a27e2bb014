#include "support/fixtures.h"

SongData fixtureSongBase() {
    SongData song;
    song.timeDivision = 128;
    song.globals.push_back({0, 371519, 4, 4, 8});
    song.globalParams.assign(23, 0);
    song.patchMap = patchMapBuild({std::vector<uint8_t>(90, 0)});
    return song;
}
