#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"
#include "engine/units/osc.h"
#include "engine/math/rate.h"

namespace {

constexpr int kFrame = 128;

struct OscParams {
    float mode = 0, ring = 0, transpose = 64, detune = 64, colour = 64, level = 128;
};

class OscTest : public ::testing::Test {
protected:
    void SetUp() override { rateConstantsCompute(gRate, 44100); }

    // An oscillator as a voice sets it up: initialised, note written, set.
    static Oscillator make(const OscParams& p, float note = 60.0f, int index = 0) {
        Oscillator osc{};
        oscInit(osc, index);
        osc.note = note;
        set(osc, p);
        return osc;
    }
    static void set(Oscillator& osc, const OscParams& p) {
        const float params[6] = {p.mode, p.ring, p.transpose, p.detune, p.colour, p.level};
        oscSet(osc, params);
    }
    // Renders count samples into a buffer pre-filled with `fill`.
    std::vector<float> render(Oscillator& osc, int count, float fill = 0.0f) {
        std::vector<float> buf(count, fill);
        oscRender(osc, buf.data(), count, auxA.data(), auxB.data());
        return buf;
    }

    FpModeGuard fp;
    std::array<float, 2 * kFrame> auxA{};
    std::array<float, 2 * kFrame> auxB{};
};

// Antiderivative over one cycle [0, 1] of the ideal waves with gain g and
// break fraction b, in double: the reference the integrated modes must meet.
double triSawIntegral(double x, double g, double b) {
    if (x <= b) return -g * x + g * x * x / b;
    const double e = x - b;
    return g * e - g * e * e / (1.0 - b);
}
double pulseIntegral(double x, double g, double b) { return x <= b ? g * x : g * b - g * (x - b); }

// Mean of the ideal wave over the phase step ending at fraction p, modulo 1.
template <class F>
double stepMean(F integral, double p, double d) {
    const double start = p - d;
    if (start >= 0.0) return (integral(p) - integral(start)) / d;
    return (integral(1.0) - integral(start + 1.0) + integral(p)) / d;
}

double frac23(uint32_t x) { return static_cast<double>(x >> 9) / 8388608.0; }

}  // namespace

TEST_F(OscTest, PitchFromNoteTransposeAndDetune) {
    Oscillator osc = make({});
    EXPECT_EQ(osc.increment, 12740060u);                      // 130.81 Hz at 44100 Hz
    EXPECT_FLOAT_EQ(osc.noiseCutoff, 0.03125f);               // 2^(10 * (64/128 - 1))
    EXPECT_EQ(make({.transpose = 76}).increment, 25480120u);  // one octave up
    EXPECT_EQ(make({.transpose = 52}).increment, 6370030u);
    // Detune 128 is half a semitone; the noise filter follows it too.
    const Oscillator detuned = make({.detune = 128});
    EXPECT_NEAR(detuned.increment / 12740060.0, std::exp2(0.5 / 12.0), 1e-6);
    EXPECT_FLOAT_EQ(detuned.noiseCutoff, CalcFreq(64.5f / 128.0f));
    EXPECT_EQ(detuned.relativePitch, 0.5f);
    // The note moves the increment but not the noise filter.
    const Oscillator high = make({}, 72.0f);
    EXPECT_EQ(high.increment, 25480120u);
    EXPECT_EQ(high.noiseCutoff, osc.noiseCutoff);
    // Past the signed 32-bit range the step is half a cycle.
    EXPECT_EQ(make({.transpose = 128}, 127.0f).increment, 0x80000000u);
}

TEST_F(OscTest, UpdatePitchFollowsANewNote) {
    Oscillator osc = make({});
    osc.note = 48.0f;
    oscUpdatePitch(osc);
    EXPECT_EQ(osc.increment, 6370030u);
}

