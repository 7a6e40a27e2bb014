// Every one of the 2^32 float inputs through the kernels whose input is one
// float, against an independent evaluation, and the vector lanes of those
// kernels against their scalar form: bit for bit, NaNs by their bits.
// A few minutes on six cores; built with -DPIANOLA_EXHAUSTIVE_TESTS=ON.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "engine/math/fpmode.h"
#include "engine/math/exactmath.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"
#include "engine/lanes/sine_lanes.h"

namespace {

// Runs check over every 32-bit pattern on several threads; returns the
// number of mismatches and the first one found.
template <class Check>
uint64_t everyFloat(Check check, uint32_t& first) {
    const unsigned threads = std::max(2u, std::min(6u, std::thread::hardware_concurrency()));
    std::atomic<uint64_t> bad{0};
    std::atomic<uint32_t> firstBad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            FpModeGuard mode;
            // Blocks of 2^16 inputs dealt round, so slow ranges are shared.
            for (uint64_t block = t; block < (uint64_t{1} << 16); block += threads) {
                for (uint64_t b = block << 16; b < (block + 1) << 16; ++b) {
                    if (!check(std::bit_cast<float>(static_cast<uint32_t>(b)))) {
                        if (bad.fetch_add(1) == 0) firstBad = static_cast<uint32_t>(b);
                    }
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    first = firstBad;
    return bad;
}

// The same over blocks of 2^16 consecutive patterns, for the kernels that
// work on whole blocks: checkBlock(start, first) returns the block's number
// of mismatches and sets first to the first of them.
template <class CheckBlock>
uint64_t everyBlock(CheckBlock checkBlock, uint32_t& first) {
    const unsigned threads = std::max(2u, std::min(6u, std::thread::hardware_concurrency()));
    std::atomic<uint64_t> bad{0};
    std::atomic<uint32_t> firstBad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            FpModeGuard mode;
            for (uint64_t block = t; block < (uint64_t{1} << 16); block += threads) {
                uint32_t at = 0;
                const uint64_t n = checkBlock(static_cast<uint32_t>(block << 16), at);
                if (n != 0 && bad.fetch_add(n) == 0) firstBad = at;
            }
        });
    }
    for (auto& th : pool) th.join();
    first = firstBad;
    return bad;
}

// The lane widths this processor runs.
std::vector<int> laneWidths() {
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    return widths;
}

bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// 2^x by the plain Taylor series of e^(f ln 2) to f^17 at double width
// (f = x - n, |f| <= 1/2), with the double-double evaluation wherever that
// double is within 2^-46 of a float rounding boundary.
float referenceExp2(float x) {
    struct Coefficients {
        double c[18];
        Coefficients() {
            Dd f = ddOf(1.0);
            for (int n = 0; n < 18; ++n) {
                if (n > 1) f = ddDiv(f, ddOf(static_cast<double>(n)));
                c[n] = ddRoundToDouble(f);
            }
        }
    };
    static const Coefficients k;
    if (x != x) return x;
    if (x >= 128.0f) return INFINITY;
    if (x < -151.0f) return 0.0f;
    const double n = std::floor(static_cast<double>(x) + 0.5);
    const double t = (static_cast<double>(x) - n) * 0x1.62e42fefa39efp-1;
    double p = k.c[17];
    for (int i = 16; i >= 0; --i) p = p * t + k.c[i];
    const double z = std::ldexp(p, static_cast<int>(n));
    const float f = static_cast<float>(z);
    if (!std::isinf(f) && f != 0.0f) {
        const uint32_t bits = std::bit_cast<uint32_t>(f);
        const bool up = (z > static_cast<double>(f)) == (f > 0.0f);
        const double g = std::bit_cast<float>(up ? bits + 1 : bits - 1);
        if (std::fabs(z - (static_cast<double>(f) + g) * 0.5) > z * 0x1p-46) return f;
    }
    return ddRoundToFloat(ddExp2(ddOf(x)));
}

TEST(Exhaustive, Pow2MatchesTheTaylorReferenceOnEveryFloat) {
    uint32_t first = 0;
    const uint64_t bad = everyFloat([](float x) { return sameBits(Pow2(x), referenceExp2(x)); }, first);
    EXPECT_EQ(bad, 0u) << "first at 0x" << std::hex << first;
}

TEST(Exhaustive, RemainderTwoPiIsFmodOnEveryFloat) {
    uint32_t first = 0;
    const uint64_t bad =
        everyFloat([](float x) { return sameBits(remainderTwoPi(x), std::fmod(x, 6.28318548f)); }, first);
    EXPECT_EQ(bad, 0u) << "first at 0x" << std::hex << first;
}

// FastSin in vector lanes against the scalar kernel, on every float at
// every lane width: the reduction, the fold, the midpoint tests and the
// hand-over of the far, infinite and NaN inputs to the scalar path.
TEST(Exhaustive, FastSinLanesGiveTheScalarBitsOnEveryFloat) {
    for (int width : laneWidths()) {
        uint32_t first = 0;
        const uint64_t bad = everyBlock(
            [width](uint32_t start, uint32_t& at) {
                std::vector<float> x(1 << 16), y(1 << 16);
                for (uint32_t i = 0; i < x.size(); ++i) x[i] = std::bit_cast<float>(start + i);
                fastSinBlock(width, x.data(), y.data(), static_cast<int>(x.size()));
                uint64_t n = 0;
                for (uint32_t i = 0; i < x.size(); ++i) {
                    if (!sameBits(y[i], FastSin(x[i])) && n++ == 0) at = start + i;
                }
                return n;
            },
            first);
        EXPECT_EQ(bad, 0u) << "width " << width << ", first at 0x" << std::hex << first;
    }
}

// The sine oscillator's value in vector lanes against the scalar value, on
// every 32-bit phase at every lane width, at gain 1 and at a gain whose
// products round.
TEST(Exhaustive, SineOfPhaseLanesGiveTheScalarBitsOnEveryPhase) {
    for (int width : laneWidths()) {
        for (float g : {1.0f, 0.7f}) {
            uint32_t first = 0;
            const uint64_t bad = everyBlock(
                [width, g](uint32_t start, uint32_t& at) {
                    std::vector<float> y(1 << 16);
                    sineOfPhaseBlock(width, g, start, 1u, y.data(), static_cast<int>(y.size()));
                    uint64_t n = 0;
                    for (uint32_t i = 0; i < y.size(); ++i) {
                        if (!sameBits(y[i], sineOfPhase(g, start + i)) && n++ == 0) at = start + i;
                    }
                    return n;
                },
                first);
            EXPECT_EQ(bad, 0u) << "width " << width << " gain " << g << ", first at phase 0x" << std::hex << first;
        }
    }
}

}  // namespace
