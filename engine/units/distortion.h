#pragma once
// Distortion: overdrive, clipper, bit crusher, decimator and filter modes;
// mono on a voice, stereo on a channel strip.
#include <cstdint>

#include "engine/units/filter.h"

struct Distortion {
    int32_t mode;
    float inputGain;
    int32_t decimatorCounter;
    float heldLeft, heldRight;
    VoiceFilter filterA, filterB;
};

void distInit(Distortion& d);
void distSet(Distortion& d, const float* params);  // mode, gain, A, B
void distRenderMono(Distortion& d, const float* in, float* out, int count);
void distRenderStereo(Distortion& d, const float* in, float* out, int count);
