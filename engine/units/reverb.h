#pragma once
// Reverb: two banks (left, right) of four damped feedback combs and two
// allpasses each, with an output low cut.
#include <cstdint>

constexpr int kReverbLineTotal = 13949;
constexpr int kReverbLines = 12;  // per bank: combs 0..3, allpasses 0, 1

struct Reverb {
    float combGain[4];
    float allpassGain[2];
    float inputGain;
    float damping;
    float lowCut;
    int32_t lineIndex[kReverbLines];  // left combs, left allpasses, then right
    float combState[8];               // low-pass state, left combs then right
    float cutLeft, cutRight;
    float lines[kReverbLineTotal];  // the twelve lines back to back
};

void reverbInit(Reverb& r);
// Parameter slots of the four floats reverbSet reads (global bytes 0..255).
enum ReverbParam : int32_t {
    ReverbParamDecay,
    ReverbParamBrightness,
    ReverbParamLowCut,
    ReverbParamInputGain,
    ReverbParamCount
};
void reverbSet(Reverb& r, const float* params);
// Reads n mono samples from send and adds n stereo frames to dst, with the
// combs in vector lanes of the widest width this processor runs.
void reverbRender(Reverb& r, const float* send, float* dst, int n);
// The same at a chosen lane width (kLanesScalar, kLanesSse2 or, where
// lanesWidest() allows it, kLanesAvx2): every width gives the same bytes.
void reverbRenderLanes(Reverb& r, const float* send, float* dst, int n, int width);
void reverbClear(Reverb& r);
