#include "engine/units/moddelay.h"

#include "engine/math/dsp.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"

// The eight-frame AVX2 kernels, on x86 where the lanes are built.
#if PIANOLA_LANES && (defined(__x86_64__) || defined(__i386__))
#define PIANOLA_DELAY_LANES 1
#include <immintrin.h>
#else
#define PIANOLA_DELAY_LANES 0
#endif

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

#define PIANOLA_AVX2 __attribute__((target("avx2"), always_inline)) inline

// tapPosition for depths below 2^16: with t = 2^16 th + tl, t * depth =
// 2^16 a + b (a = th depth, b = tl depth, each below 2^32) has its top 32
// bits in (a + (b >> 16)) >> 16 and its low 32 bits in (a << 16) + b.
PIANOLA_AVX2 void tapLanes(__m256i phase, __m256i depth, __m256i& whole, __m256& fraction) {
    const __m256i t = _mm256_xor_si256(_mm256_slli_epi32(phase, 1), _mm256_srai_epi32(phase, 31));
    const __m256i a = _mm256_mullo_epi32(_mm256_srli_epi32(t, 16), depth);
    const __m256i b = _mm256_mullo_epi32(_mm256_and_si256(t, _mm256_set1_epi32(0xFFFF)), depth);
    whole = _mm256_srli_epi32(_mm256_add_epi32(a, _mm256_srli_epi32(b, 16)), 16);
    const __m256i low = _mm256_add_epi32(_mm256_slli_epi32(a, 16), b);
    fraction = _mm256_mul_ps(_mm256_cvtepi32_ps(_mm256_srli_epi32(low, 9)), _mm256_set1_ps(kFractionScale));
}

// True when some frame k would read a slot that frame k' < k writes: the tap
// sits `back` slots behind frame k's write position and reads that slot and
// the next, so back modulo the length must not lie in 1 .. k + 1.
PIANOLA_AVX2 bool readsOwnWrites(__m256i back, __m256i mask, __m256i frames) {
    const __m256i near = _mm256_and_si256(_mm256_sub_epi32(back, _mm256_set1_epi32(1)), mask);
    return !_mm256_testz_si256(_mm256_cmpgt_epi32(_mm256_add_epi32(frames, _mm256_set1_epi32(1)), near),
                               _mm256_set1_epi32(-1));
}

// One line's eight taps (slot and slot + 1, interpolated as tapRead does)
// and the eight writes in + feedback * tap.
PIANOLA_AVX2 __m256 tapAndWrite(float* line, uint32_t writePos, __m256i slot, __m256i mask, __m256 fraction, __m256 in,
                                __m256 feedback) {
    // While the modulation's whole part holds still over the group (the
    // common case) the slots run consecutively: two plain loads replace the
    // gathers unless the nine slots wrap.
    __m256 s0, s1;
    const uint32_t first =
        static_cast<uint32_t>(_mm256_cvtsi256_si32(slot)) & static_cast<uint32_t>(_mm256_cvtsi256_si32(mask));
    const __m256i run =
        _mm256_add_epi32(_mm256_set1_epi32(_mm256_cvtsi256_si32(slot)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi32(run, slot)) == -1 &&
        first + 8u <= static_cast<uint32_t>(_mm256_cvtsi256_si32(mask))) {
        s0 = _mm256_loadu_ps(line + first);
        s1 = _mm256_loadu_ps(line + first + 1);
    } else {
        s0 = _mm256_i32gather_ps(line, _mm256_and_si256(slot, mask), 4);
        s1 = _mm256_i32gather_ps(line, _mm256_and_si256(_mm256_add_epi32(slot, _mm256_set1_epi32(1)), mask), 4);
    }
    const __m256 v =
        _mm256_add_ps(s0, _mm256_mul_ps(_mm256_sub_ps(_mm256_set1_ps(1.0f), fraction), _mm256_sub_ps(s1, s0)));
    _mm256_storeu_ps(line + writePos, _mm256_add_ps(in, _mm256_mul_ps(feedback, v)));
    return v;
}

// Eight frames through both taps; false when the group must go frame by
// frame.
PIANOLA_AVX2 bool groupLanes(DelayState& s, __m256 inL, __m256 inR, __m256& tapL, __m256& tapR) {
    if (s.writePos + 7u > s.mask) return false;
    const __m256i frames = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    const __m256i mask = _mm256_set1_epi32(static_cast<int32_t>(s.mask));
    const __m256i depth = _mm256_set1_epi32(static_cast<int32_t>(s.depth));
    const __m256i phase = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(s.phase)),
                                           _mm256_mullo_epi32(_mm256_set1_epi32(static_cast<int32_t>(s.step)), frames));
    __m256i wholeL, wholeR;
    __m256 fractionL, fractionR;
    tapLanes(_mm256_add_epi32(phase, _mm256_set1_epi32(static_cast<int32_t>(s.shift))), depth, wholeR, fractionR);
    tapLanes(phase, depth, wholeL, fractionL);
    const __m256i backR = _mm256_add_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(s.rightDelay)), wholeR), _mm256_set1_epi32(1));
    const __m256i backL = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(s.leftDelay)), wholeL);
    if (readsOwnWrites(backR, mask, frames) || readsOwnWrites(backL, mask, frames)) return false;
    const __m256i write = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int32_t>(s.writePos)), frames);
    const __m256 feedback = _mm256_set1_ps(s.feedback);
    tapR = tapAndWrite(s.rightLine, s.writePos, _mm256_sub_epi32(write, backR), mask, fractionR, inR, feedback);
    tapL = tapAndWrite(s.leftLine, s.writePos, _mm256_sub_epi32(write, backL), mask, fractionL, inL, feedback);
    s.phase += 8u * s.step;
    s.writePos = (s.writePos + 8u) & s.mask;
    return true;
}

