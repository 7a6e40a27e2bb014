#pragma once
// The output's conversion of float samples to 16-bit PCM, shared by the
// audio output, the tool's WAV files and the browser's.
#include <cstdint>

// Output scale at start: 16-bit full scale per 1.0 of float input.
constexpr float kAudioFullScale = 32768.0f;
// Converted samples are clipped to this magnitude.
constexpr int32_t kAudioClip = 32600;

// v = x * scale rounded to nearest (ties to even), clipped to +-32600 and
// stored as native-endian 16-bit samples at `out` (which needs no alignment).
void audioOutConvert(const float* in, uint8_t* out, uint32_t samples, float scale);
