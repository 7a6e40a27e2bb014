#include "engine/units/moddelay.h"

void modDelayAttach(ModDelay& md, float* left, float* right, uint32_t length) {
    md.left = left;
    md.right = right;
    md.mask = length - 1;
}
void modDelayInit(ModDelay& md) {
    md.writePos = 0;
    md.lfoPhase = 0;
    for (uint32_t i = 0; i <= md.mask; ++i) md.left[i] = md.right[i] = 0.0f;
}
void modDelaySet(ModDelay& md, const float*) { md.wet = 0.0f; }
void modDelayRenderStereo(ModDelay&, float*, int) {}
void modDelayRenderMono(ModDelay&, const float*, float*, int) {}
