#pragma once
// Level meters over one frame: peak with a decay of 0.9999 per sample frame
// (mode 0) or the mean square of the frame (any other mode).
#include <cstdint>

// level holds the left and right values; stereo holds n interleaved frames.
void meterRender(int32_t mode, float* level, const float* stereo, int n);
