/*
 * Checks a low-frequency oscillator that steps a 32-bit phase, by comparing its fields and its
 * output after single ticks with values worked out by hand. Each test builds an oscillator from
 * named parameters, advances it one step at a time and reads the output left in it. A tick outputs
 * the value at the current phase and then moves on, so the first tick shows the start of the wave.
 * The random tests also replay the generator beside the unit, one draw for each wrap or key sync.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

#include "engine/math/fpmode.h"
#include "engine/units/lfo.h"

namespace {

// The defaults give the raw wave: polarity 0 and amplify 1 leave it in 0 to 1, and rate 128 makes
// a cycle four ticks long. Designated initialisers must follow the field order.
struct LfoParams {
    float mode = 0, keySync = 0, envMode = 0, rate = 128, phase = 0, polarity = 0, amplify = 1;
};

constexpr uint32_t kSeed = 0x12345678u;

// Unsigned arithmetic wraps modulo 2^32, which is part of the generator.
uint32_t nextRandom(uint32_t x) { return x * 196314165u + 907633515u; }
// Dropping 9 bits leaves 23, which a float holds exactly, so the result runs from 0 to
// 8388607/8388608 and never reaches 1.
float top23(uint32_t x) { return static_cast<float>(x >> 9) / 8388608.0f; }

class LfoTest : public ::testing::Test {
protected:
    static Lfo make(const LfoParams& p, uint32_t seed = kSeed) {
        Lfo lfo{};
        lfoInit(lfo, seed);
        set(lfo, p);
        return lfo;
    }
    static void set(Lfo& lfo, const LfoParams& p) {
        // lfoSet takes its values by position, so this order must match the one it reads.
        const float params[7] = {p.mode, p.keySync, p.envMode, p.rate, p.phase, p.polarity, p.amplify};
        lfoSet(lfo, params);
    }
    static float tick(Lfo& lfo) {
        lfoTick(lfo);
        return lfo.out;
    }
    // Lives from before the test body until after it, so it covers every tick.
    FpModeGuard fp;
};

}  // namespace

TEST_F(LfoTest, RateAndStartPhase) {
    EXPECT_EQ(make({.rate = 128}).rateStep, 1u << 30);
    EXPECT_EQ(make({.rate = 0}).rateStep, 1u << 20);
    // 64 / 12.8 = 5 octaves above the 2^20 of rate 0.
    EXPECT_EQ(make({.rate = 64}).rateStep, 1u << 25);  // 12.8 units an octave
    EXPECT_EQ(make({.phase = 64}).startPhase, 0x80000000u);
    EXPECT_EQ(make({.phase = 32}).startPhase, 0x40000000u);
    // 128 gives 2^31, which converts to 0x80000000 and doubles to 0.
    EXPECT_EQ(make({.phase = 128}).startPhase, 0u);
    const Lfo lfo = make({.mode = 3.5f, .keySync = 1, .envMode = 0.4f});
    EXPECT_EQ(lfo.mode, 4);
    EXPECT_EQ(lfo.keySync, 1);
    EXPECT_EQ(lfo.envMode, 0);
}

TEST_F(LfoTest, RateMaxIsFourStepsPerCycle) {
    Lfo lfo = make({.amplify = 128});
    // Steps of 2^30 are quarters of the cycle, exact in binary, so equality holds; the fifth tick
    // has wrapped to 0.
    const float expect[] = {0.0f, 32.0f, 64.0f, 96.0f, 0.0f, 32.0f};
    for (float e : expect) EXPECT_EQ(tick(lfo), e);
}

TEST_F(LfoTest, Waveforms) {
    struct Case {
        int mode;
        uint32_t phase;
        float w;
    };
    const float top = 8388607.0f / 8388608.0f;  // 0.99999988
    // The triangle doubles the phase and inverts it in the second half: 0xC0000000 doubles to
    // 0x80000000, inverted 0x7FFFFFFF, just under 0.5. Modes 5 to 7 and LfoSaw + 8 must give the
    // saw's 0.25, where the triangle would give 0.5.
    const Case cases[] = {
        {LfoSaw, 0u, 0.0f},
        {LfoSaw, 0xC0000000u, 0.75f},
        {LfoTriangle, 0u, 0.0f},
        {LfoTriangle, 0x40000000u, 0.5f},
        {LfoTriangle, 0x80000000u, top},
        {LfoTriangle, 0xC0000000u, top23(~0x80000000u)},
        {LfoTriangle, 0xFFFFFFFFu, 0.0f},
        {LfoSquare, 0x7FFFFFFFu, 0.0f},
        {LfoSquare, 0x80000000u, top},
        {LfoSine, 0u, 0.5f},
        {LfoSine, 0xFFFFFFFFu, 0.5f},
        {5, 0x40000000u, 0.25f},
        {6, 0x40000000u, 0.25f},
        {7, 0x40000000u, 0.25f},
        {LfoSaw + 8, 0x40000000u, 0.25f},
    };
    for (const Case& c : cases) {
        Lfo lfo = make({.mode = static_cast<float>(c.mode)});
        lfo.phase = c.phase;
        EXPECT_NEAR(tick(lfo), c.w, 1e-5f) << c.mode << " " << c.phase;
    }
    // The sine starts at 0.5 rising and peaks a quarter cycle later.
    Lfo sine = make({.mode = LfoSine});
    EXPECT_EQ(tick(sine), 0.5f);
    EXPECT_NEAR(tick(sine), 1.0f, 1e-5f);
    EXPECT_NEAR(tick(sine), 0.5f, 1e-5f);
    EXPECT_NEAR(tick(sine), 0.0f, 1e-5f);
}

TEST_F(LfoTest, Polarity) {
    struct Case {
        float polarity;
        float low;
        float high;
    };
    const Case cases[] = {{0, 0.0f, 128.0f}, {1, -128.0f, 0.0f}, {2, -64.0f, 64.0f}, {3, 0.0f, 128.0f}};
    for (const Case& c : cases) {
        Lfo lfo = make({.mode = LfoSquare, .polarity = c.polarity, .amplify = 128});
        const float first = tick(lfo);
        // The second tick, at a quarter cycle, is still in the square's first half; the third
        // reaches 0x80000000.
        tick(lfo);
        const float second = tick(lfo);
        // Taking the minimum and maximum accepts either half as the high one. The tolerance covers
        // 128 * 2^-23, about 1.5e-5, by which the top misses 128.
        EXPECT_NEAR(std::min(first, second), c.low, 2e-5f) << c.polarity;
        EXPECT_NEAR(std::max(first, second), c.high, 2e-5f) << c.polarity;
    }
}

TEST_F(LfoTest, KeySyncRestartsOnlyWhenSet) {
    Lfo off = make({.rate = 60, .phase = 64});
    for (int i = 0; i < 7; ++i) tick(off);
    const uint32_t running = off.phase;
    lfoKeySync(off);
    EXPECT_EQ(off.phase, running);

    Lfo on = make({.keySync = 1, .rate = 60, .phase = 64});
    for (int i = 0; i < 7; ++i) tick(on);
    lfoKeySync(on);
    EXPECT_EQ(on.phase, 0x80000000u);
    EXPECT_EQ(on.lastPhase, 0xFFFFFFFFu);
    // The first step after the sync outputs the start phase's value.
    EXPECT_EQ(tick(on), 0.5f);
}

TEST_F(LfoTest, EnvelopeModeRunsOneCycleThenHolds) {
    Lfo lfo = make({.keySync = 1, .envMode = 1, .phase = 64, .amplify = 128});
    lfoKeySync(lfo);
    EXPECT_EQ(tick(lfo), 64.0f);
    EXPECT_EQ(tick(lfo), 96.0f);
    // The next step from 0.75 would wrap; the phase stays at its maximum instead.
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(tick(lfo), 128.0f * (8388607.0f / 8388608.0f)) << i;
        EXPECT_EQ(lfo.phase, 0xFFFFFFFFu);
    }
    // A new key sync runs the cycle again.
    lfoKeySync(lfo);
    EXPECT_EQ(tick(lfo), 64.0f);
    // Free-running from initialisation, envelope mode also stops after one cycle.
    Lfo fromInit = make({.mode = LfoTriangle, .envMode = 1, .amplify = 128});
    for (int i = 0; i < 4; ++i) tick(fromInit);
    // A triangle that kept cycling would rise to 64 on the second of these ticks.
    for (int i = 0; i < 5; ++i) EXPECT_EQ(tick(fromInit), 0.0f);
}

TEST_F(LfoTest, RandomHoldsForACycleAndDrawsAfterKeySync) {
    Lfo lfo = make({.mode = LfoRandom, .keySync = 1, .rate = 128});
    // From initialisation the phase has not wrapped: the seed itself is held.
    uint32_t state = kSeed;
    for (int i = 0; i < 4; ++i) EXPECT_EQ(tick(lfo), top23(state)) << i;
    // Each wrap draws the next value of the generator.
    for (int cycle = 0; cycle < 3; ++cycle) {
        state = nextRandom(state);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(tick(lfo), top23(state)) << cycle << " " << i;
    }
    // A key sync mid-cycle draws a new value at the first step.
    tick(lfo);
    state = nextRandom(state);  // the wrap into this cycle
    lfoKeySync(lfo);
    state = nextRandom(state);
    EXPECT_EQ(tick(lfo), top23(state));
    EXPECT_EQ(tick(lfo), top23(state));
    // The outputs hide the low 9 bits, so comparing the whole state also rules out an extra draw.
    EXPECT_EQ(lfo.randomState, state);
}

TEST_F(LfoTest, SeedsSeparateTheRandomWaves) {
    Lfo a = make({.mode = LfoRandom}, 1u);
    Lfo b = make({.mode = LfoRandom}, 2u);
    int differ = 0;
    for (int i = 0; i < 4096 * 4; ++i) differ += tick(a) != tick(b);
    // Of 16384 ticks more than 12288 must differ, not all: seeds 1 and 2 both give 0 in the first
    // cycle, as their set bits are shifted out.
    EXPECT_GT(differ, 4096 * 3);
}
