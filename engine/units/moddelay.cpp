#include "engine/units/moddelay.h"

#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"

// The eight-frame AVX2 kernels, on x86 where the lanes are built.
#define PIANOLA_DELAY_LANES (PIANOLA_LANES && PIANOLA_X86)

namespace {

// lfoStep per unit of CalcFreq(v/128): 2^32 / 44100 * 20.2678 Hz, so the LFO
// runs at CalcFreq(v/128) * 20.2678 Hz (0.0198 Hz at v = 0, 19.2 Hz at 127).
constexpr float kLfoStepScale = 1973915.5f;

// 1 / 2^23: the 23-bit interpolation fraction as a float in [0, 1).
constexpr float kFractionScale = 1.0f / 8388608.0f;

// One tap read. The triangle t runs 0 .. 2^32-2 in the first half cycle and
// 2^32-1 .. 1 in the second; t * depth / 2^32 is the modulation in samples,
// its whole part added to the base delay, its top 23 fraction bits used for
// linear interpolation between the slot at `slot` and the one after it.
struct Tap {
    uint32_t whole;
    float fraction;
};

inline Tap tapPosition(uint32_t phase, uint32_t depth) {
    uint32_t t = phase << 1;
    if (phase >= 0x80000000u) t = ~t;
    const uint64_t p = static_cast<uint64_t>(t) * depth;
    const uint32_t low = static_cast<uint32_t>(p);
    return {static_cast<uint32_t>(p >> 32), static_cast<float>(low >> 9) * kFractionScale};
}

// v = s0 + (1 - f) * (s1 - s0): at f = 0 the tap returns s1, the slot nearer
// the write position, so the fraction lengthens the delay.
inline float tapRead(const float* line, uint32_t slot, uint32_t mask, float fraction) {
    const float s0 = line[slot & mask];
    const float s1 = line[(slot + 1) & mask];
    return s0 + (1.0f - fraction) * (s1 - s0);
}

// The modulated state of one render call, held in locals.
struct DelayState {
    float* leftLine;
    float* rightLine;
    uint32_t mask, writePos, phase, step, shift, depth;
    uint32_t leftDelay, rightDelay;
    float feedback;

    explicit DelayState(const ModDelay& md)
        : leftLine(md.left),
          rightLine(md.right),
          mask(md.mask),
          writePos(md.writePos),
          phase(md.lfoPhase),
          step(static_cast<uint32_t>(md.lfoStep)),
          shift(md.lfoShift),
          depth(static_cast<uint32_t>(md.depth)),
          leftDelay(static_cast<uint32_t>(md.leftDelay)),
          rightDelay(static_cast<uint32_t>(md.rightDelay)),
          feedback(md.feedback) {}

    void store(ModDelay& md) const {
        md.writePos = writePos;
        md.lfoPhase = phase;
    }

    // Right tap: reads the slot one further back than the left one, so with
    // equal settings the right channel sounds one sample later. Writes the
    // input plus feedback and returns the tap.
    float rightTap(float in) {
        const Tap tap = tapPosition(phase + shift, depth);
        const float v = tapRead(rightLine, writePos - (rightDelay + tap.whole) - 1u, mask, tap.fraction);
        rightLine[writePos] = in + feedback * v;
        return v;
    }

    float leftTap(float in) {
        const Tap tap = tapPosition(phase, depth);
        const float v = tapRead(leftLine, writePos - (leftDelay + tap.whole), mask, tap.fraction);
        leftLine[writePos] = in + feedback * v;
        return v;
    }