TEST_F(OscTest, ColourLevelModeAndRingConversions) {
    struct Case {
        float colour;
        uint32_t breakPoint;
        float damping;
    };
    const Case cases[] = {
        {0.0f, 0u, 1.0f},
        {64.0f, 0x80000000u, 1.0f - std::sqrt(0.5f)},
        {127.0f, 0xFE000000u, 1.0f - std::sqrt(127.0f / 128.0f)},
        {32.0f, 0x40000000u, 0.5f},
        // k * 2^31 = 2^31 does not fit and converts to 0x80000000, doubled to 0.
        {128.0f, 0u, 0.0f},
    };
    for (const Case& c : cases) {
        const Oscillator osc = make({.colour = c.colour});
        EXPECT_EQ(osc.breakPoint, c.breakPoint) << c.colour;
        EXPECT_EQ(osc.noiseDamping, c.damping) << c.colour;
    }
    const Oscillator osc = make({.mode = 2.5f, .ring = 1.5f, .level = 32});
    EXPECT_EQ(osc.mode, 2);  // ties to even
    EXPECT_EQ(osc.ring, 2);
    EXPECT_EQ(osc.gain, 0.25f);
}

// Every sample of modes 1 and 2 is the mean of the ideal wave over the phase
// step that ends at it, across colours, pitches and frame boundaries.
TEST_F(OscTest, IntegratedWavesAreStepMeansOfTheIdealWave) {
    const float colours[] = {0.0f, 1.0f, 20.0f, 64.0f, 100.0f, 127.0f, 128.0f};
    const uint32_t increments[] = {12740060u,   0x01000000u, 0x10000001u, 0x2AAAAAABu,
                                   0x5FFFFE00u, 0x80000000u, 0xC0000000u, 0xF0000000u};
    const float level = 96.0f;
    for (int mode = 1; mode <= 2; ++mode) {
        for (float colour : colours) {
            for (uint32_t inc : increments) {
                Oscillator osc = make({.mode = static_cast<float>(mode), .colour = colour, .level = level});
                osc.increment = inc;
                osc.phase = 0x9E3779B9u;
                const double g = osc.gain, b = frac23(osc.breakPoint), d = frac23(inc);
                // Single-precision rounding in the edge rows is divided by d.
                const double tol = 2.5e-7 / d + 1e-6;
                for (int frame = 0; frame < 3; ++frame) {
                    const uint32_t start = osc.phase;
                    const std::vector<float> out = render(osc, kFrame);
                    for (int i = 0; i < kFrame; ++i) {
                        const double p = frac23(start + static_cast<uint32_t>(i) * inc);
                        const double expect = mode == 1
                                                  ? stepMean([&](double x) { return triSawIntegral(x, g, b); }, p, d)
                                                  : stepMean([&](double x) { return pulseIntegral(x, g, b); }, p, d);
                        ASSERT_NEAR(out[i], expect, tol)
                            << "mode " << mode << " colour " << colour << " inc " << inc << " sample " << i;
                    }
                    EXPECT_EQ(osc.phase, start + kFrame * inc);
                }
            }
        }
    }
}

TEST_F(OscTest, CornerAndEdgeInsideAStepGiveTheIntegratedValue) {
    // Break point at half a cycle; the step of 1/16 cycle crosses it halfway.
    Oscillator pulse = make({.mode = 2});
    pulse.increment = 0x10000000u;
    pulse.phase = 0x88000000u;
    EXPECT_EQ(render(pulse, 1)[0], 0.0f);  // half +1, half -1

    Oscillator tri = make({.mode = 1});
    tri.increment = 0x10000000u;
    tri.phase = 0x88000000u;
    // Mean of the triangle's peak over [1/2 - 1/32, 1/2 + 1/32]: 1 - d.
    EXPECT_EQ(render(tri, 1)[0], 0.9375f);
}

