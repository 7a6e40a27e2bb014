#pragma once
// Formant synthesis building blocks: the two-pole resonator, the parameter
// block the speech render ramps per sample, and the process-wide speech
// tables (rate factors, output resonator, formant frame table).
#include <cstdint>

constexpr int kSpeechResonators = 7;
constexpr int kSpeechFrames = 69;
constexpr int kSpeechColumns = 19;
constexpr int kSpeechPauseFrame = 18;

// Columns of a formant frame. Frequencies and widths in Hz; levels in level
// units, where v means the gain 2^((v - 70) / 6) (70 is 1.0, 64 is 0.5).
enum SpeechColumn : int {
    SpeechFormant1Freq,  // resonator 1
    SpeechFormant1Width,
    SpeechFormant2Freq,  // resonator 2
    SpeechFormant2Width,
    SpeechFormant3Freq,  // resonator 3
    SpeechFormant3Width,
    SpeechNasalFreq,    // resonator 0
    SpeechVoiceLevel,   // voiced excitation (the channel's own voices)
    SpeechBreathLevel,  // noise mixed into the voiced excitation
    SpeechNoiseLevel,   // noise mixed into the difference signal (frication)
    SpeechBypassLevel,  // difference signal around the resonators
    SpeechFormant1Level,
    SpeechFormant2Level,
    SpeechFormant3Level,
    SpeechFormant4Level,  // resonator 4
    SpeechNasalLevel,     // resonator 0
    SpeechHighLevel,      // resonators 5 and 6
    SpeechSteps,          // frame length in steps
    SpeechBlendRank,      // shapes and gates the blend into and out of the frame
};

// y[n] = a*x[n] + b*y[n-1] + c*y[n-2]
struct ResonatorCoefficients {
    float a;  // input gain
    float b;  // first feedback, 2r cos(theta)
    float c;  // second feedback, -r^2
};

struct Resonator {
    const ResonatorCoefficients* coeffs;
    float y1;  // last output
    float y2;  // output before that
};

// Everything the render ramps between ticks: 21 resonator coefficients, then
// four linear gains.
struct SpeechParamBlock {
    ResonatorCoefficients resonator[kSpeechResonators];
    float voiceGain;
    float breathGain;
    float noiseGain;
    float bypassGain;
};
constexpr int kSpeechParamValues = 25;
static_assert(sizeof(SpeechParamBlock) == kSpeechParamValues * sizeof(float));

// Shared by every instance, like the rate constants; set by speechInit and
// speechReset.
struct SpeechTables {
    float twoPiOverRate;           // 2 pi / sr: radians per sample of 1 Hz
    float minusPiOverRate;         // -pi / sr: pole radius exponent per Hz of bandwidth
    ResonatorCoefficients output;  // fixed output resonator, 12 kHz
    float frames[kSpeechFrames][kSpeechColumns];
};
// Hidden, as the rate constants are (engine/math/rate.h).
extern SpeechTables gSpeech __attribute__((visibility("hidden")));

// The frame table as integers, row per frame, in the column order above.
extern const int16_t kSpeechFrameSource[kSpeechFrames][kSpeechColumns] __attribute__((visibility("hidden")));

// Tunes a resonator to F Hz with bandwidth W Hz and gain G at 0 Hz:
// r = e^(-pi W / sr), b = 2r cos(2 pi F / sr), c = -r^2, a = G (1 - b - c).
void resonatorSet(ResonatorCoefficients& rc, float freq, float width, float gain);
// Same in double precision, rounded once per coefficient (set-up code that
// runs in the caller's extended precision).
void resonatorSetPrecise(ResonatorCoefficients& rc, double freq, double width, double gain);

inline float resonatorRun(const ResonatorCoefficients& rc, float& y1, float& y2, float x) {
    const float y = rc.a * x + rc.b * y1 + rc.c * y2;
    y2 = y1;
    y1 = y;
    return y;
}

inline float resonatorStep(Resonator& r, float x) { return resonatorRun(*r.coeffs, r.y1, r.y2, x); }
