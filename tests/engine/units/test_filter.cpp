#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/units/filter.h"
#include "engine/math/fpmode.h"
#include "engine/math/rate.h"

namespace {

constexpr float kEps = 3.814697265625e-06f;  // 2^-18

class FilterTest : public ::testing::Test {
protected:
    void SetUp() override { rateConstantsCompute(gRate, 44100); }

    static VoiceFilter make(float mode, float cutoff, float resonance) {
        VoiceFilter f{};
        filterInit(f);
        const float p[3] = {mode, cutoff, resonance};
        filterSet(f, p);
        return f;
    }

    // A test signal with DC, a low tone and a tone near Nyquist.
    static std::vector<float> signal(int n) {
        std::vector<float> x(n);
        for (int i = 0; i < n; ++i) x[i] = 0.2f + 0.5f * std::sin(0.03f * i) + 0.2f * std::sin(2.9f * i);
        return x;
    }

    static std::vector<float> render(VoiceFilter& f, const std::vector<float>& x) {
        std::vector<float> y(x.size());
        filterRender(f, x.data(), y.data(), static_cast<int>(x.size()));
        return y;
    }

    FpModeGuard fp;
};

TEST_F(FilterTest, BypassInPlaceTouchesNothingAndCopiesOtherwise) {
    VoiceFilter f = make(0.0f, 64.0f, 64.0f);
    f.low = 0.25f;
    f.band = -0.5f;
    f.stage4 = 0.125f;
    const VoiceFilter before = f;
    std::vector<float> buf = signal(64);
    const std::vector<float> original = buf;
    filterRender(f, buf.data(), buf.data(), 64);
    EXPECT_EQ(buf, original);
    EXPECT_EQ(f.low, before.low);
    EXPECT_EQ(f.band, before.band);
    EXPECT_EQ(f.stage4, before.stage4);
    EXPECT_EQ(render(f, original), original);
}

TEST_F(FilterTest, StateVariableCoefficientsAtTheRangeEnds) {
    struct Case {
        float cutoff, resonance, f, d;
    };
    const Case cases[] = {
        {128.0f, 0.0f, 1.0f, 1.0f},
        {0.0f, 127.0f, 0.0009765625f, 0.0078125f},
        {64.0f, 64.0f, 0.03125f, 0.5f},
        {128.0f, 128.0f, 1.0f, 0.0f},
    };
    for (const Case& c : cases) {
        const VoiceFilter f = make(1.0f, c.cutoff, c.resonance);
        EXPECT_EQ(f.cutoff, c.f) << c.cutoff;
        EXPECT_EQ(f.damping, c.d) << c.resonance;
    }
    // The cutoff follows the sample rate through rateScale.
    rateConstantsCompute(gRate, 88200);
    EXPECT_EQ(make(3.0f, 128.0f, 0.0f).cutoff, 0.5f);
    EXPECT_EQ(make(3.0f, 0.0f, 0.0f).cutoff, 0.00048828125f);
}

TEST_F(FilterTest, LadderCoefficientsAndStructuresKeepEachOthersFields) {
    VoiceFilter f = make(1.0f, 64.0f, 32.0f);
    const float p[3] = {6.0f, 128.0f, 128.0f};
    filterSet(f, p);
    // fc = 1/4: P = 0.25 + 0.8 * 0.25 * 0.75, K = 4 (1 + 0.375 (5.6 * 0.5625 + 0.25)).
    EXPECT_NEAR(f.stageGain, 0.4f, 1e-7f);
    EXPECT_NEAR(f.stageDecay, 0.2f, 1e-7f);
    EXPECT_NEAR(f.ladderResonance, 9.1f, 1e-5f);
    EXPECT_EQ(f.cutoff, 0.03125f);  // from the state-variable frame before
    EXPECT_EQ(f.damping, 0.75f);
    const float back[3] = {2.0f, 0.0f, 0.0f};
    filterSet(f, back);
    EXPECT_NEAR(f.stageGain, 0.4f, 1e-7f);
    EXPECT_EQ(f.cutoff, 0.0009765625f);
}

TEST_F(FilterTest, StateVariableResponsesShareOneStructure) {
    const std::vector<float> x = signal(2000);
    std::vector<std::vector<float>> y(6);
    for (int m = 1; m <= 5; ++m) {
        VoiceFilter f = make(static_cast<float>(m), 70.0f, 40.0f);
        y[m] = render(f, x);
    }
    for (size_t i = 0; i < x.size(); ++i) {
        ASSERT_EQ(y[FilterNotch][i], y[FilterHigh][i] + y[FilterLow][i]) << i;
        ASSERT_EQ(y[FilterAll][i], y[FilterHigh][i] + y[FilterBand][i] + y[FilterLow][i]) << i;
    }
    // A unit step: the first sample is mostly high-pass, a little band-pass and
    // almost no low-pass; after settling the low-pass holds the step, the
    // band- and high-pass have removed it.
    const std::vector<float> step(6000, 1.0f);
    std::vector<float> s[4];
    for (int m = 1; m <= 3; ++m) {
        VoiceFilter f = make(static_cast<float>(m), 90.0f, 20.0f);
        s[m] = render(f, step);
    }
    EXPECT_GT(s[FilterHigh][0], 0.5f);
    EXPECT_GT(s[FilterBand][0], s[FilterLow][0]);
    EXPECT_LT(s[FilterLow][0], 0.05f);
    EXPECT_NEAR(s[FilterLow].back(), 1.0f, 1e-4f);
    EXPECT_NEAR(s[FilterBand].back(), 0.0f, 1e-4f);
    EXPECT_NEAR(s[FilterHigh].back(), 0.0f, 1e-4f);
}

TEST_F(FilterTest, LadderSettlesAtDc) {
    const float dc = 0.01f;
    const std::vector<float> x(3000, dc);
    // Resonance 0: unity gain at DC, apart from the cubic term and the bias.
    VoiceFilter flat = make(6.0f, 128.0f, 0.0f);
    EXPECT_NEAR(render(flat, x).back(), dc, 1e-5f);
    // With feedback K: the first stage averages the fed-back input x - K s4
    // with the raw previous input x, so the loop settles at x / (1 + K/2).
    // The high-pass passes the rest.
    VoiceFilter low = make(6.0f, 128.0f, 32.0f);
    const float k = low.ladderResonance;
    ASSERT_GT(k, 1.0f);
    const float settled = render(low, x).back();
    EXPECT_NEAR(settled, dc / (1.0f + 0.5f * k), 1e-5f);
    VoiceFilter high = make(7.0f, 128.0f, 32.0f);
    EXPECT_NEAR(render(high, x).back(), dc - settled, 1e-6f);
}

TEST_F(FilterTest, FullResonanceStaysBounded) {
    std::vector<float> impulse(44100, 0.0f);
    impulse[0] = 1.0f;
    for (float mode : {1.0f, 6.0f}) {
        for (float cutoff : {0.0f, 64.0f, 128.0f}) {
            VoiceFilter f = make(mode, cutoff, 128.0f);
            float peak = 0.0f;
            for (float v : render(f, impulse)) peak = std::max(peak, std::fabs(v));
            EXPECT_LT(peak, 4.0f) << mode << " " << cutoff;
        }
    }
}

TEST_F(FilterTest, StrideRunsOneSideOfAStereoBuffer) {
    const std::vector<float> x = signal(300);
    std::vector<float> stereo(600);
    for (int i = 0; i < 300; ++i) {
        stereo[2 * i] = x[i];
        stereo[2 * i + 1] = -7.0f;
    }
    for (float mode : {3.0f, 7.0f}) {
        VoiceFilter mono = make(mode, 80.0f, 90.0f);
        VoiceFilter side = make(mode, 80.0f, 90.0f);
        side.stride = 2;
        const std::vector<float> expect = render(mono, x);
        std::vector<float> buf = stereo;
        filterRender(side, buf.data(), buf.data(), 300);
        for (int i = 0; i < 300; ++i) {
            ASSERT_EQ(buf[2 * i], expect[i]) << i;
            ASSERT_EQ(buf[2 * i + 1], -7.0f) << i;
        }
    }
}

// Every mode value a patch byte or its modulation can give renders the
// response named by its low three bits, with this frame's coefficients.
TEST_F(FilterTest, HighModeValuesRenderTheirLowBitsResponse) {
    const std::vector<float> x = signal(256);
    for (int m = 0; m <= 128; ++m) {
        VoiceFilter f = make(static_cast<float>((m + 3) & 7), 20.0f, 10.0f);  // stale coefficients
        const float p[3] = {static_cast<float>(m), 100.0f, 50.0f};
        filterSet(f, p);
        VoiceFilter ref = make(static_cast<float>(m & 7), 100.0f, 50.0f);
        ASSERT_EQ(render(f, x), render(ref, x)) << m;
    }
}

TEST_F(FilterTest, DcBlockerStepResponseDecaysByR) {
    const float r = gRate.dcCoefficient;
    DcFilter dc;
    dcInit(dc);
    std::vector<float> y(1000);
    const std::vector<float> ones(1000, 1.0f);
    dcRenderMono(dc, ones.data(), y.data(), 1000);
    EXPECT_EQ(y[0], 1.0f);
    EXPECT_EQ(y[1], r);
    for (int i = 1; i < 1000; ++i) ASSERT_NEAR(y[i], std::pow(static_cast<double>(r), i), 2e-5) << i;

    // Stereo: each side has its own pair of states.
    DcFilter st;
    dcInit(st);
    std::vector<float> buf(2000);
    for (int i = 0; i < 1000; ++i) {
        buf[2 * i] = 1.0f;
        buf[2 * i + 1] = 0.0f;
    }
    dcRenderStereo(st, buf.data(), buf.data(), 1000);
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(buf[2 * i], y[i]) << i;
        ASSERT_EQ(buf[2 * i + 1], 0.0f) << i;
    }
}

