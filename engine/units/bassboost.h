#pragma once
// BassBoost: a low shelf at 150 Hz (biquad, shelf slope 1) with a gain of
// 2^(v/64) at DC, 0 to about +12 dB, set once per frame.
#include <cstdint>

struct BassBoost {
    int32_t amount;         // v rounded; 0 means off (render and coefficients frozen)
    float a1, a2;           // feedback coefficients, normalised by a0
    float b0, b1, b2;       // feed-forward coefficients, normalised by a0
    float x1Left, x1Right;  // previous (biased) input sample of each side
    float x2Left, x2Right;  // the input sample before that
    float y1Left, y1Right;  // previous output sample
    float y2Left, y2Right;  // the output sample before that
};

// Does nothing: the zeroed record is the initial state.
void boostInit(BassBoost& b);
// Clears the filter history; the coefficients stay.
void boostClear(BassBoost& b);
// v on the 0..128 scale.
void boostSet(BassBoost& b, float v);
// Filters n interleaved stereo frames in place.
void boostRender(BassBoost& b, float* stereo, int n);
