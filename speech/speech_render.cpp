// The synthesis half of the speech synthesizer: set-up of the formant
// targets and the per-sample render through the seven resonators.
#include <cmath>
#include <cstring>

#include "engine/math/dsp.h"
#include "engine/math/exactmath.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"
#include "speech/formant.h"
#include "speech/speech.h"

namespace {

// Where each resonator takes its frequency, bandwidth and level from: a frame
// column, or (column -1) a fixed value that does not change between frames.
struct ResonatorSource {
    int freqColumn;
    float freq;
    int widthColumn;
    float width;
    int levelColumn;
};

constexpr ResonatorSource kResonatorSources[kSpeechResonators] = {
    {SpeechNasalFreq, 0.0f, -1, 100.0f, SpeechNasalLevel},                       // 0: nasal, on s
    {SpeechFormant1Freq, 0.0f, SpeechFormant1Width, 0.0f, SpeechFormant1Level},  // 1: F1, on s
    {SpeechFormant2Freq, 0.0f, SpeechFormant2Width, 0.0f, SpeechFormant2Level},  // 2: F2, on f
    {SpeechFormant3Freq, 0.0f, SpeechFormant3Width, 0.0f, SpeechFormant3Level},  // 3: F3, on f
    {-1, 3200.0f, -1, 200.0f, SpeechFormant4Level},                              // 4: F4, on f
    {-1, 4000.0f, -1, 500.0f, SpeechHighLevel},                                  // 5: high, on f
    {-1, 6000.0f, -1, 800.0f, SpeechHighLevel},                                  // 6: high, on f
};

constexpr float kHighpassCoefficient = 0.012f;  // one-pole high-pass, corner near 84 Hz at 44.1 kHz

inline float levelToGain(float level) { return Pow2((level - 70.0f) / 6.0f); }
inline double levelToGain(double level) { return Pow2d((level - 70.0) / 6.0); }

inline void setResonator(ResonatorCoefficients& rc, float f, float w, float g) { resonatorSet(rc, f, w, g); }
inline void setResonator(ResonatorCoefficients& rc, double f, double w, double g) { resonatorSetPrecise(rc, f, w, g); }

// Blend of frame a toward frame b by t, computed in Real (float in the
// engine's mode, double for the set-up code that runs in the caller's
// extended precision). Levels are blended before they become gains, so the
// blend is linear in level units.
template <typename Real>
void setTargetsIn(const SpeechSynth& s, int frameA, int frameB, float t, SpeechParamBlock& block) {
    const float* a = gSpeech.frames[frameA];
    const float* b = gSpeech.frames[frameB];
    const Real tr = t;
    auto mix = [&](int column) -> Real {
        const Real p = a[column];
        const Real q = b[column];
        return p + (q - p) * tr;
    };
    auto value = [&](int column, float fixed) -> Real { return column < 0 ? Real(fixed) : mix(column); };

    const Real scale = s.formantScale;
    for (int k = 0; k < kSpeechResonators; ++k) {
        const ResonatorSource& src = kResonatorSources[k];
        const Real freq = value(src.freqColumn, src.freq) * scale;
        const Real width = value(src.widthColumn, src.width);
        const Real gain = levelToGain(mix(src.levelColumn));
        setResonator(block.resonator[k], freq, width, gain);
    }
    block.voiceGain = static_cast<float>(levelToGain(mix(SpeechVoiceLevel)));
    block.breathGain = static_cast<float>(levelToGain(mix(SpeechBreathLevel)));
    block.noiseGain = static_cast<float>(levelToGain(mix(SpeechNoiseLevel)));
    block.bypassGain = static_cast<float>(levelToGain(mix(SpeechBypassLevel)));
}

template <typename Real>
void restartIn(SpeechSynth& s) {
    for (int k = 0; k < kSpeechResonators; ++k) s.resonators[k].coeffs = &s.current.resonator[k];
    s.outputResonator.coeffs = &gSpeech.output;
    setTargetsIn<Real>(s, kSpeechPauseFrame, kSpeechPauseFrame, 0.0f, s.current);
    setTargetsIn<Real>(s, kSpeechPauseFrame, kSpeechPauseFrame, 0.0f, s.target);
    s.prevFrame = s.curFrame = kSpeechPauseFrame;
    s.frameSlot = 4;  // past the last slot: the next frame boundary fetches a new item
}

// The tables are shared by every engine of the process, and another one may
// be rendering on another thread: they are written only when they change.
void tablesAdopt(const SpeechTables& t) {
    if (std::memcmp(&t, &gSpeech, sizeof t) != 0) gSpeech = t;
}

}  // namespace

void speechInit(SpeechSynth&, int32_t sampleRate) {
    const double twoPi = 6.283185307179586;  // 2 pi rounded to double
    SpeechTables t = gSpeech;
    t.twoPiOverRate = static_cast<float>(twoPi / static_cast<double>(sampleRate > 0 ? sampleRate : 1));
    t.minusPiOverRate = -0.5f * t.twoPiOverRate;
    tablesAdopt(t);
}

// Runs in the caller's floating-point mode (engine initialisation), so the
// coefficients are computed in double and rounded once.
void speechReset(SpeechSynth& s) {
    SpeechTables t = gSpeech;
    for (int j = 0; j < kSpeechFrames; ++j)
        for (int i = 0; i < kSpeechColumns; ++i) t.frames[j][i] = kSpeechFrameSource[j][i];
    resonatorSetPrecise(t.output, 12000.0, 4000.0, 2.0);
    tablesAdopt(t);
    s.formantScale = 1.0f;
    restartIn<double>(s);
    s.speed = 3;
    s.textStart = s.textPos = s.texts[0] ? s.texts[0] : "";
    s.lastSource = 0.0f;
}

