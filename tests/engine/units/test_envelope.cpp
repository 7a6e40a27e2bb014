/*
 * Drives the envelope one tick at a time and checks its state, level and output after chosen
 * steps. A tick takes the gate and moves the envelope through off, attack, decay, sustain and
 * release, on a level scale from 0 to 128. Attack adds a fixed step, while the later stages
 * multiply the level by a factor. Some tests write state and level directly, to start in the
 * middle of a note.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "engine/units/envelope.h"
#include "engine/math/fpmode.h"

namespace {

// The level must stay above this value for as long as the release lasts.
constexpr float kSilence = 0.0001220703125f;  // 2^-13

// The defaults give an instant attack and decay, a steady sustain and an output equal to the
// level. Designated initialisers must keep this field order.
struct EnvParams {
    float attack = 0, decay = 0, sustain = 64, sustainTime = 64, release = 64, amplify = 128;
};

class EnvTest : public ::testing::Test {
protected:
    static Envelope make(const EnvParams& p) {
        Envelope env{};
        envInit(env);
        const float params[6] = {p.attack, p.decay, p.sustain, p.sustainTime, p.release, p.amplify};
        envSet(env, params);
        return env;
    }
    // Ticks until the state changes or the limit passes; returns the steps taken.
    static int ticksWhile(Envelope& env, int32_t state, int32_t gate, int limit) {
        int n = 0;
        // The tick that changes the state is counted. Reaching the limit looks like any other
        // count, so callers check the state afterwards.
        while (env.state == state && n < limit) {
            envTick(env, gate);
            ++n;
        }
        return n;
    }
    FpModeGuard fp;
};

}  // namespace

// Attack 0 steps the full 128 at once, and decay 0 multiplies by 0. A sustain time of 64 is
// neutral, with lower values shrinking the level and higher ones raising it.
TEST_F(EnvTest, RatesFromParameters) {
    const Envelope fast = make({});
    EXPECT_EQ(fast.attackStep, 128.0f);
    EXPECT_EQ(fast.decayFactor, 0.0f);
    EXPECT_EQ(fast.sustainFactor, 1.0f);
    EXPECT_EQ(fast.amplify, 1.0f);
    const Envelope slow =
        make({.attack = 127, .decay = 127, .sustain = 30, .sustainTime = 0, .release = 127, .amplify = 32});
    EXPECT_NEAR(slow.attackStep, 0.0333f, 1e-4f);
    EXPECT_NEAR(slow.decayFactor, 0.99948f, 1e-5f);
    EXPECT_EQ(slow.releaseFactor, slow.decayFactor);
    EXPECT_EQ(slow.sustainLevel, 30.0f);
    EXPECT_NEAR(slow.sustainFactor, 0.9177f, 1e-4f);
    EXPECT_EQ(slow.amplify, 0.25f);
    EXPECT_NEAR(make({.sustainTime = 127}).sustainFactor, 1.0883f, 1e-4f);
    // Attack 127 needs about 3840 steps (11 s) to full level.
    Envelope env = slow;
    // Setting the state by hand starts the count at the first attack step: 128 / 0.0333 is about
    // 3840.
    env.state = EnvAttack;
    const int steps = ticksWhile(env, EnvAttack, 1, 10000);
    EXPECT_NEAR(steps, 3840, 10);
}

TEST_F(EnvTest, AttackZeroReachesFullLevelInOneStep) {
    Envelope env = make({.decay = 40, .amplify = 64});
    envTick(env, 1);  // from EnvOff: the gate starts the attack in the same step
    EXPECT_EQ(env.state, EnvDecay);
    EXPECT_EQ(env.level, 128.0f);
    EXPECT_EQ(env.out, 64.0f);
    envTick(env, 1);
    EXPECT_LT(env.level, 128.0f);
    EXPECT_EQ(env.level, 128.0f * env.decayFactor);
}

// The factor 0 takes the level below the sustain level, where it is caught and set to exactly 50.
// The first tick is the attack, the second the whole decay.
TEST_F(EnvTest, DecayZeroDropsStraightToSustain) {
    Envelope env = make({.decay = 0, .sustain = 50});
    envTick(env, 1);
    envTick(env, 1);
    EXPECT_EQ(env.state, EnvSustain);
    EXPECT_EQ(env.level, 50.0f);
}

TEST_F(EnvTest, DecayToSustainLevel) {
    Envelope env = make({.decay = 80, .sustain = 20});
    envTick(env, 1);
    const int steps = ticksWhile(env, EnvDecay, 1, 100000);
    EXPECT_EQ(env.state, EnvSustain);
    EXPECT_EQ(env.level, 20.0f);
    // 128 * f^n <= 20 first at n = ceil(ln(20/128) / ln f).
    const double f = make({.decay = 80}).decayFactor;
    EXPECT_NEAR(steps, std::ceil(std::log(20.0 / 128.0) / std::log(f)), 1.0);
}

// Multiplying alone would only creep towards 0. ticksWhile stops at the first change of state, so
// this also shows that decay goes to off without passing through sustain.
TEST_F(EnvTest, SustainLevelZeroEndsWhileTheGateIsSet) {
    Envelope env = make({.decay = 60, .sustain = 0});
    envTick(env, 1);
    ticksWhile(env, EnvDecay, 1, 100000);
    EXPECT_EQ(env.state, EnvOff);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.out, 0.0f);
}

TEST_F(EnvTest, SustainTime) {
    // 64 holds the level exactly.
    Envelope held = make({.sustain = 77});
    // One tick for the attack and one for the decay bring the envelope to sustain.
    envTick(held, 1);
    envTick(held, 1);
    for (int i = 0; i < 5000; ++i) envTick(held, 1);
    EXPECT_EQ(held.state, EnvSustain);
    EXPECT_EQ(held.level, 77.0f);
    // Above 64 it climbs back to full level and stays there.
    Envelope rising = make({.sustain = 10, .sustainTime = 100});
    for (int i = 0; i < 2000; ++i) envTick(rising, 1);
    EXPECT_EQ(rising.state, EnvSustain);
    EXPECT_EQ(rising.level, 128.0f);
    // Below 64 it fades out and turns off without a release.
    Envelope falling = make({.sustain = 100, .sustainTime = 20});
    envTick(falling, 1);
    envTick(falling, 1);
    ticksWhile(falling, EnvSustain, 1, 100000);
    EXPECT_EQ(falling.state, EnvOff);
    EXPECT_EQ(falling.level, 0.0f);
}

// The clearing tick already applies the release factor, and it adds no attack step and no decay or
// sustain factor first.
TEST_F(EnvTest, GateClearedReleasesInTheSameStep) {
    for (int32_t state : {EnvAttack, EnvDecay, EnvSustain}) {
        Envelope env = make({.attack = 100, .decay = 90, .sustain = 10, .release = 70});
        env.state = state;
        env.level = 40.0f;
        envTick(env, 0);
        EXPECT_EQ(env.state, EnvRelease) << state;
        EXPECT_EQ(env.level, 40.0f * env.releaseFactor) << state;
    }
}

// The attack continues from 30 instead of restarting at 0, which would make the output jump.
TEST_F(EnvTest, NewGateDuringReleaseResumesAttackFromTheLevel) {
    Envelope env = make({.attack = 90, .release = 100});
    env.state = EnvRelease;
    env.level = 30.0f;
    envTick(env, 1);
    EXPECT_EQ(env.state, EnvAttack);
    EXPECT_EQ(env.level, 30.0f + env.attackStep);
}

TEST_F(EnvTest, ReleaseEndsAtSilence) {
    Envelope env = make({.release = 50, .amplify = 100});
    env.state = EnvRelease;
    env.level = 128.0f;
    float last = env.level;
    // No step limit is needed: a level that fails to fall trips the assertion and leaves the test.
    // The inner check skips the last tick, which sets the level to 0.
    while (env.state == EnvRelease) {
        envTick(env, 0);
        if (env.state == EnvRelease) {
            ASSERT_GT(env.level, kSilence);
            ASSERT_LT(env.level, last);
            EXPECT_EQ(env.out, env.level * env.amplify);
        }
        last = env.level;
    }
    EXPECT_EQ(env.state, EnvOff);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.out, 0.0f);
}

TEST_F(EnvTest, OffWithoutGateHoldsZero) {
    Envelope env = make({});
    env.level = 5.0f;  // whatever an earlier note left
    envTick(env, 0);
    EXPECT_EQ(env.state, EnvOff);
    EXPECT_EQ(env.level, 0.0f);
    EXPECT_EQ(env.out, 0.0f);
}