    void advance() {
        phase += step;
        writePos = (writePos + 1u) & mask;
    }
};

#if PIANOLA_DELAY_LANES
// ---- Eight frames at a time with AVX2 ----
// The taps of eight frames in vector lanes, one frame per lane, each lane
// the scalar steps: the triangle, t * depth split into the tap's whole
// samples and fraction, the two reads and the interpolation, the write. A
// group runs in lanes when no frame reads a slot that an earlier frame of
// the group writes and the eight writes do not wrap; otherwise one frame
// goes through the scalar steps and the next group is tried.

PIANOLA_AVX2_BEGIN
namespace delay8 {

// The lane operations built for AVX2 (lanes_ops.h).
#include "engine/lanes/lanes_ops.h"

using F8 = Lanes<8>::F;
using I8 = Lanes<8>::I;
using U8 = Lanes<8>::U;

// The frames of a group, 0 to 7.
PIANOLA_INLINE U8 groupFrames() { return U8{0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u}; }

// tapPosition for depths below 2^16: with t = 2^16 th + tl, t * depth =
// 2^16 a + b (a = th depth, b = tl depth, each below 2^32) has its top 32
// bits in (a + (b >> 16)) >> 16 and its low 32 bits in (a << 16) + b.
PIANOLA_INLINE void tapLanes(U8 phase, U8 depth, U8& whole, F8& fraction) {
    const U8 t = (phase << 1) ^ lanesAs<U8>(lanesAs<I8>(phase) >> 31);
    const U8 a = (t >> 16) * depth;
    const U8 b = (t & 0xFFFFu) * depth;
    whole = (a + (b >> 16)) >> 16;
    const U8 low = (a << 16) + b;
    fraction = __builtin_convertvector(lanesAs<I8>(low >> 9), F8) * kFractionScale;
}

// True when some frame k would read a slot that frame k' < k writes: the tap
// sits `back` slots behind frame k's write position and reads that slot and
// the next, so back modulo the length must not lie in 1 .. k + 1.
PIANOLA_INLINE bool readsOwnWrites(U8 back, uint32_t mask) {
    const U8 near = (back - 1u) & mask;
    return lanesAny(lanesAs<I8>(groupFrames() + 1u) > lanesAs<I8>(near));
}

// One line's eight taps (slot and slot + 1, interpolated as tapRead does)
// and the eight writes in + feedback * tap.
PIANOLA_INLINE F8 tapAndWrite(float* line, uint32_t writePos, U8 slot, uint32_t mask, F8 fraction, F8 in,
                              float feedback) {
    // While the modulation's whole part holds still over the group (the
    // common case) the slots run consecutively: two plain loads replace the
    // gathers unless the nine slots wrap.
    F8 s0, s1;
    const uint32_t first = slot[0] & mask;
    if (!lanesAny(slot[0] + groupFrames() != slot) && first + 8u <= mask) {
        s0 = lanesLoad<F8>(line + first);
        s1 = lanesLoad<F8>(line + first + 1);
    } else {
        s0 = lanesGather(line, lanesAs<I8>(slot & mask));
        s1 = lanesGather(line, lanesAs<I8>((slot + 1u) & mask));
    }
    const F8 v = s0 + (1.0f - fraction) * (s1 - s0);
    lanesStore(line + writePos, in + feedback * v);
    return v;
}

// Eight frames through both taps; false when the group must go frame by
// frame.
PIANOLA_INLINE bool groupLanes(DelayState& s, F8 inL, F8 inR, F8& tapL, F8& tapR) {
    if (s.writePos + 7u > s.mask) return false;
    const U8 depth = U8{} + s.depth;
    const U8 phase = s.phase + s.step * groupFrames();
    U8 wholeL, wholeR;
    F8 fractionL, fractionR;
    tapLanes(phase + s.shift, depth, wholeR, fractionR);
    tapLanes(phase, depth, wholeL, fractionL);
    const U8 backR = (s.rightDelay + wholeR) + 1u;
    const U8 backL = s.leftDelay + wholeL;
    if (readsOwnWrites(backR, s.mask) || readsOwnWrites(backL, s.mask)) return false;
    const U8 write = s.writePos + groupFrames();
    tapR = tapAndWrite(s.rightLine, s.writePos, write - backR, s.mask, fractionR, inR, s.feedback);
    tapL = tapAndWrite(s.leftLine, s.writePos, write - backL, s.mask, fractionL, inL, s.feedback);
    s.phase += 8u * s.step;
    s.writePos = (s.writePos + 8u) & s.mask;
    return true;
}

// Eight interleaved frames split into their left and right samples, and
// back.
PIANOLA_INLINE void deinterleave(const float* frames, F8& left, F8& right) {
    const F8 a = lanesLoad<F8>(frames), b = lanesLoad<F8>(frames + 8);
    left = __builtin_shufflevector(a, b, 0, 2, 4, 6, 8, 10, 12, 14);
    right = __builtin_shufflevector(a, b, 1, 3, 5, 7, 9, 11, 13, 15);
}
PIANOLA_INLINE void interleave(F8 left, F8 right, F8& first, F8& second) {
    first = __builtin_shufflevector(left, right, 0, 8, 1, 9, 2, 10, 3, 11);
    second = __builtin_shufflevector(left, right, 4, 12, 5, 13, 6, 14, 7, 15);
}

}  // namespace delay8
PIANOLA_AVX2_END

#endif

}  // namespace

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

// Parameters on the 0..128 scale (global bytes may reach 255): amount,
// feedback, left delay, right delay, mod rate, mod depth, mod phase. Delay
// times count (N - 1024) / 128 samples per step: 8 for a 2048-slot chorus
// line, 248 for the 32768-slot global line.
void modDelaySet(ModDelay& md, const float* params) {
    const float delayStep = static_cast<float>((static_cast<int32_t>(md.mask) + 1 - 1024) / 128);
    md.wet = (params[ModDelayParamAmount] - 64.0f) / 64.0f;
    md.dry = 1.0f - (md.wet < 0.0f ? -md.wet : md.wet);
    md.feedback = (params[ModDelayParamFeedback] - 64.0f) / 64.0f;
    md.leftDelay = roundToInt(params[ModDelayParamLeftTime] * delayStep);
    md.rightDelay = roundToInt(params[ModDelayParamRightTime] * delayStep);
    md.lfoStep = roundToInt(CalcFreq(params[ModDelayParamModRate] * kParamScale) * kLfoStepScale * gRate.rateScale);
    md.depth = roundToInt(params[ModDelayParamModDepth] * kParamScale * 1023.0f);
    // (v - 64) / 128 of a cycle: half a cycle per 64 steps, so twice the
    // rounded half-scale value, wrapping modulo 2^32.
    const int32_t half = roundToInt((params[ModDelayParamModPhase] - 64.0f) * kParamScale * 2147483648.0f);
    md.lfoShift = static_cast<uint32_t>(half) * 2u;
}

