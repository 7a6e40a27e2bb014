#pragma once
// The host's start routine: opens the song in the player, starts the
// streaming output pulling from the player, and sets the engine's meter mode.
#include <cstdint>

// Prints one line on stderr when no sound device could be opened; the
// program then goes on without sound.
void hostStart(const uint8_t* song, int32_t sampleRate);

// The program's main sequence: starts the song at 44100 Hz, plays it while
// the credit notice is up, then asks for a 1000 ms fade-out and ends the
// process at once with exit code 1.
[[noreturn]] void hostRun(const uint8_t* song, const char* caption, const char* text);
