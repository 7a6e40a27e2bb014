#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>

#include "engine/math/exactmath.h"

// Every expected value below is the correctly rounded one, from a
// multiple-precision reference (120 decimal digits).

TEST(ExactMath, FloatFunctionsAreCorrectlyRounded) {
    const struct {
        float x;
        uint32_t expect;
    } exps[] = {{-0.001f, 0x3f7fbe7fu}, {-0.5f, 0x3f1b4598u},  {-1.7f, 0x3e3b1163u},   {-3.3f, 0x3d1712ceu},
                {-20.25f, 0x30dc9ef1u}, {-90.5f, 0x00056969u}, {-101.0f, 0x0000000au}, {0.0f, 0x3f800000u}},
      coss[] = {{0.5f, 0x3f60a940u},
                {1.5707963705062866f, 0xb33bbd2eu},
                {3.0f, 0xbf7d7026u},
                {100.0f, 0x3f5cc0eeu},
                {1000.5f, 0x3dc6dffcu},
                {12345.677734375f, 0x3f35be20u},
                {3.1415927410125732f, 0xbf800000u},
                {0.0f, 0x3f800000u}};
    for (const auto& c : exps) EXPECT_EQ(std::bit_cast<uint32_t>(crExpf(c.x)), c.expect) << "exp " << c.x;
    for (const auto& c : coss) EXPECT_EQ(std::bit_cast<uint32_t>(crCosf(c.x)), c.expect) << "cos " << c.x;
    for (const auto& c : coss) EXPECT_EQ(crCosf(-c.x), crCosf(c.x)) << c.x;
}

// The first three powers are inputs where a 64-bit extended evaluation,
// rounded to double, is one ulp off.
TEST(ExactMath, DoubleFunctionsAreCorrectlyRounded) {
    const struct {
        double (*f)(double);
        const char* name;
        double x, expect;
    } cases[] = {
        {crExp2, "exp2", -0x1.6c19efd4940f7p+1, 0x1.1d20643d567c9p-3},
        {crExp2, "exp2", -0x1.1fcd54795607ap+1, 0x1.af002c641628bp-3},
        {crExp2, "exp2", 0x1.c01d3412501p-5, 0x1.09e494de68077p+0},
        {crExp2, "exp2", 12.0, 4096.0},
        {crLog2, "log2", 3.0, 0x1.95c01a39fbd68p+0},
        {crLog2, "log2", 0.1, -0x1.a934f0979a371p+1},
        {crLog2, "log2", 0x1.000001ad7f29bp+0, 0x1.35d0fea5fccb7p-23},
        {crLog2, "log2", 1234.5678, 0x1.48a21f60ffaf4p+3},
        {crLog2, "log2", 0.7, -0x1.0776228967d13p-1},
        {crLog2, "log2", 1024.0, 10.0},
        {crSin, "sin", 0x1.5e1f04a8056d2p-6, 0x1.5e18324ba6c20p-6},
        {crCos, "cos", 0x1.5e1f04a8056d2p-6, 0x1.ffe212bd5bbb5p-1},
        {crSin, "sin", 0.5, 0x1.eaee8744b05f0p-2},
        {crCos, "cos", 0.5, 0x1.c1528065b7d50p-1},
        {crSin, "sin", 2.0, 0x1.d18f6ead1b446p-1},
        {crCos, "cos", 2.0, -0x1.aa22657537205p-2},
        {crSin, "sin", 10.0, -0x1.1689ef5f34f52p-1},
        {crCos, "cos", 10.0, -0x1.ad9ac890c6b1fp-1},
        {crSin, "sin", 942.4777960769379, -0x1.caeb4c3dbdbd8p-45},  // 300 pi, rounded
        {crAtan, "atan", 0.25, 0x1.f5b75f92c80ddp-3},
        {crAtan, "atan", 1.0, 0x1.921fb54442d18p-1},
        {crAtan, "atan", 3.7, 0x1.4e8c94dbf54e5p+0},
        {crAtan, "atan", 61.3, 0x1.8df2b33b26a8dp+0},
        {crAtan, "atan", 0.01, 0x1.47ab48b1efb5dp-7},
    };
    for (const auto& c : cases) EXPECT_EQ(c.f(c.x), c.expect) << c.name << " " << c.x;
    EXPECT_EQ(crAtan(-3.7), -crAtan(3.7));
    EXPECT_EQ(crExp(0.0), 1.0);
}

// One rounding of a float plus a double constant whose double sum lands
// exactly on a float midpoint (the products are covered by FastAtan's test).
TEST(ExactMath, FloatAndDoubleRoundedOnce) {
    // 1 + 2^-24 + 2^-60 is just above the midpoint between 1 and 1 + 2^-23;
    // in double it is the midpoint itself, which ties to even (down).
    EXPECT_EQ(addRounded(1.0f, 0x1p-24 + 0x1p-60), 0x1.000002p+0f);
    EXPECT_EQ(addRounded(1.0f, 0x1p-24 - 0x1p-60), 1.0f);
    EXPECT_EQ(addRounded(1.0f, 0x1p-24), 1.0f);  // an exact tie: to even
}

// The fast double evaluations of e^x and cos x fall back to double-double
// only near a float midpoint: over a sweep of float inputs (every sign and
// exponent, many mantissas) they give exactly the double-double result.
TEST(ExactMath, FastFloatPathsAgreeWithTheDoubleDoubleOnes) {
    for (uint64_t bits = 0; bits < 0x100000000ull; bits += 65521) {
        const float x = std::bit_cast<float>(static_cast<uint32_t>(bits));
        if (x != x) continue;
        const float expect = ddRoundToFloat(ddExp(ddOf(x)));
        ASSERT_EQ(std::bit_cast<uint32_t>(crExpf(x)), std::bit_cast<uint32_t>(expect)) << "exp " << x;
        if (std::fabs(x) < 0x1p21f) {
            ASSERT_EQ(std::bit_cast<uint32_t>(crCosf(x)), std::bit_cast<uint32_t>(ddRoundToFloat(ddCos(x))))
                << "cos " << x;
        }
    }
    // The ranges the speech resonators use: widths and frequencies at every rate.
    for (float x = -3.0f; x < 3.2f; x = std::nextafter(x, 4.0f) + 0x1p-12f) {
        ASSERT_EQ(crExpf(x), ddRoundToFloat(ddExp(ddOf(x)))) << "exp " << x;
        ASSERT_EQ(crCosf(x), ddRoundToFloat(ddCos(x))) << "cos " << x;
    }
}
