#include "engine/units/distortion.h"

void distInit(Distortion& d) { d.decimatorCounter = 0; d.heldLeft = d.heldRight = 0.0f; filterInit(d.filterA); filterInit(d.filterB); }
void distSet(Distortion&, const float*) {}
void distRenderMono(Distortion&, const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = in[i];
}
void distRenderStereo(Distortion&, const float* in, float* out, int count) {
    for (int i = 0; i < 2 * count; ++i) out[i] = in[i];
}
