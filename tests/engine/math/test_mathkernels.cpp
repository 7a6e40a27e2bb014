#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/math/fpmode.h"
#include "engine/math/mathkernels.h"

TEST(MathKernels, ExponentialsAtTheirAnchors) {
    EXPECT_EQ(Pow2(0.0f), 1.0f);
    EXPECT_EQ(Pow2(-1.5f), 0.35355339f);
    EXPECT_EQ(Pow2(10.0f), 1024.0f);
    EXPECT_EQ(CalcFreq(1.0f), 1.0f);
    EXPECT_EQ(CalcFreq(0.0f), 0.0009765625f);
    EXPECT_EQ(CalcFreqWide(0.0f), std::ldexp(1.0f, -11));
    EXPECT_EQ(PowXY(2.0f, 0.5f), 1.4142135f);
    for (float base : {0.001f, 0.5f, 1.0f, 3.0f, 1000.0f}) EXPECT_EQ(PowXY(base, 0.0f), 1.0f) << base;
}

// Values checked against a multiple-precision reference. The first two are
// where rounding 2^f to double and then to float goes wrong; the others
// cover a half, the bottom of the normal range, the top, and a small result.
TEST(MathKernels, Pow2IsRoundedOnceFromTheExactPower) {
    const struct {
        uint32_t x, expect;
    } cases[] = {
        {0x3b429d37u, 0x3f804385u}, {0xbcf3a937u, 0x3f7ac6b1u}, {0x3f000000u, 0x3fb504f3u}, {0xc2fc1234u, 0x007ce25au},
        {0x42fe1234u, 0x7f03318cu}, {0x3e2aaaabu, 0x3f8facd6u}, {0xc1a00001u, 0x357fffeau},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(std::bit_cast<uint32_t>(Pow2(std::bit_cast<float>(c.x))), c.expect) << std::hex << c.x;
    }
}

// "float times a double constant" is rounded once: 2.44140625 is one of the
// inputs where rounding the product to double first is 2 ulp off.
TEST(MathKernels, FastAtanRoundsEachStepOnce) {
    EXPECT_EQ(FastAtan(2.44140625f), 0x1.24b164p+0f);
    EXPECT_EQ(FastAtan(-2.44140625f), -0x1.24b164p+0f);
}

TEST(MathKernels, FastSinTracksTheSine) {
    EXPECT_EQ(FastSin(0.0f), 0.0f);
    EXPECT_NEAR(FastSin(3.14159274f), 0.0f, 1e-6f);
    float worst = 0.0f;
    for (float x = 0.0f; x < 6.2831855f; x += 0.001f) {
        worst = std::max(worst, std::fabs(FastSin(x) - std::sin(x)));
        EXPECT_NEAR(FastSin(x + 6.28318548f), FastSin(x), 2e-6f) << x;
    }
    EXPECT_LT(worst, 7e-6f);
    EXPECT_NEAR(FastSin(1.57079637f), 0.9999935f, 1e-7f);
}

TEST(MathKernels, FastSinOfNegativeArgumentsIsNotFolded) {
    EXPECT_NEAR(FastSin(-3.14159274f), 0.0416f, 1e-3f);
    EXPECT_NEAR(FastSin(-4.71f), 2.97f, 0.01f);
    EXPECT_NEAR(FastSin(-6.28f), 25.2f, 0.1f);
}

TEST(MathKernels, FastAtanRowsAndFold) {
    EXPECT_EQ(FastAtan(0.0f), 0.0f);
    EXPECT_NEAR(FastAtan(1.0f), 0.78539458f, 1e-7f);
    EXPECT_NEAR(FastAtan(2.0f), 1.0925f, 1e-4f);
    // Just below 2 row B still tracks atan; at 2 row A takes over and steps down.
    EXPECT_NEAR(FastAtan(1.9999f), std::atan(1.9999f), 2e-5f);
    EXPECT_GT(FastAtan(1.9999f) - FastAtan(2.0f), 0.01f);
    EXPECT_NEAR(FastAtan(3.0f), 1.16256f, 1e-4f);
    EXPECT_NEAR(FastAtan(10.0f), 0.6684f, 1e-4f);
    EXPECT_NEAR(FastAtan(20.0f), 0.36031f, 1e-5f);
    EXPECT_NEAR(FastAtan(100.0f), 0.0739f, 1e-4f);
    for (float x = 0.0f; x < 2.0f; x += 0.01f) {
        EXPECT_EQ(FastAtan(-x), -FastAtan(x)) << x;
        EXPECT_NEAR(FastAtan(x), std::atan(x), 1.6e-5f) << x;
    }
    EXPECT_NEAR(FastAtan(std::nextafter(1.0f, 0.0f)), FastAtan(1.0f), 1e-5f);
}

TEST(FloatToInt, RoundsToNearestEvenAndSaturatesToIntMin) {
    FpModeGuard mode;
    EXPECT_EQ(roundToInt(0.5f), 0);
    EXPECT_EQ(roundToInt(1.5f), 2);
    EXPECT_EQ(roundToInt(-2.5f), -2);
    EXPECT_EQ(roundToInt(128.5), 128);
    EXPECT_EQ(roundToInt(2147483648.0f), INT32_MIN);
    EXPECT_EQ(roundToInt(-3e9f), INT32_MIN);
    EXPECT_EQ(roundToInt(std::nanf("")), INT32_MIN);
}
