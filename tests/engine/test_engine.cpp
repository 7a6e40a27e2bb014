/*
 * Checks the engine from outside and through its state: the constants derived from the sample
 * rate, the state after engineInit, add or replace rendering, the global parameters, the level
 * meter and the seeding of the LFOs. The engine tests go through EngineFixture, whose constructor
 * runs engineInit and thereby also rewrites the shared gRate. The meter tests need no engine and
 * pass their own level and frame arrays.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/engine.h"
#include "engine/meter.h"
#include "support/fixtures.h"

namespace {

// Owns an initialised engine and its patch map. The members are built before the constructor body,
// so the map is complete when engineInit gets its pointer, and its bytes outlive that call.
struct EngineFixture {
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
    std::vector<uint8_t> map = patchMapBuild({fixturePatchRecord()});
    explicit EngineFixture(int32_t rate = 44100) {
        engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), rate);
    }
};

}  // namespace

TEST(Engine, RateConstants) {
    struct Case {
        // The sizes fit rate * 128 / 44100 rounded up: 48000 gives 139.32, hence 140. 96468 gives
        // 279.998 and so just fits 280.
        int32_t rate, frameSize;
    } cases[] = {{22050, 64}, {44100, 128}, {48000, 140}, {96000, 279}, {96468, 280}};
    for (const Case& c : cases) {
        EngineFixture f(c.rate);
        EXPECT_EQ(engineGetFrameSize(f.e.get()), c.frameSize) << c.rate;
        EXPECT_EQ(gRate.invFrameSize, 1.0f / static_cast<float>(c.frameSize)) << c.rate;
    }
    // gRate holds the constants of the engine initialised last, so a new 44100 Hz engine is needed
    // before reading them.
    EngineFixture f(44100);
    EXPECT_EQ(gRate.middleCStep, 12740060.0f);
    EXPECT_EQ(gRate.rateScale, 1.0f);
    EXPECT_FLOAT_EQ(gRate.boostSin, 0.02136975f);
    EXPECT_FLOAT_EQ(gRate.boostCos, 0.99977165f);
    EXPECT_FLOAT_EQ(gRate.dcCoefficient, 0.99714285f);
    // Rates beyond the scratch buffers are held at the largest that fits.
    EngineFixture high(192000);
    EXPECT_EQ(engineGetFrameSize(high.e.get()), 280);
}

TEST(Engine, InitialStateAndAccessors) {
    EngineFixture f;
    int32_t counts[17];
    // The nonzero fill proves that the call writes all 17 entries.
    std::fill(std::begin(counts), std::end(counts), 7);
    engineGetVoiceCounts(f.e.get(), counts);
    for (int32_t c : counts) EXPECT_EQ(c, 0);
    int32_t programs[16];
    engineGetPrograms(f.e.get(), programs);
    for (int32_t p : programs) EXPECT_EQ(p, 0);
    EXPECT_EQ(f.e->midi[3].controller[6], 127);
    EXPECT_EQ(f.e->midi[3].controller[0], 0);
    EXPECT_EQ(engineGetStateSize(), sizeof(SynthEngine));
    EXPECT_EQ(engineGetSpeechState(f.e.get()), &f.e->speech);
}

TEST(Engine, SilentUntilGlobalsAndAddOrReplace) {
    EngineFixture f;
    // Without global parameters the high cut's coefficient is 0: silence.
    std::vector<float> out(2 * 300, 0.25f);
    // The last argument selects adding (1) or replacing (0). Adding silence leaves 0.25 in place;
    // replacing overwrites it with 0.
    engineRender(f.e.get(), out.data(), 300, nullptr, 1);
    for (float x : out) EXPECT_EQ(x, 0.25f);
    engineRender(f.e.get(), out.data(), 300, nullptr, 0);
    for (float x : out) EXPECT_EQ(x, 0.0f);
    engineRender(f.e.get(), out.data(), 0, nullptr, 0);  // nothing at all
}

TEST(Engine, GlobalsSetTheCutStage) {
    EngineFixture f;
    uint8_t g[23] = {0x2A, 0x70, 0x20, 0x3F, 0x64, 0x50, 0x3E, 0x42, 0x00, 0x00, 0x40, 0x00,
                     0x79, 0x00, 0x00, 0x01, 0x02, 0x5A, 0x20, 0x12, 0x40, 0x54, 0x00};
    engineSetGlobals(f.e.get(), g);
    EXPECT_FLOAT_EQ(f.e->cut.lowCoefficient, 6.1035156e-5f);
    // The coefficient fits ((value + 1) / 128)^2: 121 gives 0.953125^2 = 0.908447265625, and 127
    // below gives exactly 1.
    EXPECT_EQ(f.e->cut.highCoefficient, 0.908447265625f);
    EXPECT_EQ(f.e->globalParams[GlobalMasterHighCut], 121.0f);
    EXPECT_EQ(f.e->globalParams[GlobalParamCount], 0.0f);  // the unused byte behind them is not read
    // The song's delay and a master compressor that is off.
    const ModDelay& d = f.e->globalDelay;
    EXPECT_EQ(d.wet, 0.5625f);
    EXPECT_EQ(d.feedback, 0.25f);
    EXPECT_EQ(d.leftDelay, 15376);
    EXPECT_EQ(d.rightDelay, 16368);
    EXPECT_EQ(d.lfoStep, 1928);
    EXPECT_EQ(d.depth, 0);
    EXPECT_EQ(d.lfoShift, 0u);
    EXPECT_NE(f.e->masterComp.mode & 4, 0);
    EXPECT_FLOAT_EQ(f.e->reverb.damping, 0.875f);
    EXPECT_FLOAT_EQ(f.e->reverb.inputGain, 0.4921875f);
    EXPECT_FLOAT_EQ(f.e->reverb.lowCut, 0.00390625f);
    g[GlobalMasterHighCut] = 127;
    engineSetGlobals(f.e.get(), g);
    EXPECT_EQ(f.e->cut.highCoefficient, 1.0f);
}

TEST(Meter, PeakDecaysAfterEverySampleFrame) {
    float level[2] = {0.0f, 0.0f};
    float frames[8] = {1.0f, -0.5f, 0, 0, 0, 0, 0, 0};
    meterRender(0, level, frames, 4);
    const float d = 0.9999f;
    // The decay also hits the frame that set the peak, so four frames give four factors. They are
    // multiplied one by one because the comparison is exact and each step rounds.
    EXPECT_EQ(level[0], 1.0f * d * d * d * d);
    EXPECT_EQ(level[1], 0.5f * d * d * d * d);
    float one[2] = {1.0f, 1.0f};
    float l2[2] = {0, 0};
    meterRender(0, l2, one, 1);
    EXPECT_EQ(l2[0], 0.99989998f);
}

TEST(Meter, MeanSquareReplacesTheValue) {
    float level[2] = {9.0f, 9.0f};
    float frames[8] = {1.0f, 0.5f, -1.0f, 0.5f, 0, 0, 0, 0};
    meterRender(1, level, frames, 4);
    // Left is (1 + 1) / 4 = 0.5 and right (0.25 + 0.25) / 4 = 0.125; the starting 9 leaves no
    // trace.
    EXPECT_EQ(level[0], 0.5f);
    EXPECT_EQ(level[1], 0.125f);
}

namespace {
// Increments before returning, so a counter starting at 0 yields 1, 2, 3 and so on.
uint32_t countingSeed(void* state) { return ++*static_cast<uint32_t*>(state); }
}  // namespace

TEST(Engine, LfoSeedsAreDrawnInVoiceAndLfoOrder) {
    uint32_t counter = 0;
    // The source must be set before the fixture, since engineInit draws the seeds. It is reset
    // afterwards because it points at a local counter.
    engineSetSeedSource(countingSeed, &counter);
    EngineFixture f;
    engineSetSeedSource(nullptr, nullptr);
    for (int v = 0; v < kVoices; ++v) {
        // Two draws per voice: voice 3 gets 7 and 8.
        EXPECT_EQ(f.e->voices[v].lfo[0].randomState, 2u * v + 1) << v;
        EXPECT_EQ(f.e->voices[v].lfo[1].randomState, 2u * v + 2) << v;
    }
}