TEST_F(OscTest, TriangleAndSawShapes) {
    // Colour 64 at a low pitch: a triangle of +-g peaking at half the cycle.
    Oscillator tri = make({.mode = 1}, 0.0f);
    const uint32_t cycleSamples = static_cast<uint32_t>(4294967296.0 / tri.increment);
    const std::vector<float> t = render(tri, static_cast<int>(cycleSamples));
    EXPECT_NEAR(t[0], -1.0f, 1e-3f);
    EXPECT_NEAR(t[cycleSamples / 2], 1.0f, 1e-3f);
    EXPECT_NEAR(t[cycleSamples / 4], 0.0f, 1e-3f);
    // Colour 0: a falling saw from +g.
    Oscillator saw = make({.mode = 1, .colour = 0}, 0.0f);
    const std::vector<float> s = render(saw, 1000);
    EXPECT_NEAR(s[1], 1.0f, 1e-3f);
    for (int i = 2; i < 1000; ++i) ASSERT_LT(s[i], s[i - 1]) << i;
}

TEST_F(OscTest, PulseColourZeroAndColour128AreConstantLow) {
    for (float colour : {0.0f, 128.0f}) {
        Oscillator osc = make({.mode = 2, .colour = colour, .level = 64}, 100.0f);
        for (float v : render(osc, 1000)) ASSERT_EQ(v, -0.5f) << colour;
    }
    // Colour 128 is the same break point as colour 0 for the triangle/saw.
    Oscillator a = make({.mode = 1, .colour = 0}, 100.0f);
    Oscillator b = make({.mode = 1, .colour = 128}, 100.0f);
    EXPECT_EQ(render(a, 500), render(b, 500));
}

TEST_F(OscTest, IncrementBelowTheStepFractionGivesThePointValue) {
    // A step under 2^9 has a zero 23-bit fraction; the wave's value at the
    // phase is output instead of the mean, and it stays finite.
    Oscillator tri = make({.mode = 1});
    tri.increment = 300u;
    tri.phase = 0x40000000u;  // quarter cycle: halfway up the rising part
    EXPECT_EQ(render(tri, 1)[0], 0.0f);
    tri.phase = 0xC0000000u;  // halfway down the falling part
    EXPECT_EQ(render(tri, 1)[0], 0.0f);
    tri.phase = 0x80000000u;  // the peak
    EXPECT_EQ(render(tri, 1)[0], 1.0f);

    Oscillator pulse = make({.mode = 2});
    pulse.increment = 300u;
    pulse.phase = 0x7FFFFF00u;  // crosses the edge inside the frame
    const std::vector<float> out = render(pulse, kFrame);
    EXPECT_EQ(out.front(), 1.0f);
    EXPECT_EQ(out.back(), -1.0f);
    EXPECT_EQ(pulse.phase, 0x7FFFFF00u + kFrame * 300u);
}

TEST_F(OscTest, TinyColourStaysBounded) {
    // A colour just above 0 (through modulation) puts the break point a few
    // phase units above 0, where its 23-bit fraction is 0 (1e-6) or 2^-23
    // (1.8e-5): the rising part's slope g/b is huge or infinite.
    for (float colour : {1e-6f, 1.8e-5f}) {
        for (int mode = 1; mode <= 2; ++mode) {
            for (uint32_t inc : {1u, 100u, 511u, 512u, 700u, 12740060u, 0x80000000u}) {
                Oscillator osc = make({.mode = static_cast<float>(mode), .colour = colour});
                ASSERT_GT(osc.breakPoint, 0u);
                ASSERT_LT(osc.breakPoint, 1024u);
                osc.increment = inc;
                osc.phase = 0u - 3u * inc;  // crosses 2^32 and the break point
                for (float v : render(osc, 8)) {
                    ASSERT_TRUE(std::isfinite(v)) << colour << " " << mode << " " << inc;
                    ASSERT_LE(std::fabs(v), 4.0f) << colour << " " << mode << " " << inc;
                }
            }
        }
    }
}

