#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/math/fpmode.h"
#include "engine/units/moddelay.h"
#include "engine/math/rate.h"

namespace {

constexpr float kBias = 0x1p-18f;

// Parameters: amount, feedback, delay left, delay right, rate, depth, phase.
struct DelayParams {
    float amount = 64, feedback = 64, delayLeft = 10, delayRight = 10, rate = 0, depth = 0, phase = 64;
    const float* data() const { return &amount; }
};

// A test signal on a 2^-9 grid below 0.5 in magnitude: with the 2^-18 bias
// every sum, difference and interpolation at fraction 0 is exact.
float gridSignal(int j) { return static_cast<float>((j * 7919) % 509 - 254) / 512.0f; }

class ModDelayTest : public ::testing::Test {
protected:
    static constexpr uint32_t kLength = 2048;  // a channel's chorus line
    FpModeGuard fp;
    std::vector<float> left = std::vector<float>(kLength), right = std::vector<float>(kLength);
    ModDelay md{};

    ModDelayTest() {
        rateConstantsCompute(gRate, 44100);
        modDelayAttach(md, left.data(), right.data(), kLength);
        modDelayInit(md);
    }

    // Renders interleaved stereo in place in frames of 128.
    void renderStereo(std::vector<float>& stereo) {
        const int frames = static_cast<int>(stereo.size() / 2);
        for (int done = 0; done < frames; done += 128)
            modDelayRenderStereo(md, stereo.data() + 2 * done, std::min(128, frames - done));
    }
};

}  // namespace

TEST_F(ModDelayTest, ParametersOfTheSongsGlobalDelay) {
    std::vector<float> gl(32768), gr(32768);
    ModDelay global{};
    modDelayAttach(global, gl.data(), gr.data(), 32768);
    const float bytes[7] = {100, 80, 62, 66, 0, 0, 64};
    modDelaySet(global, bytes);
    EXPECT_EQ(global.wet, 0.5625f);
    EXPECT_EQ(global.dry, 0.4375f);
    EXPECT_EQ(global.feedback, 0.25f);
    EXPECT_EQ(global.leftDelay, 15376);
    EXPECT_EQ(global.rightDelay, 16368);
    EXPECT_EQ(global.lfoStep, 1928);
    EXPECT_EQ(global.depth, 0);
    EXPECT_EQ(global.lfoShift, 0u);

    // The same LFO frequency at twice the rate: half the step.
    rateConstantsCompute(gRate, 88200);
    modDelaySet(global, bytes);
    EXPECT_EQ(global.lfoStep, 964);
    rateConstantsCompute(gRate, 44100);
}

TEST_F(ModDelayTest, DepthAndPhaseScales) {
    struct Case {
        float depth, phase;
        int32_t expectDepth;
        uint32_t expectShift;
    };
    const Case cases[] = {
        {128, 64, 1023, 0u},     {64, 128, 512, 0x80000000u},  // 511.5 rounds to even
        {0, 0, 0, 0x80000000u},                                // half a cycle either way
        {0, 96, 0, 0x40000000u},                               // a quarter cycle ahead
        {0, 32, 0, 0xC0000000u},                               // a quarter cycle behind
        {0, 255, 0, 0u},                                       // out of the 32-bit range: wraps to 0
    };
    for (const Case& c : cases) {
        DelayParams p;
        p.depth = c.depth;
        p.phase = c.phase;
        modDelaySet(md, p.data());
        EXPECT_EQ(md.depth, c.expectDepth) << c.depth;
        EXPECT_EQ(md.lfoShift, c.expectShift) << c.phase;
    }
}

// Depth 0: each side is the input from a fixed number of samples earlier
// (the left one sample earlier than the right), times wet, plus the dry input.
TEST_F(ModDelayTest, FixedTapDelays) {
    struct Case {
        float delay, amount;
        int rightLag, leftLag;
        float wet, dry;
    };
    const Case cases[] = {
        {10, 96, 80, 79, 0.5f, 0.5f},
        {10, 0, 80, 79, -1.0f, 0.0f},     // inverted tap only
        {10, 128, 80, 79, 1.0f, 0.0f},    // tap only
        {0, 96, 2048, 2047, 0.5f, 0.5f},  // reads the slot about to be overwritten
    };
    for (const Case& c : cases) {
        modDelayInit(md);
        DelayParams p;
        p.amount = c.amount;
        p.delayLeft = p.delayRight = c.delay;
        modDelaySet(md, p.data());
        ASSERT_EQ(md.wet, c.wet);
        ASSERT_EQ(md.dry, c.dry);

        const int frames = 4500;
        std::vector<float> buf(2 * frames);
        for (int j = 0; j < frames; ++j) {
            buf[2 * j] = gridSignal(j);
            buf[2 * j + 1] = gridSignal(j + 1000);
        }
        renderStereo(buf);
        for (int j = 0; j < frames; ++j) {
            const float inL = gridSignal(j) + kBias, inR = gridSignal(j + 1000) + kBias;
            const float tapL = j >= c.leftLag ? gridSignal(j - c.leftLag) + kBias : 0.0f;
            const float tapR = j >= c.rightLag ? gridSignal(j - c.rightLag + 1000) + kBias : 0.0f;
            ASSERT_EQ(buf[2 * j], inL * c.dry + tapL * c.wet) << "delay " << c.delay << " j " << j;
            ASSERT_EQ(buf[2 * j + 1], inR * c.dry + tapR * c.wet) << "delay " << c.delay << " j " << j;
        }
    }
}