namespace {

// One chorus frame in place, the reference steps.
inline void chorusFrame(DelayState& s, float* frame, float dry, float wet) {
    // The bias keeps recirculating lines out of the denormal range; DC
    // blockers downstream remove it.
    const float inL = frame[0] + kDenormalBias;
    const float inR = frame[1] + kDenormalBias;
    const float outR = inR * dry + s.rightTap(inR) * wet;
    const float outL = inL * dry + s.leftTap(inL) * wet;
    s.advance();
    frame[0] = outL;
    frame[1] = outR;
}

// One echo frame: one input feeds both lines; no dry path.
inline void echoFrame(DelayState& s, float in, float* frame, float wet) {
    const float x = in + kDenormalBias;
    frame[1] += s.rightTap(x) * wet;
    frame[0] += s.leftTap(x) * wet;
    s.advance();
}

#if PIANOLA_DELAY_LANES
PIANOLA_AVX2_BEGIN
namespace delay8 {

// The frames of a call up to its last group of eight, in lanes where they
// can be; returns the frames done.
int chorusLanes(DelayState& s, float* stereo, int n, float dry, float wet) {
    int j = 0;
    while (j + 8 <= n) {
        float* frames = stereo + 2 * j;
        F8 inL, inR, tapL, tapR;
        deinterleave(frames, inL, inR);
        inL = inL + kDenormalBias;
        inR = inR + kDenormalBias;
        if (!groupLanes(s, inL, inR, tapL, tapR)) {
            chorusFrame(s, frames, dry, wet);
            ++j;
            continue;
        }
        const F8 outR = inR * dry + tapR * wet;
        const F8 outL = inL * dry + tapL * wet;
        F8 first, second;
        interleave(outL, outR, first, second);
        lanesStore(frames, first);
        lanesStore(frames + 8, second);
        j += 8;
    }
    return j;
}

int echoLanes(DelayState& s, const float* in, float* dst, int n, float wet) {
    int j = 0;
    while (j + 8 <= n) {
        const F8 x = lanesLoad<F8>(in + j) + kDenormalBias;
        F8 tapL, tapR;
        if (!groupLanes(s, x, x, tapL, tapR)) {
            echoFrame(s, in[j], dst + 2 * j, wet);
            ++j;
            continue;
        }
        float* frames = dst + 2 * j;
        F8 first, second;
        interleave(tapL * wet, tapR * wet, first, second);
        lanesStore(frames, lanesLoad<F8>(frames) + first);
        lanesStore(frames + 8, lanesLoad<F8>(frames + 8) + second);
        j += 8;
    }
    return j;
}

}  // namespace delay8
PIANOLA_AVX2_END

// Whether the eight-frame lanes may run: AVX2 present, and a depth below
// 2^16 for their split product.
bool lanesFit(const DelayState& s) { return s.depth < 0x10000u && lanesWidest() >= kLanesAvx2; }
#endif

}  // namespace

void modDelayRenderStereo(ModDelay& md, float* stereo, int n) {
    const float wet = md.wet;
    if (wet == 0.0f) return;  // off: lines and LFO stay frozen
    const float dry = md.dry;
    DelayState s(md);
    int j = 0;
#if PIANOLA_DELAY_LANES
    if (lanesFit(s)) j = delay8::chorusLanes(s, stereo, n, dry, wet);
#endif
    for (; j < n; ++j) chorusFrame(s, stereo + 2 * j, dry, wet);
    s.store(md);
}

void modDelayRenderMono(ModDelay& md, const float* in, float* dst, int n) {
    const float wet = md.wet;
    if (wet == 0.0f) return;
    DelayState s(md);
    int j = 0;
#if PIANOLA_DELAY_LANES
    if (lanesFit(s)) j = delay8::echoLanes(s, in, dst, n, wet);
#endif
    for (; j < n; ++j) echoFrame(s, in[j], dst + 2 * j, wet);
    s.store(md);
}

void modDelaySetGlobal(ModDelay& md, const float* params) {
    modDelaySet(md, params);
    const double rate = Pow2d((params[ModDelayParamModRate] * kParamScale - 1.0) * 10.0);
    md.lfoStep = roundToInt(rate * static_cast<double>(kLfoStepScale) * static_cast<double>(gRate.rateScale));
}