TEST_F(OscTest, SineFollowsThePhase) {
    Oscillator osc = make({.mode = 3, .level = 64});
    osc.increment = 0x01000000u;  // 256 samples per cycle
    const std::vector<float> out = render(osc, 256);
    EXPECT_EQ(out[0], 0.0f);
    EXPECT_NEAR(out[64], 0.5f, 4e-6f);
    for (int i = 0; i < 256; ++i) {
        ASSERT_NEAR(out[i], 0.5 * std::sin(2.0 * M_PI * i / 256.0), 4e-6) << i;
    }
    EXPECT_EQ(osc.phase, 0u);
}

TEST_F(OscTest, ModeUsesOnlyTheLowThreeBits) {
    Oscillator a = make({.mode = 3});
    Oscillator b = make({.mode = 11});
    EXPECT_EQ(render(a, kFrame), render(b, kFrame));
}

TEST_F(OscTest, ModeOffLeavesBufferAndPhaseUntouched) {
    for (float ring : {0.0f, 1.0f}) {
        Oscillator osc = make({.mode = 0, .ring = ring});
        osc.phase = 12345u;
        for (float v : render(osc, kFrame, 0.75f)) ASSERT_EQ(v, 0.75f);
        EXPECT_EQ(osc.phase, 12345u);
    }
}

// Modes 1 to 4 add to the buffer (ring: multiply); 6 and 7 replace it.
TEST_F(OscTest, CombiningWithTheBuffer) {
    for (auto& f : auxA) f = 0.25f;
    for (auto& f : auxB) f = -0.5f;
    for (int mode = 1; mode <= 7; ++mode) {
        if (mode == OscFm) continue;  // reads the buffer as its modulator
        const float m = static_cast<float>(mode);
        Oscillator plain = make({.mode = m, .level = 80}, 90.0f);
        Oscillator added = plain, ringed = make({.mode = m, .ring = 1, .level = 80}, 90.0f);
        const std::vector<float> ref = render(plain, kFrame);
        const std::vector<float> sum = render(added, kFrame, 0.5f);
        const std::vector<float> prod = render(ringed, kFrame, 0.5f);
        const bool replaces = mode >= OscAuxA;
        for (int i = 0; i < kFrame; ++i) {
            ASSERT_EQ(sum[i], replaces ? ref[i] : 0.5f + ref[i]) << mode << " " << i;
            ASSERT_EQ(prod[i], 0.5f * ref[i]) << mode << " " << i;
        }
        EXPECT_EQ(added.phase, plain.phase);
        EXPECT_EQ(ringed.phase, plain.phase);
    }
}

TEST_F(OscTest, RingOnFirstOscillatorIsSilentButThePhaseAdvances) {
    for (auto& f : auxA) f = 0.25f;
    for (int mode = 1; mode <= 7; ++mode) {
        Oscillator osc = make({.mode = static_cast<float>(mode), .ring = 1});
        const uint32_t start = osc.phase;
        for (float v : render(osc, kFrame)) ASSERT_EQ(std::fabs(v), 0.0f) << mode;
        const bool usesPhase = mode != OscNoise && mode < OscAuxA;
        EXPECT_EQ(osc.phase, usesPhase ? start + kFrame * osc.increment : start) << mode;
    }
}

TEST_F(OscTest, FmOverAnEmptyBufferIsAPlainSine) {
    Oscillator fm = make({.mode = 5, .level = 100}, 70.0f);
    Oscillator sine = make({.mode = 3, .level = 100}, 70.0f);
    const std::vector<float> a = render(fm, 512);
    const std::vector<float> b = render(sine, 512);
    for (int i = 0; i < 512; ++i) ASSERT_NEAR(a[i], b[i], 2e-5f) << i;
    EXPECT_EQ(fm.phase, sine.phase);
}

