/* Compiled as C99 with -pedantic -Werror: the public header stays plain C. */
#include "pianola.h"

uint32_t pianolaHeaderCheck(const uint8_t* song) {
    const PianolaBeatEntry* table = 0;
    uint32_t remainder = 0, result = 0;
    if (!pianolaOpen(song, 44100)) return 0;
    pianolaPlay(0);
    pianolaSpan(1, 0, 163839879u, 1280000u, &remainder, &result);
    return pianolaBeatTable(&table) + result;
}
