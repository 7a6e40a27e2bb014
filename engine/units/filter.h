#pragma once
// VoiceFilter: two-times oversampled state-variable and ladder filters with
// eight responses. DcFilter: the one-pole, one-zero DC blocker (about 20 Hz).
#include <bit>
#include <cstdint>

#include "engine/math/dsp.h"

// Responses, selected by mode & 7. Modes 1 to 5 run the state-variable
// structure, 6 and 7 the four-stage ladder.
enum FilterMode : int32_t {
    FilterBypass,
    FilterLow,
    FilterBand,
    FilterHigh,
    FilterNotch,
    FilterAll,
    FilterLadderLow,
    FilterLadderHigh
};

// The ladder's last stage soft-limits with t - t^3/6 (single-precision 1/6).
// The cubic rises to 2 sqrt(2)/3 at |t| = sqrt(2), falls back to 0 at
// sqrt(6) and past that grows with the opposite sign, as t^3. Loud or
// resonant inputs take bounded trajectories well past sqrt(6) and back (up
// to |t| of about 8 where the stages are fastest, a = 0.2); a trajectory
// that gets much further runs away, the cubic's output outgrowing its input
// at every pass, and is infinite within a few samples. So the ladder takes
// the arithmetic as written until its last stage passes kLadderRunaway. From
// there that stage's input is held to +-kLadderPeak, the float just below
// sqrt(2), where the cubic has its peak, whenever it is past kLadderPeak:
// the runaway goes on as a saturating filter. The hold lasts as long as it
// acts: after a render call in which no value passed kLadderPeak (so the
// hold changed nothing) the ladder is back to the arithmetic as written.
constexpr float kLadderSixth = 0.166666672f;
constexpr float kLadderRunaway = 16.0f;
constexpr float kLadderPeak = 1.41421354f;  // 0x3fb504f3
// A held ladder starts each call with its hold at the float below
// kLadderPeak: the same clamp (no float lies between the two), and a hold
// still there at the end has not acted.
constexpr float kLadderPeakBelow = 1.41421342f;  // 0x3fb504f2
static_assert(std::bit_cast<uint32_t>(kLadderPeak) == 0x3fb504f3u &&
              std::bit_cast<uint32_t>(kLadderPeakBelow) == 0x3fb504f2u);

struct VoiceFilter {
    int32_t mode;           // rounded mode parameter; mode & 7 is the response
    float cutoff;           // state-variable frequency coefficient f
    float damping;          // state-variable damping d = 1 - Q/128
    float stageDecay;       // ladder a = 1 - 2P
    float stageGain;        // ladder P
    float ladderResonance;  // ladder feedback K
    float low, band;        // state-variable states
    float ladderInput;      // the ladder's previous input sample
    float stage1, stage2, stage3, stage4;
    int32_t stride;      // sample step through in/out: 1 mono, 2 for one side of a stereo buffer
    int32_t ladderHeld;  // 1 while a runaway is held: the last stage's input held to +-kLadderPeak
};

// Clears the states (and the ladder's hold) and sets stride 1; mode and
// coefficients are kept.
void filterInit(VoiceFilter& f);
// The bound past which the ladder's last stage is held in the next call:
// kLadderRunaway, or kLadderPeakBelow while a runaway is held. A call ends
// with the hold at kLadderPeak exactly when it acted, and only then is the
// runaway still held (ladderHeld).
inline float ladderHoldOf(const VoiceFilter& f) { return f.ladderHeld ? kLadderPeakBelow : kLadderRunaway; }
// Parameter slots of the three floats filterSet reads (0..128 scale).
enum FilterParam : int32_t { FilterParamMode, FilterParamCutoff, FilterParamResonance, FilterParamCount };

// params: mode, cutoff C, resonance Q, on the 0..128 scale. Once per frame.
void filterSet(VoiceFilter& f, const float* params);
// Filters count samples from in to out, both stepped by stride; in == out allowed.
void filterRender(VoiceFilter& f, const float* in, float* out, int count);

struct DcFilter {
    float inLeft, outLeft, inRight, outRight;  // previous input and output per side
};

void dcInit(DcFilter& dc);
// count mono samples (left pair of state) or count interleaved stereo frames; in place allowed.
void dcRenderMono(DcFilter& dc, const float* in, float* out, int count);
void dcRenderStereo(DcFilter& dc, const float* in, float* out, int count);

// One step of a blocker side: y = R y1 - x1 + x with R = 1 - 126/sr (zero at
// DC, pole just inside it). (y + eps) - eps, eps = 2^-18, rounds small y to
// the last bit of the sum (2^-41 above zero, 2^-42 below), so values below
// about 2^-42 become exactly zero and nothing denormal ever leaves the filter.
inline float dcStep(float r, float x, float& x1, float& y1) {
    float y = (r * y1 - x1) + x;
    y = (y + kDenormalBias) - kDenormalBias;
    x1 = x;
    y1 = y;
    return y;
}
