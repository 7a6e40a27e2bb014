#pragma once
// The host's start routine: opens the song in the player, starts the
// streaming output pulling from the player, and sets the engine's meter mode.
#include <cstdint>

// Prints one line on stderr when no sound device could be opened; the
// program then goes on without sound.
void hostStart(const uint8_t* song, int32_t sampleRate);
