#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/lanes/atan_lanes.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"

namespace {

std::vector<int> laneWidths() {
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    return widths;
}

// Index of the first output whose bits differ from the scalar kernel's, or -1.
int firstMismatch(int width, const std::vector<float>& x) {
    std::vector<float> y(x.size());
    atanLanesRun(width, x.data(), y.data(), static_cast<int>(x.size()));
    for (size_t i = 0; i < x.size(); ++i) {
        const float want = FastAtan(x[i]);
        if (std::memcmp(&want, &y[i], sizeof want) != 0) return static_cast<int>(i);
    }
    return -1;
}

// Each input at every lane position of a group, among ordinary neighbours.
std::vector<float> atEveryLane(const std::vector<uint32_t>& bits) {
    std::vector<float> x;
    for (uint32_t b : bits) {
        for (int lane = 0; lane < 8; ++lane) {
            for (int k = 0; k < 8; ++k) x.push_back(k == lane ? std::bit_cast<float>(b) : 0.3f * (k + 1));
        }
    }
    return x;
}

TEST(AtanLanes, EdgeInputsGiveTheScalarBits) {
    FpModeGuard fp;
    // clang-format off
    std::vector<uint32_t> bits = {
        0x00000000, 0x00000001, 0x007FFFFF, 0x00800000,  // zero, denormals, smallest normal
        0x1F800000, 0x20000000,                          // 2^-64, 2^-63: x^2 on the edge of the normals
        0x31000000, 0x3F000000, 0x3F7FFFFF,              // 2^-29, 0.5, below 1 (row A)
        0x3F800000, 0x3F800001, 0x3FFFFFFF,              // 1, above 1, below 2 (row B)
        0x40000000, 0x40000001, 0x401C4000,              // 2, above 2 (row A again), 2.44140625
        0x41A00000, 0x4B800000, 0x4F7FFFFF,              // 20, 2^24, the last float below 2^32
        0x4F800000, 0x7F7FFFFF, 0x7F800000,              // 2^32, the largest float, infinity
        0x7FC00000, 0x7F800001, 0x7FA12345,              // quiet and signalling NaNs
        // Products c x^2 whose double lands on a float midpoint, where
        // rounding that double again is 1 ulp off: the scalar path decides.
        0x3F5CF88B, 0x40922893, 0x404EB307,
    };
    // clang-format on
    const size_t positive = bits.size();
    for (size_t i = 0; i < positive; ++i) bits.push_back(bits[i] | 0x80000000u);
    const std::vector<float> x = atEveryLane(bits);
    for (int width : laneWidths()) {
        const int bad = firstMismatch(width, x);
        EXPECT_EQ(bad, -1) << "width " << width << " x = 0x" << std::hex
                           << (bad < 0 ? 0u : std::bit_cast<uint32_t>(x[bad]));
    }
}

// Every 4099th bit pattern (about a million floats of every exponent and
// sign) and the floats on both sides of the row boundaries 1 and 2.
TEST(AtanLanes, SampledFloatsGiveTheScalarBits) {
    FpModeGuard fp;
    std::vector<float> x;
    for (uint64_t b = 0; b < (uint64_t{1} << 32); b += 4099)
        x.push_back(std::bit_cast<float>(static_cast<uint32_t>(b)));
    for (uint32_t edge : {0x3F800000u, 0x40000000u, 0xBF800000u, 0xC0000000u}) {
        for (uint32_t b = edge - 3000; b < edge + 3000; ++b) x.push_back(std::bit_cast<float>(b));
    }
    for (int width : laneWidths()) {
        const int bad = firstMismatch(width, x);
        EXPECT_EQ(bad, -1) << "width " << width << " x = 0x" << std::hex
                           << (bad < 0 ? 0u : std::bit_cast<uint32_t>(x[bad]));
    }
}

// The overdrive's gain, bias and level around the kernel, in place or not,
// for runs that leave a tail of every length after the full groups.
TEST(AtanLanes, OverdriveMatchesTheScalarLoopForEveryRunLength) {
    FpModeGuard fp;
    const float gain = 7.3f, bias = -0.21f, level = 0.83f;
    for (int width : laneWidths()) {
        for (int n : {1, 3, 4, 7, 8, 9, 15, 17, 280}) {
            std::vector<float> in(n), want(n), out(n);
            for (int i = 0; i < n; ++i) in[i] = 0.9f * static_cast<float>((i * 37) % 23 - 11) / 11.0f;
            for (int i = 0; i < n; ++i) want[i] = FastAtan(in[i] * gain + bias) * level;
            atanLanesOverdrive(width, in.data(), out.data(), n, gain, bias, level);
            EXPECT_EQ(std::memcmp(out.data(), want.data(), n * sizeof(float)), 0) << "width " << width << " n " << n;
            atanLanesOverdrive(width, in.data(), in.data(), n, gain, bias, level);
            EXPECT_EQ(std::memcmp(in.data(), want.data(), n * sizeof(float)), 0)
                << "in place, width " << width << " n " << n;
        }
    }
}

}  // namespace