// Amount 64 is off: the buffer passes untouched and the unit is frozen, so
// later audio continues from the lines as they were.
TEST_F(ModDelayTest, AmountCentreFreezesTheUnit) {
    ModDelay twin{};
    std::vector<float> tl(kLength), tr(kLength);
    modDelayAttach(twin, tl.data(), tr.data(), kLength);
    modDelayInit(twin);

    DelayParams on;
    on.amount = 100;
    on.feedback = 90;
    on.depth = 40;
    on.rate = 100;
    DelayParams off = on;
    off.amount = 64;

    std::vector<float> a(2 * 300), b(2 * 300);
    for (int j = 0; j < 600; ++j) a[j] = b[j] = gridSignal(j);
    modDelaySet(md, on.data());
    modDelaySet(twin, on.data());
    modDelayRenderStereo(md, a.data(), 300);
    modDelayRenderStereo(twin, b.data(), 300);

    std::vector<float> muted(2 * 128), original;
    for (int j = 0; j < 256; ++j) muted[j] = gridSignal(j + 77);
    original = muted;
    modDelaySet(md, off.data());
    const uint32_t pos = md.writePos, phase = md.lfoPhase;
    modDelayRenderStereo(md, muted.data(), 128);
    EXPECT_EQ(muted, original);
    EXPECT_EQ(md.writePos, pos);
    EXPECT_EQ(md.lfoPhase, phase);

    modDelaySet(md, on.data());
    for (int j = 0; j < 600; ++j) a[j] = b[j] = gridSignal(j + 5);
    modDelayRenderStereo(md, a.data(), 300);
    modDelayRenderStereo(twin, b.data(), 300);
    EXPECT_EQ(a, b);
}

// A linear ramp turns each tap's output back into its delay in samples, so
// the sweep of the triangle LFO can be measured directly. At base delay b the
// right tap lags b + m and the left b - 1 + m, m the modulation in samples.
TEST_F(ModDelayTest, TriangleSweepAndTapPhase) {
    constexpr float kSlope = 1.0f / 4096.0f;
    struct Case {
        float phase;
        bool opposite;  // half a cycle apart rather than together
    };
    for (const Case c : {Case{64, false}, Case{0, true}}) {
        modDelayInit(md);
        DelayParams p;
        p.amount = 128;                   // tap only
        p.delayLeft = p.delayRight = 64;  // 512 samples
        p.depth = 128;                    // 1023 samples
        p.rate = 127;                     // 19.2 Hz, 2297 samples per cycle
        p.phase = c.phase;
        modDelaySet(md, p.data());

        const int frames = 4000;
        std::vector<float> buf(2 * frames);
        for (int j = 0; j < frames; ++j) buf[2 * j] = buf[2 * j + 1] = j * kSlope;
        renderStereo(buf);
        float minLag = 1e9f, maxLag = 0.0f;
        for (int j = 1600; j < frames; ++j) {
            const float lagL = j - (buf[2 * j] - kBias) / kSlope;
            const float lagR = j - (buf[2 * j + 1] - kBias) / kSlope;
            if (c.opposite) ASSERT_NEAR(lagL + lagR, 511.0f + 512.0f + 1023.0f, 0.02f) << j;
            else ASSERT_NEAR(lagR - lagL, 1.0f, 0.02f) << j;
            minLag = std::min(minLag, lagL);
            maxLag = std::max(maxLag, lagL);
        }
        // The LFO moves the tap by about 0.9 samples per sample, so the
        // sampled extremes lie within one sample of the triangle's.
        EXPECT_NEAR(minLag, 511.0f, 1.0f);
        EXPECT_NEAR(maxLag, 511.0f + 1023.0f, 1.0f);
    }
}

// Feedback 1 recirculates the tap at full strength; feedback -1 inverts it on
// every pass.
TEST_F(ModDelayTest, FeedbackRecirculates) {
    for (const float fb : {128.0f, 0.0f}) {
        modDelayInit(md);
        DelayParams p;
        p.amount = 128;
        p.feedback = fb;
        modDelaySet(md, p.data());
        std::vector<float> buf(2 * 400, 0.0f);
        buf[1] = 1.0f;  // right impulse: echoes every 80 samples
        renderStereo(buf);
        for (int pass = 1; pass <= 4; ++pass) {
            const float sign = fb > 64 || pass % 2 == 1 ? 1.0f : -1.0f;
            const int j = 80 * pass;
            EXPECT_NEAR(buf[2 * j + 1] - buf[2 * j + 3], sign, 1e-5f) << fb << " pass " << pass;
        }
    }
}

