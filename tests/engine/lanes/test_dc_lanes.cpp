// Stereo DC blockers side by side against each one alone, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "engine/lanes/dc_lanes.h"
#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/rate.h"

namespace {

// One blocker's signal and state. Loud ones start from a random state;
// quiet ones start from rest and see only tiny values around the bias's
// rounding threshold (where (y + eps) - eps flushes to zero), with a few
// steps among them.
struct Unit {
    DcFilter dc;
    std::vector<float> stereo;
};

Unit randomUnit(std::mt19937& rng, int n, bool quiet) {
    std::uniform_real_distribution<float> loud(-1.5f, 1.5f), tiny(-0x1p-38f, 0x1p-38f), state(-0.5f, 0.5f);
    Unit u{{}, std::vector<float>(2 * n)};
    if (!quiet) u.dc = {state(rng), state(rng), state(rng), state(rng)};
    for (int i = 0; i < 2 * n; ++i) u.stereo[i] = !quiet ? loud(rng) : i % 97 == 0 ? 0x1p-30f : tiny(rng);
    return u;
}

}  // namespace

TEST(DcLanes, EveryCountGivesTheBytesOfEachBlockerAlone) {
    FpModeGuard mode;
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    std::mt19937 rng(7);
    for (int width : widths) {
        for (int32_t rate : {22050, 44100, 96000}) {
            rateConstantsCompute(gRate, rate);
            const int n = gRate.frameSize;
            // One and two blockers, odd counts, a pass full (8 or 16) and one over.
            for (int count : {1, 2, 5, 8, 9, 13, 16, 17}) {
                std::vector<Unit> lanes, alone;
                for (int k = 0; k < count; ++k) lanes.push_back(randomUnit(rng, n, k % 3 == 1));
                alone = lanes;
                std::vector<DcStereoJob> jobs;
                for (Unit& u : lanes) jobs.push_back({&u.dc, u.stereo.data()});
                // Two frames, so the state carries from one call to the next.
                for (int frame = 0; frame < 2; ++frame) {
                    dcRenderStereoLanes(jobs.data(), count, n, width);
                    for (Unit& u : alone) dcRenderStereo(u.dc, u.stereo.data(), u.stereo.data(), n);
                }
                for (int k = 0; k < count; ++k) {
                    const std::string where = std::to_string(count) + " blockers at width " + std::to_string(width) +
                                              ", " + std::to_string(rate) + " Hz, blocker " + std::to_string(k);
                    EXPECT_EQ(std::memcmp(lanes[k].stereo.data(), alone[k].stereo.data(), 8 * n), 0) << where;
                    EXPECT_EQ(std::memcmp(&lanes[k].dc, &alone[k].dc, sizeof(DcFilter)), 0) << where;
                }
            }
        }
    }
}
