#include "engine/units/reverb.h"

#include <cstring>

#include "engine/math/dsp.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"

namespace {

// Line lengths in samples, in the order of lineIndex: left combs 0..3, left
// allpasses 0 and 1, then the right bank likewise. The two banks differ
// slightly so that left and right decorrelate.
constexpr int32_t kLength[kReverbLines] = {1309, 1635, 1811, 1926, 220, 74, 1327, 1631, 1833, 1901, 205, 77};

constexpr int32_t lineOffset(int line) {
    int32_t offset = 0;
    for (int k = 0; k < line; ++k) offset += kLength[k];
    return offset;
}
static_assert(lineOffset(kReverbLines) == kReverbLineTotal);

// Feedback gains at decay exponent 1, about 10^(-len/88200) for the left
// line lengths: every left line loses 60 dB in about 6 s.
constexpr float kCombBase[4] = {0.96638459f, 0.95818639f, 0.95378393f, 0.95093316f};
constexpr float kAllpassBase[2] = {0.99426007f, 0.99804473f};

// 1 when v is a non-zero value below 2^-126 in magnitude (a denormal): its
// magnitude bits lie in 1 .. 0x7FFFFF.
inline uint32_t denormalBit(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    return ((bits & 0x7FFFFFFFu) - 1u) < 0x7FFFFFu;
}

// One delay line: its storage, length and current slot.
struct Line {
    float* data;
    int32_t length;
    int32_t index;

    float read() const { return data[index]; }
    void write(float v) {
        data[index] = v;
        if (++index == length) index = 0;
    }
};

// One bank's render state in locals: four combs, two allpasses, a low cut.
struct Bank {
    Line comb[4];
    Line allpass[2];
    float state[4];
    float cut;
    // Parameters copied here: the lines share the record, so stores into them
    // would otherwise force the gains to be reloaded every sample.
    float combGain[4], allpassGain[2], damping, lowCut;

    Bank(const Reverb& r, float* lines, int first) {
        for (int k = 0; k < 4; ++k) combGain[k] = r.combGain[k];
        for (int k = 0; k < 2; ++k) allpassGain[k] = r.allpassGain[k];
        damping = r.damping;
        lowCut = r.lowCut;
        for (int k = 0; k < 4; ++k) {
            comb[k] = {lines + lineOffset(first + k), kLength[first + k], r.lineIndex[first + k]};
            state[k] = r.combState[first / 6 * 4 + k];
        }
        for (int k = 0; k < 2; ++k)
            allpass[k] = {lines + lineOffset(first + 4 + k), kLength[first + 4 + k], r.lineIndex[first + 4 + k]};
        cut = first == 0 ? r.cutLeft : r.cutRight;
    }

    void store(Reverb& r, int first) const {
        for (int k = 0; k < 4; ++k) {
            r.lineIndex[first + k] = comb[k].index;
            r.combState[first / 6 * 4 + k] = state[k];
        }
        for (int k = 0; k < 2; ++k) r.lineIndex[first + 4 + k] = allpass[k].index;
        (first == 0 ? r.cutLeft : r.cutRight) = cut;
    }

    // One sample: x into the combs with signs +, -, +, -; each comb is
    // v = +-x + g * line, a one-pole low-pass s += (v - s) * damping inside the
    // loop, s written back. The comb sum runs through two allpasses
    // (w = in + g * a, out = a - g * w) and a one-pole low cut whose output is
    // y - cut. Flags any denormal value stored into `tiny`.
    float tick(float x, uint32_t& tiny) {
        float sum = 0.0f;
        for (int k = 0; k < 4; ++k) {
            const float in = (k & 1) ? -x : x;
            const float v = in + combGain[k] * comb[k].read();
            const float s = state[k] + (v - state[k]) * damping;
            state[k] = s;
            comb[k].write(s);
            tiny |= denormalBit(s);
            sum = k == 0 ? s : sum + s;  // ((c0 + c1) + c2) + c3
        }
        float y = sum;
        for (int k = 0; k < 2; ++k) {
            const float g = allpassGain[k];
            const float a = allpass[k].read();
            const float w = y + g * a;
            allpass[k].write(w);
            tiny |= denormalBit(w);
            y = a - g * w;
        }
        cut = cut + (y - cut) * lowCut;
        tiny |= denormalBit(cut);
        return y - cut;
    }
};

// One stereo frame through both banks, in the scalar order.
PIANOLA_INLINE void frameTick(Bank& left, Bank& right, float send, float inputGain, float* dst, uint32_t& tiny) {
    const float x = send * inputGain + kDenormalBias;  // into every loop
    const float outL = dst[0] + left.tick(x, tiny);
    const float outR = dst[1] + right.tick(x, tiny);
    dst[0] = outL;
    dst[1] = outR;
    tiny |= denormalBit(outL) | denormalBit(outR);
}

void renderScalar(Bank& left, Bank& right, const float* send, float inputGain, float* dst, int n, uint32_t& tiny) {
    for (int j = 0; j < n; ++j) frameTick(left, right, send[j], inputGain, dst + 2 * j, tiny);
}

}  // namespace

