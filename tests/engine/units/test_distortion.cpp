/*
 * Checks the distortion unit by rendering short signals and comparing samples, mostly for exact
 * equality. The fixture fills the shared rate constants, then its helper initialises a unit and
 * applies four parameters: mode, gain, A and B. Mode picks the response: 0 passes the signal, 1
 * overdrives, 2 clips, 3 crushes bits, 4 decimates, 5 to 11 filter, and the other values tried
 * pass it again. The later tests look at what a unit carries from one render call to the next and
 * at whether the output stays inside its buffer.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/units/distortion.h"
#include "engine/units/filter.h"
#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"
#include "engine/math/rate.h"

namespace {

class DistortionTest : public ::testing::Test {
protected:
    // Filter coefficients depend on gRate, which is global and can be recomputed for another rate,
    // so it is set again before each test.
    void SetUp() override { rateConstantsCompute(gRate, 44100); }

    // distInit has to come before distSet. The unit is returned by value, so each caller works on
    // its own state.
    static Distortion make(float mode, float gain, float a, float b) {
        Distortion d{};
        distInit(d);
        const float p[4] = {mode, gain, a, b};
        distSet(d, p);
        return d;
    }

    // One mono sample through a fresh unit.
    static float one(float mode, float gain, float a, float b, float x) {
        Distortion d = make(mode, gain, a, b);
        float y = 0.0f;
        distRenderMono(d, &x, &y, 1);
        return y;
    }

    // The 0.1 offset adds a DC part, so the signal starts at 0.1 instead of zero.
    static std::vector<float> tone(int n, float w, float amp) {
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i) x[i] = amp * std::sin(w * i) + 0.1f;
        return x;
    }

    // As a member it is constructed before SetUp and destroyed after the test body, so set-up and
    // rendering both fall inside its lifetime.
    FpModeGuard fp;
};

// The expected gains follow 2^((G - 32)/16): G = 0 gives 1/4, G = 32 gives 1, and G = 127 gives
// 2^5.9375, about 61.3.
TEST_F(DistortionTest, SetTurnsParametersIntoGains) {
    EXPECT_EQ(make(0, 0, 0, 0).inputGain, 0.25f);
    EXPECT_EQ(make(0, 32, 0, 0).inputGain, 1.0f);
    EXPECT_NEAR(make(0, 127, 0, 0).inputGain, 61.3f, 0.05f);
    EXPECT_EQ(make(2, 48, 64, 96).bias, 1.0f);  // (96 - 64)/128 x 2 x gain 2
    // The multiplier is 256 A + 1, so A = 2 gives 513 and A = 0 leaves a step of 1. B is placed
    // from bit 9 upwards.
    const Distortion crush = make(3, 32, 2, 127);
    EXPECT_EQ(crush.crushMultiplier, 513);
    EXPECT_EQ(crush.crushXor, 127 << 9);
    // The phase wraps at 2^32, so a step of 2^27 takes a new sample every 32 samples and a step of
    // 0 never takes one.
    EXPECT_EQ(make(4, 32, 64, 0).decimatorStep, 1u << 27);
    EXPECT_EQ(make(4, 32, 128, 0).decimatorStep, 0u);
}

// Gain 100 would multiply the input by about 19, so equality also shows that mode 0 ignores gain,
// A and B.
TEST_F(DistortionTest, OffPassesTheSignal) {
    const std::vector<float> x = tone(64, 0.3f, 0.9f);
    Distortion d = make(0, 100, 100, 100);
    std::vector<float> y(64);
    distRenderMono(d, x.data(), y.data(), 64);
    EXPECT_EQ(y, x);
    std::vector<float> s(64);
    distRenderStereo(d, x.data(), s.data(), 32);
    EXPECT_EQ(s, x);
}

// The level is (A/128) / atan(gain). At gain 1 that is 4/pi, which brings an input of 1 back to 1
// and is also the slope for very small inputs.
TEST_F(DistortionTest, OverdriveIsNormalisedByTheExactArctangent) {
    const float unit = one(1, 32, 128, 64, 1.0f);
    EXPECT_NEAR(unit, 1.0f, 1e-5f);
    EXPECT_EQ(one(1, 32, 128, 64, -1.0f), -unit);
    EXPECT_NEAR(one(1, 32, 128, 64, 0.01f) / 0.01f, 4.0f / 3.14159265f, 1e-4f);
    // The output level scales the whole curve.
    EXPECT_NEAR(one(1, 32, 64, 64, 1.0f), 0.5f, 1e-5f);
}

// A true arctangent keeps rising, but the approximation falls again for large inputs, so 20 has to
// come out below 3. These values pin that shape; a more accurate arctangent would change the sound
// and fail here.
TEST_F(DistortionTest, OverdriveFoldsBackBeyondTwo) {
    // Gain 32 (G = 112) takes 0.625 to x = 20 and 0.09375 to x = 3.
    const float level = (128.0f / 128.0f) / static_cast<float>(std::atan(32.0));
    const float at20 = one(1, 112, 128, 64, 0.625f);
    const float at3 = one(1, 112, 128, 64, 0.09375f);
    EXPECT_NEAR(at20, 0.36031f * level, 1e-5f);
    EXPECT_NEAR(at3, 1.16256f * level, 1e-4f);
    EXPECT_LT(at20, at3);
    // The bias shifts the input: B = 96 adds 0.5 at gain 1, so 19.5 lands on 20.
    EXPECT_NEAR(one(1, 32, 128, 96, 19.5f), FastAtan(20.0f) * (1.0f / std::atan(1.0f)), 1e-6f);
}

TEST_F(DistortionTest, ClipperFlattensBeyondUnity) {
    struct Case {
        float b, in, out;
    };
    const Case cases[] = {
        {64, -3.0f, -0.5f}, {64, -1.0f, -0.5f}, {64, -0.5f, -0.25f}, {64, 0.25f, 0.125f},
        {64, 1.0f, 0.5f},   {64, 2.0f, 0.5f},   {80, 0.8f, 0.5f},    {80, -1.0f, -0.375f},
    };
    for (const Case& c : cases) EXPECT_EQ(one(2, 32, 64, c.b, c.in), c.out) << c.b << " " << c.in;
}

// The input is scaled by 32768/m and rounded, multiplied back by m, XORed with the bit mask and
// limited. With m = 513 an input of 700 steps rounds 1.36 to 1 and returns 513. The XOR has to
// follow the multiplication, or the flipped bit would be scaled by m too.
TEST_F(DistortionTest, CrusherQuantisesWrapsAndFlipsBits) {
    const float lsb = 3.0517578125e-05f;  // 2^-15
    struct Case {
        float a, b, in, out;
    };
    const Case cases[] = {
        // A = 0, B = 0: plain 16-bit quantisation, limited to +-32767.
        {0, 0, 0.5f, 0.5f},
        {0, 0, 1.0f, 32767 * lsb},
        {0, 0, -1.0f, -32767 * lsb},
        {0, 0, 1e-5f, 0.0f},
        {0, 0, 2.5f * lsb, 2 * lsb},  // ties go to even
        {0, 0, 3.5f * lsb, 4 * lsb},
        // Coarser steps of m = 513.
        {2, 0, 700 * lsb, 513 * lsb},
        // Bit 9 flipped on the two's-complement value.
        {2, 1, 0.0f, 512 * lsb},
        {0, 1, -lsb, -513 * lsb},
        // The 32-bit product wraps before the limit: 69998 x 32769 turns negative.
        {128, 0, 70000.0f, -32767 * lsb},
        // An input beyond the integer range converts to INT32_MIN.
        {0, 0, 1e6f, -32767 * lsb},
    };
    for (const Case& c : cases) EXPECT_EQ(one(3, 32, c.a, c.b, c.in), c.out) << c.a << " " << c.b << " " << c.in;
}

TEST_F(DistortionTest, DecimatorHoldsBetweenWraps) {
    std::vector<float> x(200);
    for (int i = 0; i < 200; ++i) x[i] = static_cast<float>(i + 1);
    // A = 128: the step is 0, the output keeps the held 0 for ever.
    Distortion still = make(4, 32, 128, 0);
    std::vector<float> y(200);
    for (int k = 0; k < 5; ++k) distRenderMono(still, x.data(), y.data(), 200);
    for (float v : y) ASSERT_EQ(v, 0.0f);
    // A = 64: a step of 2^27 wraps every 32 samples, after samples 31, 63, ...
    Distortion d = make(4, 32, 64, 0);
    // Two calls of 100 samples split the hold that began at sample 95, so the phase and the held
    // value must both survive between calls.
    distRenderMono(d, x.data(), y.data(), 100);
    distRenderMono(d, x.data() + 100, y.data() + 100, 100);
    for (int i = 0; i < 200; ++i) {
        // Index of the last sample taken: i = 30 gives -1, nothing taken yet, and both i = 31 and
        // i = 32 give 31.
        const int taken = (i + 1) / 32 * 32 - 1;
        ASSERT_EQ(y[i], taken < 0 ? 0.0f : x[taken]) << i;
    }
}

// The right side is the negated left, so one phase step per frame keeps the sides mirrored.
// Advancing the phase once per side would wrap twice as fast and part from the mono result.
TEST_F(DistortionTest, StereoDecimatorSamplesBothSidesAtOnce) {
    std::vector<float> in(400), mono(200), stereo(400);
    for (int i = 0; i < 200; ++i) {
        in[2 * i] = static_cast<float>(i + 1);
        in[2 * i + 1] = -static_cast<float>(i + 1);
        mono[i] = static_cast<float>(i + 1);
    }
    Distortion dm = make(4, 32, 100, 0);
    Distortion ds = make(4, 32, 100, 0);
    distRenderMono(dm, mono.data(), mono.data(), 200);
    distRenderStereo(ds, in.data(), stereo.data(), 200);
    int changes = 0;
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(stereo[2 * i], mono[i]) << i;
        ASSERT_EQ(stereo[2 * i + 1], -mono[i]) << i;
        changes += i > 0 && mono[i] != mono[i - 1];
    }
    EXPECT_GT(changes, 10);
    EXPECT_LT(changes, 199);
}

// Modes 5 to 11 are the filter responses 1 to 7 with cutoff A and resonance
// B; in stereo each side runs its own filter, the ladder modes included.
TEST_F(DistortionTest, FilterModesMatchTheVoiceFilter) {
    const int n = 300;
    const std::vector<float> left = tone(n, 0.05f, 0.6f);
    const std::vector<float> right = tone(n, 1.7f, 0.4f);
    std::vector<float> stereo(2 * n);
    for (int i = 0; i < n; ++i) {
        stereo[2 * i] = left[i];
        stereo[2 * i + 1] = right[i];
    }
    for (int mode = 5; mode <= 11; ++mode) {
        // Builds a new filter on each call, so the left and right references share no state.
        auto reference = [&](const std::vector<float>& x) {
            VoiceFilter f{};
            filterInit(f);
            const float p[3] = {static_cast<float>(mode - 4), 90.0f, 70.0f};
            filterSet(f, p);
            std::vector<float> y(x.size());
            filterRender(f, x.data(), y.data(), static_cast<int>(x.size()));
            return y;
        };
        const std::vector<float> refL = reference(left), refR = reference(right);
        // Gain 0 would scale the input by 0.25; matching the plain filter exactly shows that these
        // modes leave the input gain out.
        Distortion dm = make(static_cast<float>(mode), 0, 90, 70);
        std::vector<float> y(n);
        distRenderMono(dm, left.data(), y.data(), n);
        EXPECT_EQ(y, refL) << mode;
        Distortion ds = make(static_cast<float>(mode), 0, 90, 70);
        std::vector<float> s = stereo;
        distRenderStereo(ds, s.data(), s.data(), n);
        for (int i = 0; i < n; ++i) {
            ASSERT_EQ(s[2 * i], refL[i]) << mode << " " << i;
            ASSERT_EQ(s[2 * i + 1], refR[i]) << mode << " " << i;
        }
    }
}

// Stereo filtering steps two floats per sample. If that stride were still set in the mono call,
// the writes would reach element 126, past the 64 samples asked for.
TEST_F(DistortionTest, MonoAfterStereoStaysInsideItsBuffer) {
    Distortion d = make(10, 0, 90, 70);
    std::vector<float> stereo = tone(128, 0.1f, 0.5f);
    distRenderStereo(d, stereo.data(), stereo.data(), 64);
    std::vector<float> buf(128, 7.0f);
    const std::vector<float> x = tone(64, 0.1f, 0.5f);
    distRenderMono(d, x.data(), buf.data(), 64);
    for (int i = 64; i < 128; ++i) ASSERT_EQ(buf[i], 7.0f) << i;
}

// Mode values without a table entry pass the signal, in mono and stereo.
TEST_F(DistortionTest, ModesBeyondElevenPassTheSignal) {
    const std::vector<float> x = tone(64, 0.3f, 0.9f);
    // 17, 21 and 27 have the low four bits of modes 1, 5 and 11, so a lookup that masked the mode
    // instead of checking its range would be caught.
    for (int mode : {-1, 12, 13, 15, 16, 17, 21, 27, 100, 127, 128}) {
        Distortion d = make(static_cast<float>(mode), 120, 30, 100);
        std::vector<float> y(64), s(64);
        distRenderMono(d, x.data(), y.data(), 64);
        distRenderStereo(d, x.data(), s.data(), 32);
        EXPECT_EQ(y, x) << mode;
        EXPECT_EQ(s, x) << mode;
    }
}

}  // namespace

namespace {

// Every mode and parameter value a patch byte or its modulation can give
// renders finite samples and writes nothing past the buffers.
TEST_F(DistortionTest, EveryPatchValueRendersSafely) {
    const int n = 128;
    const std::vector<float> in = tone(2 * n, 0.37f, 1.5f);
    for (int mode = 0; mode <= 128; ++mode) {
        for (float g : {0.0f, 32.0f, 127.0f, 128.0f}) {
            for (float a : {0.0f, 64.0f, 128.0f}) {
                for (float b : {0.0f, 64.0f, 128.0f}) {
                    Distortion d = make(static_cast<float>(mode), g, a, b);
                    std::vector<float> mono(n + 8, 7.0f), stereo(2 * n + 8, 7.0f);
                    // Stereo and mono take turns on one unit, so each call starts from the state
                    // the other left. The finite check sees the last round only, but a stray write
                    // in any round stays visible in the guard values.
                    for (int k = 0; k < 4; ++k) {
                        distRenderStereo(d, in.data(), stereo.data(), n);
                        distRenderMono(d, in.data(), mono.data(), n);
                    }
                    for (int i = 0; i < n; ++i)
                        ASSERT_TRUE(std::isfinite(mono[i])) << mode << " " << g << " " << a << " " << b;
                    for (int i = 0; i < 2 * n; ++i)
                        ASSERT_TRUE(std::isfinite(stereo[i])) << mode << " " << g << " " << a << " " << b;
                    for (int i = 0; i < 8; ++i) {
                        ASSERT_EQ(mono[n + i], 7.0f) << mode;
                        ASSERT_EQ(stereo[2 * n + i], 7.0f) << mode;
                    }
                }
            }
        }
    }
}

}  // namespace
