#pragma once
// ModDelay: a stereo delay line pair with a triangle-modulated read tap; the
// channels' chorus/flanger and the global echo.
#include <cstdint>

struct ModDelay {
    float* left;     // line storage, attached by the engine
    float* right;
    uint32_t mask;   // line length - 1 (length a power of two)
    uint32_t writePos;
    uint32_t lfoPhase;
    float wet;
    // further parameter fields are the unit's own
};

// Attaches a pair of lines of `length` floats each (a power of two).
void modDelayAttach(ModDelay& md, float* left, float* right, uint32_t length);
void modDelayInit(ModDelay& md);
void modDelaySet(ModDelay& md, const float* params);  // seven parameters
// Chorus: processes n interleaved stereo frames in place.
void modDelayRenderStereo(ModDelay& md, float* stereo, int n);
// Echo: reads n mono samples from `in` and adds n stereo frames to `dst`.
void modDelayRenderMono(ModDelay& md, const float* in, float* dst, int n);
