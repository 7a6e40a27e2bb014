#include "engine/units/filter.h"

void filterInit(VoiceFilter& f) { f.stride = 1; }
void filterSet(VoiceFilter&, const float*) {}
void filterRender(VoiceFilter& f, const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i * f.stride] = in[i * f.stride];
}
void dcInit(DcFilter& dc) { dc = DcFilter{}; }
void dcRenderMono(DcFilter&, const float* in, float* out, int count) {
    for (int i = 0; i < count; ++i) out[i] = in[i];
}
void dcRenderStereo(DcFilter&, const float* in, float* out, int count) {
    for (int i = 0; i < 2 * count; ++i) out[i] = in[i];
}