// The echo render adds only the taps: one echo per side, scaled by wet.
TEST_F(ModDelayTest, MonoRenderAddsOneEchoPerSide) {
    DelayParams p;
    p.amount = 96;  // wet 0.5
    modDelaySet(md, p.data());
    const int frames = 1000;
    std::vector<float> in(frames, 0.0f), dst(2 * frames, 0.25f);
    in[0] = 1.0f;
    for (int done = 0; done < frames; done += 128)
        modDelayRenderMono(md, in.data() + done, dst.data() + 2 * done, std::min(128, frames - done));
    for (int j = 0; j < frames; ++j) {
        const float tapL = j >= 79 ? in[j - 79] + kBias : 0.0f;
        const float tapR = j >= 80 ? in[j - 80] + kBias : 0.0f;
        ASSERT_EQ(dst[2 * j], 0.25f + tapL * 0.5f) << j;
        ASSERT_EQ(dst[2 * j + 1], 0.25f + tapR * 0.5f) << j;
    }
}

// Runs of eight frames go through vector lanes where the processor has AVX2,
// shorter calls frame by frame: the same unit rendered in calls of at most
// seven frames and in long calls must give the same bytes, lines and state.
// Random settings on both line lengths, short delays among them (where a
// tap reads slots its own group writes and the group goes frame by frame),
// stereo and mono.
TEST(ModDelayLanes, LongCallsRenderTheFrameByFrameBytes) {
    FpModeGuard fp;
    rateConstantsCompute(gRate, 44100);
    std::mt19937 rng(1223);
    std::uniform_real_distribution<float> unit(0.0f, 1.0f);
    // Long calls after a first short one, which leaves the groups of eight
    // out of step with the line's end, so that groups meet the wrap.
    constexpr int kLong[] = {128, 280, 64, 8, 136, 16, 131, 9};
    const int frames = 6000;
    for (const uint32_t length : {2048u, 32768u}) {
        for (int trial = 0; trial < 12; ++trial) {
            float params[ModDelayParamCount];
            for (float& p : params) p = unit(rng) * 128.0f;
            params[ModDelayParamAmount] = trial % 3 == 0 ? 20.0f : 100.0f;  // wet of either sign
            if (trial % 4 == 1) {  // taps within a few samples of the write position
                params[ModDelayParamLeftTime] = static_cast<float>(trial % 3);
                params[ModDelayParamRightTime] = 0.0f;
                params[ModDelayParamModDepth] = unit(rng) * 2.0f;
            }
            const bool mono = trial % 2 == 1;
            std::vector<float> input(2 * frames);
            for (float& v : input) v = unit(rng) - 0.5f;
            auto render = [&](bool shortCalls, std::vector<float>& l, std::vector<float>& r, ModDelay& md) {
                modDelayAttach(md, l.data(), r.data(), length);
                modDelayInit(md);
                if (length == 32768u) {
                    modDelaySetGlobal(md, params);
                } else {
                    modDelaySet(md, params);
                }
                std::vector<float> out = mono ? std::vector<float>(2 * frames, 0.25f) : input;
                for (int done = 0, p = 0; done < frames; ++p) {
                    const int first = 1 + trial % 7;
                    const int want = shortCalls ? 1 + p % 7 : p == 0 ? first : kLong[(p - 1) % std::size(kLong)];
                    const int n = std::min(want, frames - done);
                    if (mono) {
                        modDelayRenderMono(md, input.data() + done, out.data() + 2 * done, n);
                    } else {
                        modDelayRenderStereo(md, out.data() + 2 * done, n);
                    }
                    done += n;
                }
                return out;
            };
            // Each line has a guard zone behind it that no write may touch.
            constexpr float kGuard = 12345.0f;
            std::vector<float> l1(length + 16, kGuard), r1(length + 16, kGuard);
            std::vector<float> l2(length + 16, kGuard), r2(length + 16, kGuard);
            ModDelay a{}, b{};
            const std::vector<float> want = render(true, l1, r1, a);
            const std::vector<float> got = render(false, l2, r2, b);
            EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                << "length " << length << " trial " << trial;
            EXPECT_EQ(l2, l1) << "trial " << trial;
            EXPECT_EQ(r2, r1) << "trial " << trial;
            for (uint32_t k = length; k < length + 16; ++k) ASSERT_EQ(l2[k], kGuard) << "trial " << trial;
            for (uint32_t k = length; k < length + 16; ++k) ASSERT_EQ(r2[k], kGuard) << "trial " << trial;
            EXPECT_EQ(b.writePos, a.writePos);
            EXPECT_EQ(b.lfoPhase, a.lfoPhase);
        }
    }
}
