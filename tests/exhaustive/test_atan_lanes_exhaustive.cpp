// The overdrive's lane kernel on every one of the 2^32 float inputs, at each
// lane width this processor runs, against the scalar FastAtan: bit for bit,
// NaNs by their bits. Built with -DPIANOLA_EXHAUSTIVE_TESTS=ON.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "engine/lanes/atan_lanes.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/mathkernels.h"

namespace {

// Blocks of 2^16 consecutive bit patterns dealt round the threads; each block
// goes through the lanes in one run. Returns the mismatches, first in first.
uint64_t mismatchesAtWidth(int width, uint32_t& first) {
    constexpr uint32_t kBlock = 1u << 16;
    const unsigned threads = std::max(2u, std::min(6u, std::thread::hardware_concurrency()));
    std::atomic<uint64_t> bad{0};
    std::atomic<uint32_t> firstBad{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            FpModeGuard mode;
            std::vector<float> x(kBlock), y(kBlock);
            for (uint64_t block = t; block < (uint64_t{1} << 16); block += threads) {
                const uint32_t base = static_cast<uint32_t>(block << 16);
                for (uint32_t k = 0; k < kBlock; ++k) x[k] = std::bit_cast<float>(base + k);
                atanLanesRun(width, x.data(), y.data(), static_cast<int>(kBlock));
                for (uint32_t k = 0; k < kBlock; ++k) {
                    const float want = FastAtan(x[k]);
                    if (std::memcmp(&want, &y[k], sizeof want) != 0 && bad.fetch_add(1) == 0) firstBad = base + k;
                }
            }
        });
    }
    for (auto& th : pool) th.join();
    first = firstBad;
    return bad;
}

TEST(Exhaustive, AtanLanesGiveTheScalarBitsOnEveryFloat) {
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    for (int width : widths) {
        uint32_t first = 0;
        const uint64_t bad = mismatchesAtWidth(width, first);
        EXPECT_EQ(bad, 0u) << "width " << width << ", first at 0x" << std::hex << first;
    }
}

}  // namespace
