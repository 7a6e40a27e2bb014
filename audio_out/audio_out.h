#pragma once
// Streaming audio output: a thread that keeps a looping device ring filled
// from a render callback, converting float stereo to 16-bit PCM.
#include <cstdint>

// Called on the output thread with the output's lock held; must fill every
// frame of the interleaved stereo buffer.
using RenderCallback = void (*)(uint32_t context, float* buffer, uint32_t frames);
