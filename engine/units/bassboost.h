#pragma once
// BassBoost: a low shelf at 150 Hz (biquad), set once per frame.
#include <cstdint>

struct BassBoost {
    int32_t amount;
    float a1, a2, b0, b1, b2;
    float x1Left, x2Left, y1Left, y2Left;
    float x1Right, x2Right, y1Right, y2Right;
};

void boostInit(BassBoost& b);
void boostSet(BassBoost& b, float v);
// Filters n interleaved stereo frames in place.
void boostRender(BassBoost& b, float* stereo, int n);