void reverbInit(Reverb& r) { std::memset(&r, 0, sizeof r); }

// g0 decay, g1 brightness, g2 low cut, g3 input gain (bytes 0..255). Runs in
// the caller's precision: each value is computed in double and rounded once.
void reverbSet(Reverb& r, const float* params) {
    const double rateScale = gRate.rateScale;
    // Decay exponent x = ((g0 + 1) / 64)^2 per sample at 44100 Hz: 1 at 63
    // (about 6 s to -60 dB), 4 at 127, 1/4096 at 0 (practically endless).
    const double e = (static_cast<double>(params[ReverbParamDecay]) + 1.0) / 64.0;
    const double exponent = e * e * rateScale;
    for (int k = 0; k < 4; ++k) r.combGain[k] = static_cast<float>(PowXYd(kCombBase[k], exponent));
    for (int k = 0; k < 2; ++k) r.allpassGain[k] = static_cast<float>(PowXYd(kAllpassBase[k], exponent));
    // Brightness: 0 blocks the combs, 1 leaves them undamped. Past 1 (rates
    // below 44100 Hz scale it up) the comb's low-pass turns into a boost at
    // high frequencies and the loop gain passes 1, so it is held at 1.
    const double damping = static_cast<double>(params[ReverbParamBrightness]) * kParamScale * rateScale;
    r.damping = static_cast<float>(damping < 1.0 ? damping : 1.0);
    r.inputGain = static_cast<float>(static_cast<double>(params[ReverbParamInputGain]) * kParamScale);
    // The output low cut's one-pole likewise stays at or below 1.
    const double c = static_cast<double>(params[ReverbParamLowCut]) * kParamScale;
    const double lowCut = c * c * c * c * rateScale;
    r.lowCut = static_cast<float>(lowCut < 1.0 ? lowCut : 1.0);
}

// The lane kernel, built twice: as plain code (SSE2 on x86-64: the banks in
// two vectors of four combs) and for AVX2 (all eight combs in one vector).
#if PIANOLA_LANES
namespace {
namespace reverb4 {
#include "engine/lanes/reverb_lanes_kernel.h"
}  // namespace reverb4
}  // namespace

PIANOLA_AVX2_BEGIN
namespace {
namespace reverb8 {
#include "engine/lanes/reverb_lanes_kernel.h"
}  // namespace reverb8
}  // namespace
PIANOLA_AVX2_END
#endif

void reverbRender(Reverb& r, const float* send, float* dst, int n) {
    reverbRenderLanes(r, send, dst, n, lanesWidest());
}

void reverbRenderLanes(Reverb& r, const float* send, float* dst, int n, int width) {
    Bank left(r, r.lines, 0), right(r, r.lines, 6);
    uint32_t tiny = 0;
#if PIANOLA_LANES
    if (width >= kLanesAvx2) {  // eight combs: AVX2 at width 16 too
        reverb8::renderGroups<8>(left, right, send, r.inputGain, dst, n, tiny);
    } else if (width == kLanesSse2) {
        reverb4::renderGroups<4>(left, right, send, r.inputGain, dst, n, tiny);
    } else {
        renderScalar(left, right, send, r.inputGain, dst, n, tiny);
    }
#else
    (void)width;
    renderScalar(left, right, send, r.inputGain, dst, n, tiny);
#endif
    left.store(r, 0);
    right.store(r, 6);
    // A tail decayed into denormal numbers is discarded at once: the next
    // frame starts from an empty reverb.
    if (tiny) reverbClear(r);
}

// Clears indices, states and lines; the nine parameter fields stay.
void reverbClear(Reverb& r) {
    std::memset(r.lineIndex, 0, sizeof r.lineIndex);
    std::memset(r.combState, 0, sizeof r.combState);
    r.cutLeft = r.cutRight = 0.0f;
    std::memset(r.lines, 0, sizeof r.lines);
}