TEST_F(FilterTest, DcBlockerNeverLeavesDenormals) {
    // Results below about 2^-42 (2^-43 when negative) come out as exact
    // zeros, denormal inputs among them.
    DcFilter dc;
    dcInit(dc);
    std::vector<float> tiny = {1e-13f, 0.0f, 0.0f, 5e-14f, 5e-14f, 1e-40f, 0.0f, -3e-42f, 0.0f};
    dcRenderMono(dc, tiny.data(), tiny.data(), static_cast<int>(tiny.size()));
    for (float v : tiny) EXPECT_EQ(v, 0.0f);
    EXPECT_EQ(dc.outLeft, 0.0f);

    // After a real signal the decay in silence moves on the grid that the
    // bias step leaves (2^-41 above zero, 2^-42 below): it never enters the
    // denormal range and comes to rest at a value far too small to hear,
    // where one step of R no longer moves it.
    dcInit(dc);
    std::vector<float> x(40000, 0.0f);
    for (int i = 0; i < 2000; ++i) x[i] = 0.5f * std::sin(0.05f * i);
    dcRenderMono(dc, x.data(), x.data(), static_cast<int>(x.size()));
    const float grid = std::ldexp(1.0f, -42);
    for (size_t i = 2000; i < x.size(); ++i) {
        ASSERT_TRUE(x[i] == 0.0f || std::fabs(x[i]) >= 1.17549435e-38f) << i;
        if (std::fabs(x[i]) < kEps) {
            ASSERT_EQ(std::fmod(x[i], grid), 0.0f) << i;
        }
    }
    EXPECT_LT(std::fabs(x.back()), 0.5f / (1.0f - gRate.dcCoefficient) * 2.0f * grid);
    EXPECT_EQ(x.back(), x[x.size() - 2]);
}

}  // namespace