void speechRestart(SpeechSynth& s) { restartIn<float>(s); }

void speechSetTargets(SpeechSynth& s, int frameA, int frameB, float t, SpeechParamBlock& block) {
    setTargetsIn<float>(s, frameA, frameB, t, block);
}

namespace {

// White noise in [-1, 1) from the generator, then a one-pole low-pass
// (pole 0.75) scaled by 0.25 tilts it toward the low end.
inline float noiseStep(uint32_t& seed, float& state) {
    seed = lcgNext(seed);
    state = mantissaSigned(seed) + 0.75f * state;
    return 0.25f * state;
}

inline float run(const float* k, float& y1, float& y2, float x) {
    const float y = k[0] * x + k[1] * y1 + k[2] * y2;
    y2 = y1;
    y1 = y;
    return y;
}

}  // namespace

float speechNoise(SpeechSynth& s) { return noiseStep(s.noiseSeed, s.noiseState); }

// Signal path per sample, with x the left input:
//   s = voice * x + breath * noise           (source)
//   f = noise' * noise + s - s[n-1]          (difference signal, +6 dB/oct)
//   u = bypass * f + R0(s) + R1(s) - R2(f) + R3(f) - R4(f) + R5(f) - R6(f)
//   two one-pole high-passes, then out = Rout(w) - w.
// All 25 block values ramp linearly from current to target over the n samples.
void speechRender(SpeechSynth& s, float* buffer, int n) {
    if (n <= 0) return;
    // The ramp runs over 28 values (25 and three unused) so that it works on
    // whole groups of four.
    constexpr int kRamp = 28;
    alignas(16) float cur[kRamp] = {};
    alignas(16) float inc[kRamp] = {};
    alignas(16) float tgt[kRamp] = {};
    std::memcpy(cur, &s.current, sizeof s.current);
    std::memcpy(tgt, &s.target, sizeof s.target);
    const float count = static_cast<float>(n);
    for (int k = 0; k < kSpeechParamValues; ++k) inc[k] = (tgt[k] - cur[k]) / count;

    float y1[kSpeechResonators];
    float y2[kSpeechResonators];
    for (int k = 0; k < kSpeechResonators; ++k) {
        y1[k] = s.resonators[k].y1;
        y2[k] = s.resonators[k].y2;
    }
    const float outCoeffs[3] = {gSpeech.output.a, gSpeech.output.b, gSpeech.output.c};
    float outY1 = s.outputResonator.y1;
    float outY2 = s.outputResonator.y2;
    uint32_t seed = s.noiseSeed;
    float noiseState = s.noiseState;
    float lastSource = s.lastSource;
    float hp1 = s.highpass1;
    float hp2 = s.highpass2;

    constexpr int kVoice = 21, kBreath = 22, kNoise = 23, kBypass = 24;
    for (int j = 0; j < n; ++j) {
        for (int k = 0; k < kRamp; ++k) cur[k] += inc[k];
        const float x = buffer[2 * j];
        const float src = cur[kVoice] * x + cur[kBreath] * noiseStep(seed, noiseState);
        const float r0 = run(cur + 0, y1[0], y2[0], src);
        const float r1 = run(cur + 3, y1[1], y2[1], src);
        const float diff = cur[kNoise] * noiseStep(seed, noiseState) + src - lastSource;
        lastSource = src;
        float acc = r0 + r1;
        acc = run(cur + 6, y1[2], y2[2], diff) - acc;
        acc = run(cur + 9, y1[3], y2[3], diff) - acc;
        acc = run(cur + 12, y1[4], y2[4], diff) - acc;
        acc = run(cur + 15, y1[5], y2[5], diff) - acc;
        acc = run(cur + 18, y1[6], y2[6], diff) - acc;
        const float u = cur[kBypass] * diff - acc;
        const float v = u - hp1;
        hp1 = hp1 + kHighpassCoefficient * v;
        const float w = v - hp2;
        hp2 = hp2 + kHighpassCoefficient * w;
        const float out = run(outCoeffs, outY1, outY2, w) - w;
        buffer[2 * j] = out;
        buffer[2 * j + 1] = out;
    }

    std::memcpy(&s.current, cur, sizeof s.current);
    // A filter state that is no longer finite (a runaway excitation) would
    // keep the channel silent for good: the filters start clean instead.
    float state[2 * kSpeechResonators + 5];
    for (int k = 0; k < kSpeechResonators; ++k) {
        state[2 * k] = y1[k];
        state[2 * k + 1] = y2[k];
    }
    state[2 * kSpeechResonators] = outY1;
    state[2 * kSpeechResonators + 1] = outY2;
    state[2 * kSpeechResonators + 2] = lastSource;
    state[2 * kSpeechResonators + 3] = hp1;
    state[2 * kSpeechResonators + 4] = hp2;
    if (!samplesFinite(state, 2 * kSpeechResonators + 5) || !samplesFinite(&noiseState, 1)) {
        for (int k = 0; k < kSpeechResonators; ++k) y1[k] = y2[k] = 0.0f;
        outY1 = outY2 = lastSource = hp1 = hp2 = noiseState = 0.0f;
    }
    for (int k = 0; k < kSpeechResonators; ++k) {
        s.resonators[k].y1 = y1[k];
        s.resonators[k].y2 = y2[k];
    }
    s.outputResonator.y1 = outY1;
    s.outputResonator.y2 = outY2;
    s.noiseSeed = seed;
    s.noiseState = noiseState;
    s.lastSource = lastSource;
    s.highpass1 = hp1;
    s.highpass2 = hp2;
}