// Eight interleaved frames split into their left and right samples, and
// back.
PIANOLA_AVX2 void deinterleave(const float* frames, __m256& left, __m256& right) {
    const __m256 a = _mm256_loadu_ps(frames), b = _mm256_loadu_ps(frames + 8);
    const __m256 l = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0));  // frames 0 1 4 5 | 2 3 6 7
    const __m256 r = _mm256_shuffle_ps(a, b, _MM_SHUFFLE(3, 1, 3, 1));
    left = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(l), 0xD8));
    right = _mm256_castpd_ps(_mm256_permute4x64_pd(_mm256_castps_pd(r), 0xD8));
}
PIANOLA_AVX2 void interleave(__m256 left, __m256 right, __m256& first, __m256& second) {
    const __m256 lo = _mm256_unpacklo_ps(left, right);  // frames 0 1 | 4 5
    const __m256 hi = _mm256_unpackhi_ps(left, right);  // frames 2 3 | 6 7
    first = _mm256_permute2f128_ps(lo, hi, 0x20);
    second = _mm256_permute2f128_ps(lo, hi, 0x31);
}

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
// The frames of a call up to its last group of eight, in lanes where they
// can be; returns the frames done.
__attribute__((target("avx2"))) int chorusLanes(DelayState& s, float* stereo, int n, float dry, float wet) {
    const __m256 bias = _mm256_set1_ps(kDenormalBias), dryLanes = _mm256_set1_ps(dry), wetLanes = _mm256_set1_ps(wet);
    int j = 0;
    while (j + 8 <= n) {
        float* frames = stereo + 2 * j;
        __m256 inL, inR, tapL, tapR;
        deinterleave(frames, inL, inR);
        inL = _mm256_add_ps(inL, bias);
        inR = _mm256_add_ps(inR, bias);
        if (!groupLanes(s, inL, inR, tapL, tapR)) {
            chorusFrame(s, frames, dry, wet);
            ++j;
            continue;
        }
        const __m256 outR = _mm256_add_ps(_mm256_mul_ps(inR, dryLanes), _mm256_mul_ps(tapR, wetLanes));
        const __m256 outL = _mm256_add_ps(_mm256_mul_ps(inL, dryLanes), _mm256_mul_ps(tapL, wetLanes));
        __m256 first, second;
        interleave(outL, outR, first, second);
        _mm256_storeu_ps(frames, first);
        _mm256_storeu_ps(frames + 8, second);
        j += 8;
    }
    return j;
}

__attribute__((target("avx2"))) int echoLanes(DelayState& s, const float* in, float* dst, int n, float wet) {
    const __m256 bias = _mm256_set1_ps(kDenormalBias), wetLanes = _mm256_set1_ps(wet);
    int j = 0;
    while (j + 8 <= n) {
        const __m256 x = _mm256_add_ps(_mm256_loadu_ps(in + j), bias);
        __m256 tapL, tapR;
        if (!groupLanes(s, x, x, tapL, tapR)) {
            echoFrame(s, in[j], dst + 2 * j, wet);
            ++j;
            continue;
        }
        float* frames = dst + 2 * j;
        __m256 first, second;
        interleave(_mm256_mul_ps(tapL, wetLanes), _mm256_mul_ps(tapR, wetLanes), first, second);
        _mm256_storeu_ps(frames, _mm256_add_ps(_mm256_loadu_ps(frames), first));
        _mm256_storeu_ps(frames + 8, _mm256_add_ps(_mm256_loadu_ps(frames + 8), second));
        j += 8;
    }
    return j;
}
#endif

#if PIANOLA_DELAY_LANES
// Whether the eight-frame lanes may run: AVX2 present, and a depth below
// 2^16 for their split product.
bool lanesFit(const DelayState& s) { return s.depth < 0x10000u && lanesWidest() == kLanesAvx2; }
#endif

}  // namespace

void modDelayRenderStereo(ModDelay& md, float* stereo, int n) {
    const float wet = md.wet;
    if (wet == 0.0f) return;  // off: lines and LFO stay frozen
    const float dry = md.dry;
    DelayState s(md);
    int j = 0;
#if PIANOLA_DELAY_LANES
    if (lanesFit(s)) j = chorusLanes(s, stereo, n, dry, wet);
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
    if (lanesFit(s)) j = echoLanes(s, in, dst, n, wet);
#endif
    for (; j < n; ++j) echoFrame(s, in[j], dst + 2 * j, wet);
    s.store(md);
}

void modDelaySetGlobal(ModDelay& md, const float* params) {
    modDelaySet(md, params);
    const double rate = Pow2d((params[ModDelayParamModRate] * kParamScale - 1.0) * 10.0);
    md.lfoStep = roundToInt(rate * static_cast<double>(kLfoStepScale) * static_cast<double>(gRate.rateScale));
}
