#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"
#include "engine/lanes/sine_lanes.h"

namespace {

std::vector<int> laneWidths() {
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    return widths;
}

// The first index where two float arrays differ in their bits, or -1.
int firstDifference(const std::vector<float>& a, const std::vector<float>& b) {
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::bit_cast<uint32_t>(a[i]) != std::bit_cast<uint32_t>(b[i])) return static_cast<int>(i);
    }
    return -1;
}

// FastSin's lanes against the scalar kernel. With `shifts` 9 every input
// sits in every lane position (the case list repeated, shifted by 0..8);
// the block is not a multiple of the widths, so the scalar tail runs too.
void expectFastSinLanesMatch(const std::vector<float>& cases, int shifts) {
    std::vector<float> x;
    for (int shift = 0; shift < shifts; ++shift) {
        x.insert(x.end(), shift, 0.5f);
        x.insert(x.end(), cases.begin(), cases.end());
    }
    std::vector<float> expect(x.size());
    fastSinBlock(kLanesScalar, x.data(), expect.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i)
        ASSERT_EQ(std::bit_cast<uint32_t>(expect[i]), std::bit_cast<uint32_t>(FastSin(x[i])));
    for (int width : laneWidths()) {
        std::vector<float> got(x.size());
        fastSinBlock(width, x.data(), got.data(), static_cast<int>(x.size()));
        const int at = firstDifference(got, expect);
        EXPECT_EQ(at, -1) << "width " << width << " x " << std::hexfloat << x[at] << " lanes " << got[at] << " scalar "
                          << expect[at];
    }
}

}  // namespace

// The cases where the lanes must hand over to the scalar path or sit on a
// branch boundary: zeros and denormals (the polynomial's products fall below
// the normal range), the fold points, pi (where -pi + pi in double lands on a
// float midpoint), the 2 pi period and 2, 4 and 8 times that (where the
// lanes' float reductions hand over) with their neighbours, the 1.6e9
// boundary of the exact reduction, infinities and NaN, and negative
// arguments, which FastSin does not fold.
TEST(SineLanes, FastSinEdgeCasesGiveTheScalarBits) {
    FpModeGuard fp;
    const float inf = std::numeric_limits<float>::infinity();
    std::vector<float> cases = {0.0f,
                                -0.0f,
                                std::numeric_limits<float>::denorm_min(),
                                0x1.fffffcp-127f,
                                std::numeric_limits<float>::min(),
                                1e-20f,
                                1e-17f,
                                3e-6f,
                                kHalfPi,
                                std::nextafter(kHalfPi, 0.0f),
                                std::nextafter(kHalfPi, 4.0f),
                                kPi,
                                kThreeHalfPi,
                                std::nextafter(kThreeHalfPi, 0.0f),
                                std::nextafter(kThreeHalfPi, 9.0f),
                                kTwoPi,
                                std::nextafter(kTwoPi, 0.0f),
                                std::nextafter(kTwoPi, 9.0f),
                                2.0f * kTwoPi,
                                std::nextafter(2.0f * kTwoPi, 0.0f),
                                std::nextafter(2.0f * kTwoPi, 99.0f),
                                -std::nextafter(2.0f * kTwoPi, 0.0f),
                                4.0f * kTwoPi,
                                std::nextafter(4.0f * kTwoPi, 0.0f),
                                3.0f * kTwoPi + 1.0f,
                                7.5f * kTwoPi,
                                8.0f * kTwoPi,
                                std::nextafter(8.0f * kTwoPi, 0.0f),
                                -std::nextafter(8.0f * kTwoPi, 0.0f),
                                kPi + kTwoPi,
                                1000.0f * kTwoPi,
                                12345.678f,
                                1.6e9f,
                                std::nextafter(1.6e9f, 0.0f),
                                std::nextafter(1.6e9f, 2e9f),
                                -1.6e9f,
                                -std::nextafter(1.6e9f, 0.0f),
                                1e30f,
                                std::numeric_limits<float>::max(),
                                inf,
                                -inf,
                                std::numeric_limits<float>::quiet_NaN(),
                                -std::numeric_limits<float>::quiet_NaN(),
                                -1.0f,
                                -kPi,
                                -4.71f,
                                -kTwoPi,
                                -7.0f,
                                -1e-30f,
                                -123456.7f};
    expectFastSinLanesMatch(cases, 9);
}

// A spread over the whole float range: every 9973rd bit pattern, so every
// exponent and both signs, with runs of neighbouring patterns in one group.
TEST(SineLanes, FastSinSampledOverAllFloatsGivesTheScalarBits) {
    FpModeGuard fp;
    std::vector<float> cases;
    for (uint64_t b = 0; b <= 0xFFFFFFFFu; b += 9973) cases.push_back(std::bit_cast<float>(static_cast<uint32_t>(b)));
    expectFastSinLanesMatch(cases, 1);
}

// The sine oscillator's value at runs of phases: through the two windows
// where x is exactly 0 (phases 0..255 and 2^31 - 256..2^31 - 1, where the
// polynomial's first product is zero and takes the exact path), across the
// quarter points and the wrap, and at sampled steps over the whole cycle,
// with a gain that is not a power of two.
TEST(SineLanes, SineOfPhaseGivesTheScalarBits) {
    FpModeGuard fp;
    struct Run {
        uint32_t start, step;
        int count;
    };
    const Run runs[] = {
        {0xFFFFFF00u, 1u, 600},
        {0x7FFFFE00u, 1u, 900},
        {0x3FFFFFF0u, 1u, 40},
        {0xBFFFFFF0u, 1u, 40},
        {0u, 0u, 17},
        {0x12345678u, 12740060u, 1000},
        {0x9ABCDEF0u, 0x9E3779B9u, 5000},
        {0xFFFFFFF9u, 0x80000001u, 33},
    };
    for (float g : {1.0f, 0.78125f, -0.3f}) {
        for (const Run& r : runs) {
            std::vector<float> expect(r.count);
            uint32_t phase = r.start;
            for (int i = 0; i < r.count; ++i, phase += r.step) expect[i] = sineOfPhase(g, phase);
            std::vector<float> scalar(r.count);
            sineOfPhaseBlock(kLanesScalar, g, r.start, r.step, scalar.data(), r.count);
            EXPECT_EQ(firstDifference(scalar, expect), -1);
            for (int width : laneWidths()) {
                std::vector<float> got(r.count);
                sineOfPhaseBlock(width, g, r.start, r.step, got.data(), r.count);
                const int at = firstDifference(got, expect);
                EXPECT_EQ(at, -1) << "width " << width << " gain " << g << " start 0x" << std::hex << r.start << " at "
                                  << std::dec << at;
            }
        }
    }
    // The polynomial itself: the peak and the zero crossings.
    EXPECT_EQ(sineOfPhase(1.0f, 0u), 0.0f);
    EXPECT_NEAR(sineOfPhase(1.0f, 0x40000000u), 1.0f, 1e-5f);
    EXPECT_NEAR(sineOfPhase(1.0f, 0xC0000000u), -1.0f, 1e-5f);
}