TEST_F(OscTest, FmShiftsThePhaseByTheBuffer) {
    Oscillator fm = make({.mode = 5, .level = 64});
    fm.increment = 0;
    fm.phase = 0x40000000u;  // p = 0.25
    // m = 0.25 shifts by half a cycle: sin(2 pi (1.5 + 0.25)) = -1.
    EXPECT_NEAR(render(fm, 1, 0.25f)[0], -0.5f, 1e-5f);
    // m = -1: the argument 2 pi (-2 + 1 + 0.25) is about -4.712, which the
    // sine kernel does not fold: about 2.975 * g.
    const float deep = render(fm, 1, -1.0f)[0];
    EXPECT_NEAR(deep, 0.5f * 2.975f, 0.01f);
    EXPECT_NEAR(deep, 0.5f * FastSin(6.28318548f * -0.75f), 1e-6f);
    // With ring the value is multiplied by the modulator.
    Oscillator ringed = make({.mode = 5, .ring = 1, .level = 64});
    ringed.increment = 0;
    ringed.phase = 0x40000000u;
    EXPECT_NEAR(render(ringed, 1, 0.25f)[0], 0.25f * -0.5f, 1e-5f);
}

TEST_F(OscTest, NoiseSequenceAndFilter) {
    // Colour 0: damping 1, output (high + low) + band of the first-order mix.
    Oscillator osc = make({.mode = 4, .colour = 0});
    const uint32_t seeds[3] = {0xACA226E6u, 0xA48C0909u, 0x300AE648u};
    const double white[3] = {0.34869837760925293, 0.2855234146118164, -0.6246674060821533};
    const double f = osc.noiseCutoff, r = osc.noiseDamping;
    double low = 0.0, band = 0.0;
    for (int i = 0; i < 3; ++i) {
        const float v = render(osc, 1)[0];
        EXPECT_EQ(osc.noiseSeed, seeds[i]) << i;
        low += f * band;
        const double high = white[i] - r * band - low;
        band += f * high;
        EXPECT_NEAR(v, (high + low) * r + band, 1e-6) << i;
    }
    EXPECT_EQ(osc.phase, 0u);
}

TEST_F(OscTest, NoiseRepeatsAfterInitAndDiffersByPosition) {
    Oscillator a = make({.mode = 4, .colour = 90});
    const std::vector<float> first = render(a, 3 * kFrame);
    Oscillator b = make({.mode = 4, .colour = 90});
    EXPECT_EQ(render(b, 3 * kFrame), first);
    // Re-initialising a used oscillator restarts the same noise.
    oscInit(a, 0);
    EXPECT_EQ(render(a, 3 * kFrame), first);
    Oscillator c = make({.mode = 4, .colour = 90}, 60.0f, 1);
    EXPECT_EQ(c.noiseSeed, 0xBAADF00Du);
    EXPECT_NE(render(c, 3 * kFrame), first);
    EXPECT_EQ(make({}, 60.0f, 2).noiseSeed, 0xD3ADC0DEu);
}

TEST_F(OscTest, AuxInputsReadTheirBus) {
    for (int i = 0; i < kFrame; ++i) {
        auxA[2 * i] = 0.01f * i;
        auxA[2 * i + 1] = 0.5f;
        auxB[2 * i] = -0.25f;
        auxB[2 * i + 1] = -0.002f * i;
    }
    Oscillator a = make({.mode = 6, .level = 64});
    Oscillator b = make({.mode = 7, .level = 64});
    const std::vector<float> outA = render(a, kFrame, 9.0f);
    const std::vector<float> outB = render(b, kFrame, 9.0f);
    for (int i = 0; i < kFrame; ++i) {
        ASSERT_EQ(outA[i], (auxA[2 * i] + auxA[2 * i + 1]) * 0.5f * 0.6f) << i;
        ASSERT_EQ(outB[i], (auxB[2 * i] + auxB[2 * i + 1]) * 0.5f * 0.6f) << i;
    }
    // An empty bus writes zeros, or zeros the buffer with ring.
    auxA.fill(0.0f);
    Oscillator ringed = make({.mode = 6, .ring = 1});
    for (float v : render(a, kFrame, 9.0f)) ASSERT_EQ(v, 0.0f);
    for (float v : render(ringed, kFrame, 9.0f)) ASSERT_EQ(v, 0.0f);
}

