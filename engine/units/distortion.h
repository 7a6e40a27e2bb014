#pragma once
// Distortion: overdrive, clipper, bit crusher, decimator and filter modes;
// mono on a voice, stereo on a channel strip.
#include <cstdint>

#include "engine/units/filter.h"

enum DistMode : int32_t {
    DistOff,
    DistOverdrive,
    DistClip,
    DistCrush,
    DistDecimate,
    DistLow,
    DistBand,
    DistHigh,
    DistNotch,
    DistAll,
    DistLadderLow,
    DistLadderHigh,
    DistModeCount
};

struct Distortion {
    int32_t mode;               // rounded mode parameter; values outside 0..11 pass through
    float inputGain;            // 2^((G - 32)/16), modes 1 to 3
    float outputGain;           // output level of modes 1 and 2
    float bias;                 // added after the input gain in modes 1 and 2
    float crushScale;           // input scale of mode 3: 32768/m x input gain
    int32_t crushMultiplier;    // quantisation step m of mode 3
    int32_t crushXor;           // bit-flip mask of mode 3, bits 9 to 16
    uint32_t decimatorCounter;  // phase counter of mode 4, one cycle = 2^32
    uint32_t decimatorStep;     // counter advance per sample of mode 4
    float heldLeft, heldRight;  // samples held by mode 4 (left or mono, right)
    VoiceFilter filterA;        // filter modes: mono, or left side
    VoiceFilter filterB;        // filter modes: right side
};

// Parameter slots of the four floats distSet reads (0..128 scale): the mode,
// the input gain and the mode's two parameters A and B.
enum DistParam : int32_t { DistParamMode, DistParamGain, DistParamA, DistParamB, DistParamCount };

void distInit(Distortion& d);
void distSet(Distortion& d, const float* params);
void distRenderMono(Distortion& d, const float* in, float* out, int count);
void distRenderStereo(Distortion& d, const float* in, float* out, int count);
