// pianola-size-render SONG RATE FRAMES CHUNK: renders a song image through
// the player and the engine of the size profile as the tool's render does
// (the LFOs seeded by the sound's own generator from 1, tick rate 1000,
// from the start, meters off), FRAMES frames in calls of CHUNK, and writes
// the float samples to standard output. The golden test holds them to its
// digests.
#include <cstdio>
#include <cstdlib>

#include "engine/engine.h"
#include "engine/math/dsp.h"
#include "player/player.h"

namespace {

uint32_t nextSeed(void* state) {
    auto* s = static_cast<uint32_t*>(state);
    *s = lcgNext(*s);
    return *s;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fputs("usage: pianola-size-render SONG RATE FRAMES CHUNK\n", stderr);
        return 2;
    }
    std::FILE* in = std::fopen(argv[1], "rb");
    if (in == nullptr) {
        std::fprintf(stderr, "pianola-size-render: cannot open %s\n", argv[1]);
        return 2;
    }
    static uint8_t song[64 << 20];
    const size_t size = std::fread(song, 1, sizeof song, in);
    std::fclose(in);
    const int32_t rate = std::atoi(argv[2]);
    const unsigned long long frames = std::strtoull(argv[3], nullptr, 10);
    const uint32_t chunk = static_cast<uint32_t>(std::atoi(argv[4]));
    static float buffer[2 * 65536];
    if (size == 0 || chunk == 0 || chunk > 65536) return 2;

    uint32_t seed = 1;
    engineSetSeedSource(nextSeed, &seed);
    playerInit(1000);
    if (!playerOpen(song, rate)) {
        std::fputs("pianola-size-render: the player rejected the song\n", stderr);
        return 2;
    }
    playerPlay(0);
    engineSetMetersEnabled(&playerInstance().engine, 0);
    for (unsigned long long done = 0; done < frames;) {
        const uint32_t n = frames - done < chunk ? static_cast<uint32_t>(frames - done) : chunk;
        playerRender(buffer, n, 0);
        if (std::fwrite(buffer, sizeof(float), 2 * n, stdout) != 2 * n) return 1;
        done += n;
    }
    return std::fflush(stdout) == 0 ? 0 : 1;
}
