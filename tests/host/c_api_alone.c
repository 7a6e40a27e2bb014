/* A C program on libpianola.a alone: plays the first seconds of the song
 * image named on the command line through the C API and checks what comes
 * out. Exit 0 when it sounds, 1 with a message otherwise. */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "pianola.h"

static int fail(const char* what) {
    fprintf(stderr, "c_api_alone: %s\n", what);
    return 1;
}

int main(int argc, char** argv) {
    enum { kFrames = 4410, kBlocks = 30 };
    static float buffer[2 * kFrames];
    if (argc != 2) return fail("usage: c_api_alone SONG");
    FILE* file = fopen(argv[1], "rb");
    if (!file) return fail("cannot open the song");
    static uint8_t song[1 << 20];
    const size_t size = fread(song, 1, sizeof song, file);
    fclose(file);
    if (size == 0 || size == sizeof song) return fail("cannot read the song");

    pianolaSetTickRate(1000);
    if (!pianolaOpen(song, 44100)) return fail("the song did not open");
    const PianolaBeatEntry* table = NULL;
    const uint32_t beats = pianolaBeatTable(&table);
    if (beats < 2 || !table || table[0].time != 0 || table[1].time <= table[0].time) return fail("no beat table");

    pianolaPlay(0);
    float peak = 0;
    for (int block = 0; block < kBlocks; ++block) {
        pianolaRender(buffer, kFrames, 0);
        for (int i = 0; i < 2 * kFrames; ++i) {
            if (!isfinite(buffer[i])) return fail("a sample is not finite");
            if (fabsf(buffer[i]) > peak) peak = fabsf(buffer[i]);
        }
    }
    if (!pianolaIsPlaying()) return fail("the song stopped");
    if (peak < 0.01f || peak > 4.0f) return fail("the first three seconds are silent or wild");
    pianolaClose();
    if (pianolaIsPlaying()) return fail("still playing after close");
    printf("%u beats, peak %.3f\n", beats, peak);
    return 0;
}