// The integrated modes render four samples at a time where they can, and a
// call of fewer than four samples one at a time: both must give the same
// bits for any shape, pitch, phase, ring mode and buffer content, across
// corners, edges and wraps.
TEST_F(OscTest, GroupsOfFourGiveTheBitsOfOneSampleAtATime) {
    uint32_t rng = 12345;
    auto next = [&rng] { return rng = rng * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 400; ++trial) {
        OscParams p;
        p.mode = static_cast<float>(1 + trial % 2);
        p.ring = static_cast<float>((trial / 2) % 2);
        // Colours near the ends (zero and sub-2^9 break points) as well as inside.
        const float colours[] = {0.0f, 0.0000001f, 1.0f, 64.0f, 127.0f, 128.0f};
        p.colour = trial % 5 == 0 ? colours[(trial / 5) % 6] : static_cast<float>(next() % 12800) / 100.0f;
        p.transpose = static_cast<float>(next() % 128);
        p.detune = static_cast<float>(next() % 128);
        p.level = static_cast<float>(next() % 129);
        const float note = static_cast<float>(next() % 128);
        Oscillator a = make(p, note), b = make(p, note);
        a.phase = b.phase = next();
        const int count = 1 + static_cast<int>(next() % kFrame);
        std::vector<float> fill(count);
        for (float& f : fill) f = static_cast<float>(static_cast<int32_t>(next())) * 4.6566e-10f;
        std::vector<float> whole = fill, single = fill;
        oscRender(a, whole.data(), count, auxA.data(), auxB.data());
        for (int i = 0; i < count; ++i) oscRender(b, single.data() + i, 1, auxA.data(), auxB.data());
        ASSERT_EQ(0, std::memcmp(whole.data(), single.data(), sizeof(float) * count))
            << "trial " << trial << " mode " << p.mode << " colour " << p.colour << " count " << count;
        ASSERT_EQ(a.phase, b.phase);
    }
}

// Every mode at every vector width gives the bits of one sample at a time:
// random shapes, pitches (down to steps below 2^9 and up to steps past half
// the cycle), phases, counts and buffer content. The FM modulators include
// the values where the sine's reduction or polynomial leaves the lanes for
// the scalar path: arguments that reduce to 0 or pi, far out, infinite, NaN,
// denormal and negative.
TEST_F(OscTest, EveryWidthGivesTheBitsOfOneSampleAtATime) {
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    const float specials[] = {-0.5f, 0.0f, 1e9f, -1e9f, 2e38f, INFINITY, -INFINITY, NAN, 1e-40f, -1e-40f, -2.5f, 0.25f};
    uint32_t rng = 777;
    auto next = [&rng] { return rng = rng * 1664525u + 1013904223u; };
    for (int trial = 0; trial < 800; ++trial) {
        OscParams p;
        p.mode = static_cast<float>(trial % 8);
        p.ring = static_cast<float>((trial / 8) % 2);
        p.colour = static_cast<float>(next() % 12801) / 100.0f;
        p.transpose = static_cast<float>(next() % 128);
        p.detune = static_cast<float>(next() % 128);
        p.level = static_cast<float>(next() % 129);
        const float note = static_cast<float>(next() % 128);
        Oscillator ref = make(p, note, trial % 3);
        ref.phase = trial % 7 == 0 ? 0u : next();
        if (trial % 11 == 0) ref.increment = next() % 1024;  // near-still and point-valued steps
        if (trial % 13 == 0) ref.increment = 0x80000000u + next() % 4096;
        const int count = 1 + static_cast<int>(next() % kFrame);
        std::vector<float> fill(count);
        for (float& f : fill) {
            const uint32_t r = next();
            f = r % 5 == 0 ? specials[r % 12] : static_cast<float>(static_cast<int32_t>(next())) * 9.3e-10f;
        }
        for (int i = 0; i < kFrame; ++i) {
            auxA[2 * i] = static_cast<float>(static_cast<int32_t>(next())) * 4.6566e-10f;
            auxA[2 * i + 1] = -0.25f;
            auxB[2 * i] = 0.125f * static_cast<float>(i % 7);
            auxB[2 * i + 1] = static_cast<float>(static_cast<int32_t>(next())) * 4.6566e-10f;
        }
        std::vector<float> expect = fill;
        Oscillator one = ref;
        oscRenderWidth(one, expect.data(), count, auxA.data(), auxB.data(), kLanesScalar);
        for (int width : widths) {
            Oscillator lanes = ref;
            std::vector<float> got = fill;
            oscRenderWidth(lanes, got.data(), count, auxA.data(), auxB.data(), width);
            ASSERT_EQ(0, std::memcmp(got.data(), expect.data(), sizeof(float) * count))
                << "trial " << trial << " width " << width << " mode " << p.mode << " ring " << p.ring << " count "
                << count;
            ASSERT_EQ(lanes.phase, one.phase);
            ASSERT_EQ(lanes.noiseSeed, one.noiseSeed);
        }
    }
}

