#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/units/bassboost.h"
#include "engine/math/fpmode.h"
#include "engine/math/rate.h"

namespace {

constexpr float kBias = 3.814697265625e-06f;  // 2^-18

// The DC gain divides by 1 + a1 + a2, about 3e-4, so single-precision
// coefficients and state put the settled level within about 0.1 % of the
// ideal shelf gain.
constexpr float kDcTolerance = 2e-3f;

class BassBoostTest : public ::testing::Test {
protected:
    void SetUp() override { rateConstantsCompute(gRate, 44100); }

    static BassBoost make(float v) {
        BassBoost b{};
        boostInit(b);
        boostSet(b, v);
        return b;
    }

    // Runs interleaved frames through in engine-sized blocks of 128 frames.
    static void run(BassBoost& b, std::vector<float>& stereo) {
        const int frames = static_cast<int>(stereo.size() / 2);
        for (int i = 0; i < frames; i += 128) boostRender(b, stereo.data() + 2 * i, std::min(128, frames - i));
    }

    FpModeGuard fp;
};

TEST_F(BassBoostTest, ShelfCoefficientsAtHalfScale) {
    const BassBoost b = make(64.0f);
    EXPECT_EQ(b.amount, 64);
    EXPECT_NEAR(b.a1, -1.974586f, 2e-6f);
    EXPECT_NEAR(b.a2, 0.974905f, 2e-6f);
    EXPECT_NEAR(b.b0, 1.005277f, 2e-6f);
    EXPECT_NEAR(b.b1, -1.974427f, 2e-6f);
    EXPECT_NEAR(b.b2, 0.969787f, 2e-6f);
}

TEST_F(BassBoostTest, AmountZeroFreezesEverything) {
    BassBoost b = make(64.0f);
    std::vector<float> warm(256, 0.3f);
    run(b, warm);
    const BassBoost before = b;
    // 0.5 rounds to 0 (ties to even): nothing is recomputed or filtered.
    for (float v : {0.0f, 0.4f, 0.5f}) {
        boostSet(b, v);
        EXPECT_EQ(b.amount, 0) << v;
        std::vector<float> buf(256, 0.7f);
        boostRender(b, buf.data(), 128);
        for (float s : buf) ASSERT_EQ(s, 0.7f) << v;
        EXPECT_EQ(b.b0, before.b0);
        EXPECT_EQ(b.a1, before.a1);
        EXPECT_EQ(b.y1Left, before.y1Left);
        EXPECT_EQ(b.x1Right, before.x1Right);
    }
    // 0.6 rounds to 1: the filter runs again, nearly flat.
    BassBoost flat = make(0.6f);
    EXPECT_EQ(flat.amount, 1);
    std::vector<float> buf(4000, 0.5f);
    run(flat, buf);
    EXPECT_NE(buf[0], 0.5f);
    EXPECT_NEAR(buf.back(), 0.5f * std::exp2(0.6f / 64.0f), 0.5f * kDcTolerance);
}

TEST_F(BassBoostTest, DcIsBoostedByTwoToTheVOver64) {
    for (float v : {32.0f, 64.0f, 127.0f}) {
        BassBoost b = make(v);
        std::vector<float> buf(2 * 20000, 0.25f);
        run(b, buf);
        const float expect = (0.25f + kBias) * std::exp2(v / 64.0f);
        EXPECT_NEAR(buf[buf.size() - 2], expect, kDcTolerance * expect) << v;
        EXPECT_EQ(buf.back(), buf[buf.size() - 2]) << v;
    }
}

TEST_F(BassBoostTest, NyquistPassesAtUnityGain) {
    BassBoost b = make(127.0f);
    std::vector<float> buf(2 * 8000);
    for (size_t i = 0; i < buf.size() / 2; ++i) buf[2 * i] = buf[2 * i + 1] = (i & 1) ? -0.5f : 0.5f;
    run(b, buf);
    const size_t last = buf.size() - 2;
    const float swing = (buf[last - 2] - buf[last]) * 0.5f;  // frames of opposite sign
    EXPECT_NEAR(std::fabs(swing), 0.5f, 1e-4f);
}

TEST_F(BassBoostTest, SidesAreFilteredIndependently) {
    const float v = 96.0f;
    BassBoost b = make(v);
    std::vector<float> buf(2 * 20000, 0.0f);
    for (size_t i = 0; i < buf.size() / 2; ++i) buf[2 * i] = 0.4f * std::sin(0.01f * i);
    run(b, buf);
    // The right side carries only the boosted bias.
    const float bias = kBias * std::exp2(v / 64.0f);
    for (size_t i = 2 * 10000 + 1; i < buf.size(); i += 2) ASSERT_NEAR(buf[i], bias, kDcTolerance * bias) << i;
    float peak = 0.0f;
    for (size_t i = 2 * 10000; i < buf.size(); i += 2) peak = std::max(peak, std::fabs(buf[i]));
    EXPECT_GT(peak, 0.4f * 1.5f);  // 70 Hz sits below the corner: boosted
}

}  // namespace
