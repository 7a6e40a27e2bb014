/*
 * Checks a formant speech synthesiser from its frame table through to the rendered samples. Rows
 * of the table are blended into blocks of filter coefficients and gains, and the render ramps the
 * current block to the target block while it filters the left input. The tests compare these
 * stages with closed formulas, with measured spectra and with a plain second version of the signal
 * path. The table and the output filter live in the global gSpeech, which all tests share, so the
 * fixture initialises and resets the synth before each test, and a test that alters the table must
 * do so after a reset.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/math/fpmode.h"
#include "speech/phonemes.h"
#include "speech/speech.h"

namespace {

// This must equal the rate given to speechInit in SetUp, because shapeOf and amplitudeAt turn
// angles into Hz with it. Coefficients made for another rate need their own conversion.
constexpr double kRate = 44100.0;

// Pole radius, centre frequency (Hz) and gain at 0 Hz of a resonator.
struct ResonatorShape {
    double radius, freq, gain;
};
// Works back from the recursion y = a*x + b*y1 + c*y2. Its poles are a conjugate pair with b =
// 2r*cos(theta) and c = -r*r, which gives radius and angle, and setting x and y constant gives the
// gain a / (1 - b - c). It needs c below 0 and b within 2r either way; with real poles the acos
// yields NaN.
ResonatorShape shapeOf(const ResonatorCoefficients& rc) {
    const double r = std::sqrt(-static_cast<double>(rc.c));
    const double theta = std::acos(rc.b / (2.0 * r));
    return {r, theta * kRate / (2.0 * std::acos(-1.0)), rc.a / (1.0 - rc.b - rc.c)};
}

class SpeechFormant : public ::testing::Test {
protected:
    void SetUp() override {
        speechInit(s, 44100);
        speechReset(s);
    }
    // Puts the same frame in both blocks, so the ramp has nothing to move and the sound is steady.
    // Only the parameters change: filter memories keep what an earlier render left in them.
    void holdFrame(int frame) {
        speechSetTargets(s, frame, frame, 0.0f, s.current);
        speechSetTargets(s, frame, frame, 0.0f, s.target);
    }
    // Renders `frames` sample frames of a saw (period in samples) in the left
    // channel and `right` in the right, in engine-sized blocks; returns the
    // interleaved output.
    std::vector<float> renderSaw(int frames, int period, float right = 0.0f) {
        std::vector<float> buf(2 * frames);
        for (int i = 0; i < frames; ++i) {
            // The saw climbs from -1 to just under 1: with a period of 441 the last sample is 2 *
            // 440 / 441 - 1, about 0.995.
            buf[2 * i] = 2.0f * static_cast<float>(i % period) / static_cast<float>(period) - 1.0f;
            buf[2 * i + 1] = right;
        }
        // The render works in place, so the input is overwritten. The last block may be short:
        // 4410 frames make 34 blocks of 128 and one of 58.
        for (int i = 0; i < frames; i += 128) speechRender(s, &buf[2 * i], std::min(128, frames - i));
        return buf;
    }

    FpModeGuard guard;
    SpeechSynth s{};
};

// Amplitude of the component at freq Hz of the left channel of an
// interleaved signal, over len samples from start.
double amplitudeAt(const std::vector<float>& buf, int start, int len, double freq) {
    double re = 0.0, im = 0.0;
    const double w = 2.0 * std::acos(-1.0) * freq / kRate;
    // Correlates the signal with a cosine and a sine, so the phase does not matter. The factor 2 /
    // len returns a sine's own amplitude, provided that len spans whole cycles of freq; otherwise
    // other components leak into the sum.
    for (int i = 0; i < len; ++i) {
        re += buf[2 * (start + i)] * std::cos(w * i);
        im -= buf[2 * (start + i)] * std::sin(w * i);
    }
    return 2.0 * std::hypot(re, im) / len;
}

// The render's signal path written out step by step with the building
// blocks, for comparison with the optimised loop.
float& blockValue(SpeechParamBlock& b, int k) {
    // Numbers the values of a block in a row: a, b and c of each resonator, then the four gains.
    // With seven resonators, k = 7 is b of resonator 2 and k = 21 is voiceGain. It returns a
    // reference because the ramp writes through it.
    if (k < 3 * kSpeechResonators) {
        ResonatorCoefficients& rc = b.resonator[k / 3];
        return k % 3 == 0 ? rc.a : k % 3 == 1 ? rc.b : rc.c;
    }
    float* gains[4] = {&b.voiceGain, &b.breathGain, &b.noiseGain, &b.bypassGain};
    return *gains[k - 3 * kSpeechResonators];
}

// Renders n frames in place and carries the filter memories, noise and last source over to the
// next call, as the real render has to. n must not be 0, since the ramp divides by it.
void referenceRender(SpeechSynth& r, float* buffer, int n) {
    // The synth may be a copy of another, whose filter pointers would still lead to the block they
    // were copied from. Aiming them at this synth's current block also lets the filters see each
    // step of the ramp.
    for (int k = 0; k < kSpeechResonators; ++k) r.resonators[k].coeffs = &r.current.resonator[k];
    r.outputResonator.coeffs = &gSpeech.output;
    float inc[kSpeechParamValues];
    for (int k = 0; k < kSpeechParamValues; ++k)
        inc[k] = (blockValue(r.target, k) - blockValue(r.current, k)) / static_cast<float>(n);
    for (int j = 0; j < n; ++j) {
        // The step comes before the sample is made, so the first sample is already one step on and
        // the last one uses the target, apart from rounding. From 0 to 1 over four frames the
        // values are 0.25, 0.5, 0.75 and 1.
        for (int k = 0; k < kSpeechParamValues; ++k) blockValue(r.current, k) += inc[k];
        const float x = buffer[2 * j];
        // Each sample draws noise twice, first for breath and then for the noise gain below.
        // Swapping the draws would hand each gain the other's value and break the exact match.
        const float s = r.current.voiceGain * x + r.current.breathGain * speechNoise(r);
        const float y0 = resonatorStep(r.resonators[0], s);
        const float y1 = resonatorStep(r.resonators[1], s);
        // The first two resonators get the source itself; the later ones and the bypass get its
        // change since the last sample, plus noise.
        const float f = r.current.noiseGain * speechNoise(r) + s - r.lastSource;
        r.lastSource = s;
        float acc = y0 + y1;
        // The signs alternate. After resonator 6 the sum is y6 - y5 + y4 - y3 + y2 - (y0 + y1), so
        // the order of the resonators matters.
        for (int k = 2; k < kSpeechResonators; ++k) acc = resonatorStep(r.resonators[k], f) - acc;
        const float u = r.current.bypassGain * f - acc;
        // Two high-pass stages in a row: each subtracts a running mean that moves 0.012 of the way
        // to its input per sample. A constant input of 1 leaves the first stage as 1, 0.988, 0.976
        // and so on towards 0.
        const float v = u - r.highpass1;
        r.highpass1 = r.highpass1 + 0.012f * v;
        const float w = v - r.highpass2;
        r.highpass2 = r.highpass2 + 0.012f * w;
        // The output resonator has a gain of 2 at 0 Hz, so taking away its input leaves low
        // frequencies at a gain of 1.
        const float out = resonatorStep(r.outputResonator, w) - w;
        buffer[2 * j] = out;
        buffer[2 * j + 1] = out;
    }
}

// The frame table in its compact form: per column a multiplier (10, 10, 20,
// 10, 20, 10, 10, then 1), and 1311 signed bytes in column order whose single
// running sum, times the column's multiplier, is each value.
const int8_t kCompactFrames[kSpeechColumns * kSpeechFrames] = {
    // column 0
    49, 30, -15, 0, 15, -30, -30, 0, 0, 0, 21, -21, 9, 0, -9, 0, 45, -39, 24, 9, -18, -21, 0,
    0, 30, -9, -9, 18, 30, -60, 9, -9, 0, 0, 27, 0, 2, 0, 0, 13, -12, 0, -12, 0, 12, 30,
    -42, -18, 0, 0, 30, -21, 21, 0, -9, 0, -21, 21, -21, 0, 51, -45, 3, -9, 0, 6, 3, 0, 0,
    // column 1
    -22, 7, -7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -2, 0, 12, -10, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 14, -14, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // column 2
    68, 15, -9, 21, -57, -3, -3, 0, 0, 51, 12, -12, -9, 0, 9, 0, 12, 15, -42, -3, 0, 3, 0,
    0, 0, 30, 6, -36, -30, 45, 12, -27, 0, 0, 0, -27, 3, 39, -48, 3, 30, -33, 9, 0, -9, 24,
    -15, -12, 0, 0, 36, -3, -12, 0, 27, 24, -21, 0, 0, 0, -21, -24, 27, -33, 36, 51, -39, 15, -15,
    // column 3
    -77, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 8, 13, -15, -6, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // column 4
    116, 0, 0, 0, 0, 0, 0, 0, 0, 9, -6, 6, -6, 0, 6, 0, -9, 35, -35, 0, 3, 3, 0,
    0, -6, 3, 18, -21, 0, 9, -6, 3, 0, 0, -6, 0, -15, 21, 9, -15, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 3, -48, 0, 51, -3, 6, 0, 0, 0, -9, -15, 18, -27, 30, 18, -21, 0, 0,
    // column 5
    -113, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -3, 14, -16, 5, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, -8, 15, -7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // column 6
    12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 9, -9, -9, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // column 7
    35, 0, 0, 0, 0, 0, 0, 0, 0, -62, 0, 62, -26, 26, 0, 0, 0, 0, -62, 62, -62, 62, 0,
    0, -62, 62, 0, 0, 0, 0, 0, -62, 0, 0, 62, 0, 0, 0, -10, 10, 0, 0, 0, 0, 0, 0,
    0, -62, 0, 0, 0, 62, 0, -12, -50, 0, 0, 0, 0, 0, 62, 0, 0, 0, -62, 62, -22, 22, 0,
    // column 8
    -62, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, -60, 0, 0, 0, 0, 0, 0, 0, 0, 32, -32, 0,
    0, 60, -60, 0, 0, 0, 0, 0, 60, 0, 0, -60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 60, 0, 0, -60, 0, 0, 0, 32, 28, 0, 0, 0, 0, -60, 0, 0, 0, 60, -60, 20, -20, 0,
    // column 9
    0, 0, 0, 0, 0, 0, 0, 0, 0, 60, 0, -60, 60, -60, 0, 0, 0, 0, 0, 0, 54, -54, 0,
    0, 60, -60, 0, 0, 0, 0, 0, 60, 0, 0, -60, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 60, 0, 0, -60, 0, 0, 0, 60, 0, 0, 0, 0, 0, -60, 0, 0, 0, 60, -60, 60, -60, 0,
    // column 10
    -19, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 70, -70, 0, 0, 0, 0, 0, 0, 70, -70, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    // column 11
    83, 0, 0, 0, 0, 0, -26, 0, -54, 0, 0, 61, -2, 0, 9, 0, 12, 0, -80, 80, -80, 65, 0,
    0, 0, 15, 0, 0, 0, -19, -2, -59, 0, 0, 66, 0, -10, 9, -15, 30, 0, 0, 0, 0, 0, 0,
    0, -80, 54, 0, -54, 59, 13, 0, -72, 0, 0, 0, 0, 0, 80, 0, -21, 14, -73, 80, -21, 0, 0,
    // column 12
    21, -3, -2, -3, 7, -4, -75, 79, -79, 0, 61, -61, 61, 0, 7, -10, 14, -9, -63, 75, -45, -30, 75,
    -10, 1, 0, -1, 15, -1, -79, 56, -56, 80, -10, -14, 0, 4, 5, -5, 17, 3, -5, -3, 0, 3, 2,
    -5, -72, 79, -11, -68, 70, -5, 0, -7, 3, -61, 56, -56, 0, 73, -5, 2, -12, 12, -7, -9, 2, -2,
    // column 13
    9, 5, -3, 3, -9, -7, -52, 73, -73, 0, 72, -72, 56, 0, 9, -11, 14, -2, -66, 63, -33, -30, 70,
    -11, -3, 9, 1, -3, -4, -59, 66, -66, 80, -10, -14, 0, 7, 2, 0, -13, 11, -11, 6, 0, -6, 13,
    -7, -58, 73, -10, -63, 66, -1, 0, -7, 14, -72, 58, 10, -10, 3, -14, 19, -15, 19, -2, -14, 12, -12,
    // column 14
    2, 5, -2, 2, -9, -5, -47, 68, -68, 0, 61, -61, 58, 0, 17, -10, -4, 0, -61, 56, -56, 0, 54,
    -10, 8, 7, 2, -5, -4, -52, 56, -56, 59, -10, 2, 0, -51, 50, -20, 15, 11, -9, 5, 0, -5, 11,
    -6, -52, 68, -10, -58, 63, -63, 0, 70, -9, -61, 52, 28, -10, -16, -14, 23, -63, 49, 12, 5, -10, 10,
    // column 15
    -66, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 72, 0, 0, -72, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 56, -56, 0, 66, -10, 10, -10, 0, -10, -46, 0, 56, -56, 46, -46, 66, -20, 0,
    // column 16
    -31, 0, 0, 0, 0, 0, 0, 0, 0, 46, -10, 0, 10, -20, -10, -16, 0, 0, 0, 0, 46, -46, 0,
    0, 26, -26, 0, 0, 0, 26, -10, 10, 0, -10, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
    0, 0, 0, 0, 0, 0, 0, 0, 46, -20, 10, -10, -26, 0, 0, 0, 0, 0, 0, 0, 0, 26, 0,
    // column 17
    -21, 1, 1, 0, 9, -5, 2, -11, -1, 4, 4, 0, -4, 0, -3, 0, 3, 3, -2, 11, -4, 0, -11,
    1, 3, 1, 0, 0, 0, -2, -1, 5, -7, 3, 4, 0, 0, 0, 0, -2, 0, 0, -2, 2, 0, 0,
    0, 2, -7, 1, 4, -6, 11, -1, 2, 0, -6, 9, -14, 1, 4, 3, -5, 4, 4, -5, -3, 0, 0,
    // column 18
    -2, 0, 0, 0, 0, 0, 24, 3, -3, -3, -5, 8, -6, 0, 9, -3, -24, 0, 29, -29, 16, 8, 3,
    -3, -17, -7, 0, 0, 0, 24, -6, 3, 6, -6, -12, 0, 0, 0, 0, -9, 0, 0, 0, 0, 0, 0,
    0, 21, 6, -6, 6, 1, -20, 0, 8, 0, 5, -5, 11, -6, -21, 0, 18, -10, 8, -8, 10, 0, 0,
};

}  // namespace

TEST_F(SpeechFormant, FrameTableMatchesItsCompactForm) {
    const int multiplier[kSpeechColumns] = {10, 10, 20, 10, 20, 10, 10, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
    int sum = 0;
    for (int i = 0; i < kSpeechColumns; ++i) {
        for (int j = 0; j < kSpeechFrames; ++j) {
            // The sum is never reset between columns. Column 0 begins 49, 30, -15, 0, 15, so frame
            // 4 has the sum 79 and the value 790. The column ends at 28, and the -22 that opens
            // column 1 makes 6, times 10 is 60. A wrong byte therefore shifts everything after it.
            sum += kCompactFrames[i * kSpeechFrames + j];
            EXPECT_EQ(gSpeech.frames[j][i], static_cast<float>(multiplier[i] * sum)) << "frame " << j << " column " << i;
        }
    }
    // Landmarks the sequencing depends on.
    EXPECT_EQ(gSpeech.frames[kSpeechPauseFrame][SpeechVoiceLevel], 0.0f);
    EXPECT_EQ(gSpeech.frames[8][SpeechSteps], 0.0f);
    EXPECT_EQ(gSpeech.frames[51][SpeechSteps], 0.0f);
    EXPECT_EQ(gSpeech.frames[4][SpeechFormant1Freq], 790.0f);
    EXPECT_EQ(gSpeech.frames[4][SpeechFormant2Freq], 880.0f);
}

TEST(SpeechPhonemeTable, EveryFrameIsUsedExceptTheTwoSpares) {
    bool used[kSpeechFrames] = {};
    for (int p = 0; p < kSpeechPhonemes; ++p) {
        ASSERT_GE(kSpeechPhonemeTable[p].frames[0], 0) << p;
        for (int slot = 0; slot < kSpeechPhonemeFrames; ++slot) {
            const int f = kSpeechPhonemeTable[p].frames[slot];
            // This must stop the test, as f is about to index used. A negative entry marks a slot
            // without a frame, which only the first slot may not have.
            ASSERT_LT(f, kSpeechFrames) << p;
            if (f >= 0) used[f] = true;
        }
    }
    // The comparison works both ways: it fails when a frame falls out of use and also when 44 or
    // 64 comes into use.
    for (int f = 0; f < kSpeechFrames; ++f) EXPECT_EQ(used[f], f != 44 && f != 64) << f;
    EXPECT_EQ(kSpeechPhonemeTable[kSpeechPause].frames[0], kSpeechPauseFrame);
}

TEST_F(SpeechFormant, NoiseFromAZeroSeed) {
    s.noiseSeed = 0;
    s.noiseState = 0.0f;
    EXPECT_FLOAT_EQ(speechNoise(s), -0.14433759f);
    EXPECT_FLOAT_EQ(speechNoise(s), -0.050764635f);
    EXPECT_FLOAT_EQ(speechNoise(s), 0.19054312f);
}

TEST_F(SpeechFormant, ResonatorSetHitsFrequencyBandwidthAndGain) {
    ResonatorCoefficients rc;
    resonatorSet(rc, 790.0f, 60.0f, 0.5f);
    const ResonatorShape shape = shapeOf(rc);
    EXPECT_NEAR(shape.freq, 790.0, 0.5);
    // A bandwidth of B Hz means a pole radius of exp(-pi * B / rate), here about 0.99573 for 60
    // Hz.
    EXPECT_NEAR(shape.radius, std::exp(-std::acos(-1.0) * 60.0 / kRate), 1e-6);
    EXPECT_NEAR(shape.gain, 0.5, 1e-4);

    // The step is the plain two-pole recursion.
    Resonator r{&rc, 0.0f, 0.0f};
    // An impulse followed by silence shows the coefficients one at a time: a, then b * a, then b *
    // y1 + c * y0.
    const float y0 = resonatorStep(r, 1.0f);
    const float y1 = resonatorStep(r, 0.0f);
    EXPECT_EQ(y0, rc.a);
    EXPECT_EQ(y1, rc.b * rc.a);
    EXPECT_EQ(resonatorStep(r, 0.0f), rc.b * y1 + rc.c * y0);
}

TEST_F(SpeechFormant, PauseFrameIsNearlySilent) {
    // After reset both blocks hold the pause frame: voice level 0, resonators
    // 0 to 4 at level -16, resonators 5 and 6 at -1.
    EXPECT_NEAR(s.current.voiceGain, 3.08e-4, 0.01e-4);
    for (int k = 0; k < kSpeechResonators; ++k) {
        // A level L stands for a gain of 2^((L - 70) / 6), so six units double it. Level -16 gives
        // the exponent -86 / 6 and level -1 gives -71 / 6.
        const double expect = k < 5 ? std::exp2(-86.0 / 6.0) : std::exp2(-71.0 / 6.0);
        EXPECT_NEAR(shapeOf(s.current.resonator[k]).gain, expect, expect * 1e-3) << k;
    }
    // Equal blocks mean that the first render after a reset starts without a ramp.
    EXPECT_EQ(std::memcmp(&s.current, &s.target, sizeof s.current), 0);

    const std::vector<float> paused = renderSaw(4410, 441);
    holdFrame(4);
    const std::vector<float> spoken = renderSaw(4410, 441);
    float pausedPeak = 0.0f, spokenPeak = 0.0f;
    for (size_t i = 0; i < paused.size(); ++i) {
        pausedPeak = std::max(pausedPeak, std::fabs(paused[i]));
        spokenPeak = std::max(spokenPeak, std::fabs(spoken[i]));
    }
    EXPECT_LT(pausedPeak, 1e-4f);
    EXPECT_GT(spokenPeak, 0.05f);
}

TEST_F(SpeechFormant, OutputIsMonoAndIgnoresTheRightInput) {
    holdFrame(4);
    // Both renders must start from the same state, filter memories and noise included. renderSaw
    // works on s, so the untouched copy is swapped in for the second one.
    SpeechSynth twin = s;
    std::vector<float> a = renderSaw(1024, 200, 0.7f);
    std::swap(s, twin);
    std::vector<float> b = renderSaw(1024, 200, -0.3f);
    for (int i = 0; i < 1024; ++i) {
        ASSERT_EQ(a[2 * i], a[2 * i + 1]) << i;
        ASSERT_EQ(a[2 * i], b[2 * i]) << i;
    }
}

TEST_F(SpeechFormant, RenderRampsCurrentToTarget) {
    // Only the target moves to frame 4; current still holds the pause frame from the reset, so
    // there is a real ramp to follow.
    speechSetTargets(s, 4, 4, 0.0f, s.target);
    const SpeechParamBlock start = s.current;
    std::vector<float> buf(2 * 128, 0.0f);
    speechRender(s, buf.data(), 64);
    // Each call ramps over its own length, whatever the engine's frame size.
    const float* cur = &s.current.resonator[0].a;
    // Reads a block as one flat array, which holds only while it consists of kSpeechParamValues
    // floats without gaps, beginning with resonator 0.
    const float* tgt = &s.target.resonator[0].a;
    const float* from = &start.resonator[0].a;
    // The ramp adds up rounded steps, so the allowed error grows with the size of both its ends.
    for (int k = 0; k < kSpeechParamValues; ++k)
        EXPECT_NEAR(cur[k], tgt[k], 1e-5f * (std::fabs(tgt[k]) + std::fabs(from[k]))) << k;
}

TEST_F(SpeechFormant, BlendIsLinearInLevelUnits) {
    // Frame 0 has voice level 62, frame 9 level 0; halfway is level 31.
    SpeechParamBlock half;
    speechSetTargets(s, 0, 9, 0.5f, half);
    // Level 31 gives 2^-6.5, about 0.011. Blending the two gains instead would give about 0.2, far
    // outside the tolerance.
    EXPECT_NEAR(half.voiceGain, std::exp2((31.0 - 70.0) / 6.0), 1e-6);
}

TEST_F(SpeechFormant, FormantScaleMovesEveryResonatorButTheOutput) {
    struct Case {
        int value;
        double scale;
    };
    // 2^((v - 64) / 128): 0.7071 at 0, 1 at 64, 1.40658 at 127.
    for (const Case c : {Case{0, 0.70710678}, Case{64, 1.0}, Case{127, 1.40657604}}) {
        speechController(s, 5, c.value);
        EXPECT_NEAR(s.formantScale, c.scale, 1e-5) << c.value;
        SpeechParamBlock block;
        speechSetTargets(s, 4, 4, 0.0f, block);
        const double expect[kSpeechResonators] = {270, 790, 880, 2500, 3200, 4000, 6000};
        for (int k = 0; k < kSpeechResonators; ++k)
            EXPECT_NEAR(shapeOf(block.resonator[k]).freq, expect[k] * c.scale, 0.01 * expect[k]) << c.value << " " << k;
    }
    // At 127: resonator 6 near 8440 Hz, resonator 4 near 4500 Hz.
    SpeechParamBlock block;
    // The controller still stands at 127 from the last case. The output filter below must stay at
    // 12000 Hz in spite of it.
    speechSetTargets(s, 4, 4, 0.0f, block);
    EXPECT_NEAR(shapeOf(block.resonator[6]).freq, 8437.0, 5.0);
    EXPECT_NEAR(shapeOf(block.resonator[4]).freq, 4500.0, 5.0);
    EXPECT_NEAR(shapeOf(gSpeech.output).freq, 12000.0, 1.0);
    EXPECT_NEAR(shapeOf(gSpeech.output).gain, 2.0, 1e-3);
}

// A buzzy 20 Hz saw through "aa" (frame 4): the spectrum peaks at the first
// formant, 790 Hz. The second, 880 Hz, sits on the first one's flank, so it is
// found as the part of the output that resonator 2 contributes: the difference
// to a render with that resonator's level at the table's minimum.
TEST_F(SpeechFormant, VowelAaPeaksAtItsFormants) {
    constexpr int kPeriod = 2205;  // 20 Hz
    constexpr int kFrames = 2 * 44100;
    holdFrame(4);
    const std::vector<float> full = renderSaw(kFrames, kPeriod);

    // Starts again from an empty synth, so that filter memories and noise match those of the first
    // render and the difference holds nothing but resonator 2.
    s = SpeechSynth{};
    speechInit(s, 44100);
    speechReset(s);
    // This has to stand between the reset, which would undo it, and holdFrame, which reads the
    // table.
    gSpeech.frames[4][SpeechFormant2Level] = -16.0f;
    holdFrame(4);
    const std::vector<float> withoutF2 = renderSaw(kFrames, kPeriod);
    speechReset(s);  // restores the table

    std::vector<float> f2(full.size());
    // With the parameters held, the signal path is linear, so the subtraction leaves just what
    // resonator 2 adds, shaped by the stages after it.
    for (size_t i = 0; i < full.size(); ++i) f2[i] = full[i] - withoutF2[i];

    // Ten periods of the steady state after one second.
    const int len = 10 * kPeriod, start = kFrames - len;
    double bestFull = 0.0, bestF2 = 0.0, fullPeak = 0.0, f2Peak = 0.0;
    // The steps fall on the harmonics of the 20 Hz saw, and each fits whole cycles into the 22050
    // samples. 790 Hz is no harmonic itself; its neighbours are 780 and 800, both within the
    // tolerance.
    for (double f = 400.0; f <= 1400.0; f += 20.0) {
        const double a = amplitudeAt(full, start, len, f);
        const double d = amplitudeAt(f2, start, len, f);
        if (a > bestFull) bestFull = a, fullPeak = f;
        if (d > bestF2) bestF2 = d, f2Peak = f;
    }
    EXPECT_NEAR(fullPeak, 790.0, 30.0);  // within half of F1's 60 Hz bandwidth
    EXPECT_NEAR(f2Peak, 880.0, 45.0);    // within half of F2's 90 Hz bandwidth
}

TEST_F(SpeechFormant, RenderMatchesTheStepByStepSignalPath) {
    const char* texts[kSpeechTexts] = {"sAAshiyfm"};  // voiced, fricative and nasal frames
    speechSetTextTable(s, texts);
    // Copied after the text table is set, so both synths start the same text from the same state.
    SpeechSynth reference = s;
    std::vector<float> a(2 * 128), b(2 * 128);
    // Uneven lengths, down to a single frame, make the ramp use a different step size from block
    // to block and carry filter state across odd boundaries.
    const int sizes[] = {128, 100, 1, 128, 37};
    for (int block = 0; block < 200; ++block) {
        const int n = sizes[block % 5];
        for (int i = 0; i < n; ++i) {
            a[2 * i] = b[2 * i] = 0.5f * static_cast<float>((block * 128 + i) % 300) / 150.0f - 0.5f;
            a[2 * i + 1] = b[2 * i + 1] = 0.0f;
        }
        speechTick(s);
        speechTick(reference);
        speechRender(s, a.data(), n);
        referenceRender(reference, b.data(), n);
        // Exact equality means that regrouping a float expression in either render can fail here,
        // even where the algebra is the same.
        for (int i = 0; i < 2 * n; ++i) ASSERT_EQ(a[i], b[i]) << "block " << block << " sample " << i / 2;
    }
    // Also fixes how a ramp ends: current keeps the added-up sums and is not set to the target.
    EXPECT_EQ(std::memcmp(&s.current, &reference.current, sizeof s.current), 0);
}

TEST_F(SpeechFormant, EverySampleRateGivesTheSameFormantsAndFiniteOutput) {
    // Up to 24000 Hz the 12 kHz output resonator sits at or above half the
    // rate; its coefficients stay stable all the same.
    for (int rate : {8000, 22050, 24000, 44100, 96000}) {
        s = SpeechSynth{};
        speechInit(s, rate);
        speechReset(s);
        holdFrame(4);
        const ResonatorCoefficients& f1 = s.current.resonator[1];
        // Done by hand because shapeOf converts with kRate, which fits only one of these rates.
        const double r = std::sqrt(-static_cast<double>(f1.c));
        const double freq = std::acos(f1.b / (2.0 * r)) * rate / (2.0 * std::acos(-1.0));
        EXPECT_NEAR(freq, 790.0, 1.0) << rate;
        // -c is the squared pole radius; below 1 the filter's ringing dies away.
        EXPECT_LT(-gSpeech.output.c, 1.0f) << rate;
        // A quarter of a second of a saw near 100 Hz at each rate: 2000 frames with a period of 80
        // at 8000 Hz.
        const std::vector<float> out = renderSaw(rate / 4, rate / 100);
        for (float v : out) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f) << rate;
    }
}
