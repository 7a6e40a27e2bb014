// The voices side by side in vector lanes against the voices one after
// another: random patches, strips, note patterns and rates, byte for byte.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <random>
#include <vector>

#include "engine/engine.h"
#include "engine/patch.h"
#include "songs/song_builder.h"
#include "support/lane_scenario.h"

namespace {

// Which voice chains a scenario's patches hold: any, or only those the
// lanes run whole (filters in series, a distortion that is off or a filter).
enum class Chains { Any, Whole };

// A patch of random bytes: every oscillator, filter, routing and LFO mode
// comes up (they read mode & 7 or a rounded byte); the distortion modes,
// which pass unknown values through, are drawn from their own range.
std::vector<uint8_t> randomPatch(std::mt19937& rng, Chains chains) {
    std::uniform_int_distribution<int> byte(0, 127), small(0, 11), mods(0, 6);
    std::vector<uint8_t> r(kPatchHeaderBytes);
    for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
    r[VoiceFilterRouting] = static_cast<uint8_t>(rng() % 3);  // single, serial, parallel
    r[VoiceDistMode] = static_cast<uint8_t>(small(rng));
    r[kVoiceParams + ChannelDistMode] = static_cast<uint8_t>(small(rng));
    if (chains == Chains::Whole) {
        constexpr uint8_t kRouting[] = {0, 1, 3}, kDist[] = {0, 5, 6, 7, 8, 9, 10, 11, 12};
        r[VoiceFilterRouting] = kRouting[rng() % 3];
        r[VoiceDistMode] = kDist[rng() % 9];
    }
    r[kVoiceParams + ChannelVolume] = static_cast<uint8_t>(40 + rng() % 60);  // an audible strip
    r[kPatchPolyphonyByte] = 16;
    const int count = mods(rng);
    r[kPatchModCountByte] = static_cast<uint8_t>(count);
    for (int m = 0; m < count; ++m) {
        r.push_back(static_cast<uint8_t>(rng() % 13));
        r.push_back(static_cast<uint8_t>(byte(rng)));
        r.push_back(static_cast<uint8_t>(rng() % (kVoiceParams + kChannelParams)));
    }
    return r;
}

struct Scenario : LaneScenario {
    int poisonFrame = -1;  // before this piece a voice's state turns NaN
};

Scenario randomScenario(uint32_t seed, int voices, int32_t rate, Chains chains = Chains::Any) {
    std::mt19937 rng(seed);
    Scenario s;
    std::vector<std::vector<uint8_t>> patches;
    for (int p = 0; p < 6; ++p) patches.push_back(randomPatch(rng, chains));
    s.map = patchMapBuild(patches);
    s.globals.assign(GlobalParamCount + 1, 0);  // and one unused byte, as the song has
    for (auto& g : s.globals) g = static_cast<uint8_t>(rng() % 128);
    s.rate = rate;
    // Programs on all 16 channels, then `voices` notes spread over them, some
    // released and struck again along the way.
    s.blocks = laneScore(rng, patches.size(), voices, 24, 5);
    return s;
}

// The scenario's samples at one lane width; the frames go out in pieces of
// odd sizes, so the lanes meet frames split across calls too.
std::vector<float> render(const Scenario& s, int32_t width) {
    const LaneSpoil poison = [&s](SynthEngine* e, size_t piece) {
        if (static_cast<int>(piece) != s.poisonFrame) return;
        int v = 0;
        while (v < kVoices && e->voiceChannel[v] < 0) ++v;
        if (v < kVoices) e->voices[v].dc.outLeft = std::numeric_limits<float>::quiet_NaN();
    };
    LaneRender r = laneRender(s, width, 3, poison);
    EXPECT_EQ(r.width, width);
    if (s.poisonFrame >= 0) {
        EXPECT_GT(r.runaways, 0u);
    }
    return std::move(r.samples);
}

// Every scenario at each of the widths gives the scalar path's bytes.
void expectScalarBytes(const std::vector<int32_t>& widths) {
    int audible = 0;
    uint32_t seed = 1;
    // Mixed chains take their filters before the distortions; when every
    // chain is whole, each frame goes through the lanes once. A voice that
    // runs away must be freed, and leave the other voices, just as alone.
    for (Chains chains : {Chains::Any, Chains::Whole}) {
        for (int32_t rate : {22050, 44100, 48000, 96000}) {
            for (int voices : {1, 3, 9, 17, 40, 64}) {
                Scenario s = randomScenario(seed++, voices, rate, chains);
                if (voices == 17) s.poisonFrame = 7;
                const auto scalar = render(s, kLanesScalar);
                for (float x : scalar) audible += x != 0.0f;
                for (int32_t w : widths) {
                    EXPECT_TRUE(sameBytes(render(s, w), scalar))
                        << "width " << w << ", " << voices << " voices at " << rate << " Hz (seed " << seed - 1
                        << (chains == Chains::Whole ? ", whole chains)" : ")");
                }
            }
        }
    }
    EXPECT_GT(audible, 0);
}

}  // namespace

TEST(Lanes, EveryWidthRendersTheScalarBytes) {
    std::vector<int32_t> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    expectScalarBytes(widths);
}

// Sixteen lanes (AVX-512) where the processor has them.
TEST(Lanes, SixteenLanesRenderTheScalarBytes) {
    if (!lanesRuns(kLanesAvx512)) GTEST_SKIP() << "this processor lacks AVX-512 (F, DQ, BW and VL): no width 16";
    expectScalarBytes({kLanesAvx512});
}

// The widest width is the default, and one the processor lacks falls back.
TEST(Lanes, InitChoosesTheWidestWidth) {
    auto e = std::make_unique<SynthEngine>();
    engineInit(e.get(), nullptr, 0, 44100);
    EXPECT_EQ(engineGetLaneWidth(e.get()), lanesWidest());
    engineSetLaneWidth(e.get(), 12);
    EXPECT_EQ(engineGetLaneWidth(e.get()), lanesWidest());
    engineSetLaneWidth(e.get(), kLanesAvx512);
    EXPECT_EQ(engineGetLaneWidth(e.get()), lanesRuns(kLanesAvx512) ? kLanesAvx512 : lanesWidest());
    engineSetLaneWidth(e.get(), kLanesScalar);
    EXPECT_EQ(engineGetLaneWidth(e.get()), kLanesScalar);
}
