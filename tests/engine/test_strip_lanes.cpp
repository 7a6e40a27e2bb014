// The strips side by side against the strips one after another, for strips linked by the aux buses in every way: returns,
// sends and aux oscillators on random channels, both effect orders, byte
// for byte.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "engine/engine.h"
#include "engine/patch.h"
#include "songs/song_builder.h"
#include "support/lane_scenario.h"

namespace {

// How often a patch's strip takes part in the aux buses.
struct Links {
    int sendOneIn;    // a send is non-zero in one patch of this many (0: never)
    int returnOneIn;  // the same for a return
    int auxOscOneIn;  // the same for an oscillator that reads a bus
};

// A patch of random bytes with a sounding strip; the aux bytes as Links say.
// Modulation may reach any voice or strip parameter, the aux ones too, so
// the links also change from frame to frame.
std::vector<uint8_t> randomPatch(std::mt19937& rng, const Links& links) {
    std::uniform_int_distribution<int> byte(0, 127);
    auto oneIn = [&](int k) { return k > 0 && rng() % k == 0; };
    std::vector<uint8_t> r(kPatchHeaderBytes);
    for (auto& b : r) b = static_cast<uint8_t>(byte(rng));
    uint8_t* strip = r.data() + kVoiceParams;
    strip[ChannelVolume] = static_cast<uint8_t>(40 + rng() % 60);
    strip[ChannelDistMode] = static_cast<uint8_t>(rng() % DistModeCount);
    strip[ChannelEffectOrder] = static_cast<uint8_t>(rng() % 2);
    for (int slot : {ChannelAuxASend, ChannelAuxBSend}) strip[slot] = oneIn(links.sendOneIn) ? strip[slot] : 0;
    for (int slot : {ChannelAuxAReturn, ChannelAuxBReturn}) strip[slot] = oneIn(links.returnOneIn) ? strip[slot] : 0;
    r[VoiceDistMode] = static_cast<uint8_t>(rng() % DistModeCount);
    for (int slot : {VoiceOsc1Mode, VoiceOsc2Mode, VoiceOsc3Mode}) {
        r[slot] = static_cast<uint8_t>(oneIn(links.auxOscOneIn) ? OscAuxA + rng() % 2 : rng() % OscAuxA);
    }
    r[kPatchPolyphonyByte] = 16;
    const int mods = static_cast<int>(rng() % 5);
    r[kPatchModCountByte] = static_cast<uint8_t>(mods);
    for (int m = 0; m < mods; ++m) {
        r.push_back(static_cast<uint8_t>(rng() % 13));
        r.push_back(static_cast<uint8_t>(byte(rng)));
        r.push_back(static_cast<uint8_t>(rng() % (kVoiceParams + kChannelParams)));
    }
    return r;
}

using Scenario = LaneScenario;

// Programs on all 16 channels, `voices` notes over random channels, some
// released and struck again; channels fall silent and sound again.
Scenario randomScenario(uint32_t seed, int voices, int32_t rate, const Links& links) {
    std::mt19937 rng(seed);
    Scenario s;
    std::vector<std::vector<uint8_t>> patches;
    for (int p = 0; p < 8; ++p) patches.push_back(randomPatch(rng, links));
    s.map = patchMapBuild(patches);
    s.globals.assign(kGlobalParams, 0);
    for (auto& g : s.globals) g = static_cast<uint8_t>(rng() % 128);
    s.rate = rate;
    s.blocks = laneScore(rng, patches.size(), voices, 30, 4);
    return s;
}

// Spoils the engine's state before one piece of a render.
struct Spoil {
    void (*apply)(SynthEngine*);
    size_t beforePiece;
};

// The scenario's samples at one lane width, in pieces of odd sizes; the
// strips and voices the last line of defence cleared go to *runaways.
std::vector<float> render(const Scenario& s, int32_t width, const Spoil* spoil = nullptr,
                          uint32_t* runaways = nullptr) {
    LaneSpoil before;
    if (spoil)
        before = [spoil](SynthEngine* e, size_t piece) {
            if (piece == spoil->beforePiece) spoil->apply(e);
        };
    LaneRender r = laneRender(s, width, 5, before);
    if (runaways) *runaways = r.runaways;
    return std::move(r.samples);
}

}  // namespace

// No links at all (every strip side by side), links now and then (some
// strips wait for the sends), and links everywhere (nearly all wait).
TEST(StripLanes, EveryWidthRendersTheScalarBytes) {
    const struct {
        const char* name;
        Links links;
    } cases[] = {
        {"unlinked", {0, 2, 3}},
        {"some links", {3, 2, 4}},
        {"linked", {1, 1, 2}},
    };
    std::vector<int32_t> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    int audible = 0;
    uint32_t seed = 1;
    for (const auto& c : cases) {
        for (int32_t rate : {22050, 44100, 48000, 96000}) {
            for (int voices : {3, 24}) {
                const Scenario s = randomScenario(seed++, voices, rate, c.links);
                const auto scalar = render(s, kLanesScalar);
                for (float x : scalar) audible += x != 0.0f;
                const std::string where = std::string(c.name) + ", " + std::to_string(voices) + " voices at " +
                                          std::to_string(rate) + " Hz (seed " + std::to_string(seed - 1) + ")";
                for (int32_t w : widths) EXPECT_TRUE(sameBytes(render(s, w), scalar)) << "width " << w << ", " << where;
            }
        }
    }
    EXPECT_GT(audible, 0);
}

// Strips that run away (a DC blocker's state gone bad on every channel,
// linked and unlinked alike, while some sound and others come in later) are
// cleared and counted the same way whether they render one after another
// or side by side.
TEST(StripLanes, RunawayStripsAreClearedAndCountedAlike) {
    const Spoil spoil{[](SynthEngine* e) {
                          for (SynthChannel& c : e->channels)
                              c.inputDc.outRight = std::numeric_limits<float>::quiet_NaN();
                      },
                      6};
    uint32_t seed = 500;
    for (int voices : {5, 24}) {
        const Scenario s = randomScenario(seed++, voices, 44100, {3, 2, 4});
        uint32_t scalarRunaways = 0, lanesRunaways = 0;
        const auto scalar = render(s, kLanesScalar, &spoil, &scalarRunaways);
        for (float x : scalar) ASSERT_TRUE(std::isfinite(x));
        EXPECT_GT(scalarRunaways, 0u);
        EXPECT_TRUE(sameBytes(render(s, lanesWidest(), &spoil, &lanesRunaways), scalar)) << voices;
        EXPECT_EQ(lanesRunaways, scalarRunaways) << voices;
    }
}