// Noise oscillators side by side in lanes, ahead of their render, then
// combined with the buffer: the bits and the states of each rendered alone,
// for counts that fill the lanes, leave some empty and take several passes.
TEST_F(OscTest, NoiseAheadInLanesGivesTheBitsOfItsRender) {
    uint32_t rng = 4242;
    auto next = [&rng] { return rng = rng * 1664525u + 1013904223u; };
    for (int width : {kLanesScalar, kLanesSse2, kLanesAvx2, kLanesAvx512}) {
        if (!lanesRuns(width)) continue;
        for (int count : {1, 3, 8, 9, 17}) {
            const int n = count == 3 ? kFrame - 3 : kFrame;  // a tail short of a whole group too
            std::vector<Oscillator> ahead, alone;
            std::vector<std::vector<float>> fill, values(count, std::vector<float>(n));
            for (int k = 0; k < count; ++k) {
                OscParams p;
                p.mode = OscNoise;
                p.ring = static_cast<float>(k % 2);
                p.colour = static_cast<float>(next() % 12801) / 100.0f;
                p.transpose = static_cast<float>(next() % 128);
                p.level = static_cast<float>(next() % 129);
                ahead.push_back(make(p, 60.0f, k % 3));
                ahead.back().noiseLow = static_cast<float>(static_cast<int32_t>(next())) * 1e-10f;
                alone.push_back(ahead.back());
                std::vector<float> f(n);
                for (float& x : f) x = static_cast<float>(static_cast<int32_t>(next())) * 4.6566e-10f;
                fill.push_back(f);
            }
            std::vector<Oscillator*> osc;
            std::vector<float*> out;
            for (int k = 0; k < count; ++k) {
                osc.push_back(&ahead[k]);
                out.push_back(values[k].data());
            }
            oscNoiseValues(osc.data(), out.data(), count, n, width);
            for (int k = 0; k < count; ++k) {
                std::vector<float> got = fill[k], expect = fill[k];
                oscAddNoiseValues(ahead[k], got.data(), values[k].data(), n);
                oscRenderWidth(alone[k], expect.data(), n, auxA.data(), auxB.data(), kLanesScalar);
                ASSERT_EQ(0, std::memcmp(got.data(), expect.data(), sizeof(float) * n))
                    << "width " << width << ", oscillator " << k << " of " << count;
                EXPECT_EQ(ahead[k].noiseSeed, alone[k].noiseSeed);
                EXPECT_EQ(0, std::memcmp(&ahead[k].noiseLow, &alone[k].noiseLow, sizeof(float)));
                EXPECT_EQ(0, std::memcmp(&ahead[k].noiseBand, &alone[k].noiseBand, sizeof(float)));
            }
        }
    }
}
