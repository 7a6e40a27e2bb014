#pragma once
// ModDelay: a stereo delay line pair with a triangle-modulated read tap; the
// channels' chorus/flanger and the global echo.
#include <cstdint>

struct ModDelay {
    float* left;  // line storage, attached by the engine
    float* right;
    uint32_t mask;      // line length - 1 (length a power of two)
    uint32_t writePos;  // slot both lines write with the current sample
    int32_t leftDelay;  // base delay of each tap in whole samples
    int32_t rightDelay;
    uint32_t lfoPhase;  // triangle LFO, one cycle = 2^32
    int32_t lfoStep;    // added to lfoPhase after every sample
    uint32_t lfoShift;  // phase offset of the right tap
    int32_t depth;      // modulation depth in samples (1023 at v = 128)
    float feedback;     // share of the tap written back into its line
    float dry;          // input gain in the output (stereo render only)
    float wet;          // tap gain; 0 switches the unit off
};

// Attaches a pair of lines of `length` floats each (a power of two).
void modDelayAttach(ModDelay& md, float* left, float* right, uint32_t length);
void modDelayInit(ModDelay& md);
// Parameter slots of the seven floats modDelaySet reads (0..128 scale).
enum ModDelayParam : int32_t {
    ModDelayParamAmount,
    ModDelayParamFeedback,
    ModDelayParamLeftTime,
    ModDelayParamRightTime,
    ModDelayParamModRate,
    ModDelayParamModDepth,
    ModDelayParamModPhase,
    ModDelayParamCount
};
void modDelaySet(ModDelay& md, const float* params);
// The same for the song's global delay, whose parameters are loaded in the
// caller's extended precision: the modulation step is computed at double
// width and rounded once (the other fields are exact either way).
void modDelaySetGlobal(ModDelay& md, const float* params);
// Chorus: processes n interleaved stereo frames in place.
void modDelayRenderStereo(ModDelay& md, float* stereo, int n);
// Echo: reads n mono samples from `in` and adds n stereo frames to `dst`.
void modDelayRenderMono(ModDelay& md, const float* in, float* dst, int n);
