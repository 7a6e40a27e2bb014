#pragma once
// VoiceFilter: two-times oversampled state-variable and ladder filters with
// eight responses. DcFilter: the one-pole DC blocker.
#include <cstdint>

enum FilterMode : int32_t {
    FilterBypass, FilterLow, FilterHigh, FilterBand, FilterNotch, FilterAll,
    FilterLadderLow, FilterLadderHigh
};

struct VoiceFilter {
    int32_t mode;
    int32_t stride;  // sample step through in/out: 1 mono, 2 for one side of a stereo buffer
    float low, band;
    float cutoff, damping;
    float ladderInput;
    float stage1, stage2, stage3, stage4;
    float ladderCutoff, ladderResonance;
};

void filterInit(VoiceFilter& f);
void filterSet(VoiceFilter& f, const float* params);  // mode, cutoff, resonance
void filterRender(VoiceFilter& f, const float* in, float* out, int count);

struct DcFilter {
    float inLeft, outLeft, inRight, outRight;
};

void dcInit(DcFilter& dc);
void dcRenderMono(DcFilter& dc, const float* in, float* out, int count);
void dcRenderStereo(DcFilter& dc, const float* in, float* out, int count);
