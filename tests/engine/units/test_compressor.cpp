#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "engine/units/compressor.h"
#include "engine/math/fpmode.h"
#include "engine/math/rate.h"

namespace {

constexpr float kBias = 0x1p-18f;

// Parameters in the unit's order, on the 0..128 scale. The defaults give a
// unit that only delays: separate peak, ratio 0, threshold 0.25, unity gain.
struct CompParams {
    float mode = 1, stereo = 1, autoGain = 0, lookAhead = 0, threshold = 64, ratio = 0, attack = 0, release = 0,
          outGain = 64;
    const float* data() const { return &mode; }
};

class CompressorTest : public ::testing::Test {
protected:
    FpModeGuard fp;
    std::unique_ptr<Compressor> comp = std::make_unique<Compressor>();  // zeroed, as in the engine
    float scratch[2 * kMaxFrameSize];

    CompressorTest() {
        rateConstantsCompute(gRate, 44100);
        compInit(*comp);
    }

    void set(const CompParams& p) { compSet(*comp, p.data()); }

    // Renders in frames of 128, as the engine does.
    void render(std::vector<float>& stereo) {
        const int frames = static_cast<int>(stereo.size() / 2);
        for (int done = 0; done < frames; done += 128)
            compRender(*comp, stereo.data() + 2 * done, std::min(128, frames - done), scratch);
    }
};

std::vector<float> noise(int frames, float level) {
    std::vector<float> v(2 * frames);
    uint32_t x = 1;
    for (float& s : v) {
        x = x * 196314165u + 907633515u;
        s = level * (static_cast<float>(x >> 8) / 8388608.0f - 1.0f);
    }
    return v;
}

}  // namespace

TEST_F(CompressorTest, ModeFromParameterBytes) {
    struct Case {
        float mode, stereo;
        int32_t expect;
    };
    const Case cases[] = {{0, 0, 5}, {0, 1, 7}, {1, 0, 0}, {2, 0, 1},      {1, 1, 2},
                          {2, 1, 3}, {1, 2, 4}, {3, 0, 0}, {255, 255, 514}};  // (254 & 5) + 510
    for (const Case& c : cases) {
        CompParams p;
        p.mode = c.mode;
        p.stereo = c.stereo;
        set(p);
        EXPECT_EQ(comp->mode, c.expect) << c.mode << "," << c.stereo;
    }
}

TEST_F(CompressorTest, OffLeavesTheBufferUntouched) {
    CompParams p;
    p.mode = 0;
    set(p);
    std::vector<float> buf = noise(300, 1.0f), original = buf;
    render(buf);
    EXPECT_EQ(buf, original);
    EXPECT_EQ(comp->delayIndex, 0);
}

// With ratio 0 the unit is a pure delay of lookAhead + 1 samples: look-ahead
// v ms gives v * 44.1 slots, capped at the 5700-slot line. Linked peak starts
// from gain 0, but release 0 brings it to 1 in the first sample.
TEST_F(CompressorTest, LookAheadDelay) {
    struct Case {
        float lookAhead, stereo;
        int delay;
    };
    for (const Case c : {Case{0, 0, 1}, Case{0, 1, 1}, Case{10, 1, 442}, Case{128, 1, 5646}, Case{255, 0, 5700}}) {
        comp = std::make_unique<Compressor>();
        compInit(*comp);
        CompParams p;
        p.lookAhead = c.lookAhead;
        p.stereo = c.stereo;
        set(p);
        const int frames = 6000;
        std::vector<float> buf = noise(frames, 0.9f), original = buf;
        render(buf);
        for (int j = 0; j < frames; ++j) {
            const float l = j >= c.delay ? original[2 * (j - c.delay)] : 0.0f;
            const float r = j >= c.delay ? original[2 * (j - c.delay) + 1] : 0.0f;
            ASSERT_EQ(buf[2 * j], l) << "look-ahead " << c.lookAhead << " j " << j;
            ASSERT_EQ(buf[2 * j + 1], r) << "look-ahead " << c.lookAhead << " j " << j;
        }
    }
}

// Linked peak is the mode a zeroed record already remembers, so the first
// set clears nothing: the gains start at 0 and rise at the release rate.
TEST_F(CompressorTest, LinkedPeakStartsFromZeroGain) {
    CompParams p;
    p.stereo = 0;
    p.release = 64;  // 2^-8 per sample
    set(p);
    EXPECT_EQ(comp->mode, 0);
    std::vector<float> buf(2 * 2, 0.5f);
    render(buf);
    EXPECT_EQ(comp->gainLeft, 0.00390625f + (1.0f - 0.00390625f) * 0.00390625f);
    EXPECT_EQ(comp->gainRight, comp->gainLeft);
    EXPECT_EQ(buf[0], 0.0f);
    EXPECT_EQ(buf[2], 0.5f * comp->gainLeft);
}

// Threshold 0.25 with auto gain: a signal held below it comes out 4 times
// louder; without auto gain it comes out as it went in.
TEST_F(CompressorTest, AutoGainMakesUpTheThreshold) {
    for (const float autoGain : {0.0f, 1.0f}) {
        comp = std::make_unique<Compressor>();
        compInit(*comp);
        CompParams p;
        p.autoGain = autoGain;
        p.ratio = 128;
        set(p);
        std::vector<float> buf(2 * 512, 0.1f);
        render(buf);
        const float gain = autoGain != 0 ? 4.0f : 1.0f;
        for (int j = 1; j < 512; ++j) ASSERT_EQ(buf[2 * j], 0.1f * gain) << j;
    }
}

// Ratio 1 and attack 0: the gain falls to 1 / env in the very sample the
// impulse is detected, lookAhead + 1 samples before the impulse leaves.
TEST_F(CompressorTest, LimiterReactsBeforeTheSoundLeaves) {
    CompParams p;
    p.lookAhead = 10;
    p.ratio = 128;
    p.release = 128;  // 2^-16: practically holds
    set(p);
    std::vector<float> buf(2 * 1, 1.0f);
    compRender(*comp, buf.data(), 1, scratch);
    EXPECT_EQ(buf[0], 0.0f);           // still inside the look-ahead line
    EXPECT_EQ(comp->gainLeft, 0.25f);  // env 4, target 1 / (1 + 3)

    std::vector<float> rest(2 * 600, 0.0f);
    render(rest);
    // The impulse leaves after 442 samples at about the threshold: the gain has
    // barely released while the peak decayed by 0.9998^441.
    EXPECT_NEAR(rest[2 * 441], 0.25f, 0.01f);
    EXPECT_GT(rest[2 * 441], 0.25f);
    EXPECT_EQ(rest[2 * 440], 0.0f);
    EXPECT_EQ(rest[2 * 442], 0.0f);
}

// Separate detection: a signal on the left only pulls down the left gain;
// the right one stays at 1, the threshold being above the peak floor.
TEST_F(CompressorTest, SeparateChannelsReactAlone) {
    CompParams p;
    p.ratio = 128;
    p.attack = 32;
    p.release = 64;
    set(p);
    std::vector<float> buf = noise(1024, 0.9f);
    for (int j = 0; j < 1024; ++j) buf[2 * j + 1] = 0.0f;
    render(buf);
    EXPECT_LT(comp->gainLeft, 0.6f);
    EXPECT_EQ(comp->gainRight, 1.0f);
    for (int j = 1; j < 1024; ++j) ASSERT_EQ(buf[2 * j + 1], 0.0f) << j;
}

// Separate RMS adds 2^-18 into each running sum and never removes it, so
// silence reads sqrt(t * 44100 * 2^-18 / 8192) after t seconds; linked RMS
// keeps its bias in the ring and stays at the floor.
TEST_F(CompressorTest, RmsSumsOnSilence) {
    const int frames = 44100;
    for (const float stereo : {1.0f, 0.0f}) {
        comp = std::make_unique<Compressor>();
        compInit(*comp);
        CompParams p;
        p.mode = 2;
        p.stereo = stereo;
        set(p);
        std::vector<float> buf(2 * frames, 0.0f);
        render(buf);
        const int last = (frames - 1) % 128;
        if (stereo != 0) {
            EXPECT_NEAR(comp->sumLeft, frames * kBias, frames * kBias * 1e-4f);
            EXPECT_EQ(comp->sumRight, comp->sumLeft);
            const float level = std::sqrt(frames * kBias / 8192.0f);
            EXPECT_NEAR(scratch[2 * last] * 0.25f, level, level * 1e-4f);
            EXPECT_NEAR(scratch[2 * last + 1] * 0.25f, level, level * 1e-4f);
        } else {
            EXPECT_NEAR(comp->sumLeft, 8192.0f * kBias * kBias, 8192.0f * kBias * kBias * 1e-4f);
            EXPECT_NEAR(scratch[2 * last] * 0.25f, kBias, kBias * 1e-4f);
        }
    }
}

// Only a change of the computed mode clears the detector and resets the
// gains; the look-ahead line and its index carry on.
TEST_F(CompressorTest, OnlyAModeChangeClearsTheDetector) {
    CompParams p;
    p.mode = 2;
    p.lookAhead = 5;
    p.threshold = 20;  // 0.023
    p.ratio = 100;
    p.release = 40;
    set(p);
    std::vector<float> buf = noise(1000, 0.8f);
    render(buf);
    const float sum = comp->sumLeft, gain = comp->gainLeft;
    ASSERT_GT(sum, 1.0f);
    ASSERT_LT(gain, 1.0f);

    p.threshold = 90;
    p.ratio = 20;
    p.attack = 10;
    p.release = 100;
    p.outGain = 70;
    set(p);
    EXPECT_EQ(comp->sumLeft, sum);
    EXPECT_EQ(comp->gainLeft, gain);

    const int32_t index = comp->delayIndex;
    p.mode = 1;
    set(p);
    EXPECT_EQ(comp->sumLeft, 0.0f);
    EXPECT_EQ(comp->sumRight, 0.0f);
    EXPECT_EQ(comp->gainLeft, 1.0f);
    EXPECT_EQ(comp->gainRight, 1.0f);
    for (const float v : comp->rmsRing) ASSERT_EQ(v, 0.0f);
    EXPECT_EQ(comp->delayIndex, index);
}

// A linked running sum that rounding left below zero reads as silence rather
// than poisoning the gain with the square root of a negative number.
TEST_F(CompressorTest, NegativeRunningSumStaysDefined) {
    CompParams p;
    p.mode = 2;
    p.stereo = 0;
    p.ratio = 128;
    set(p);
    comp->sumLeft = -1e-3f;
    std::vector<float> buf = noise(256, 0.01f), original = buf;
    render(buf);
    EXPECT_EQ(comp->gainLeft, 1.0f);
    for (int j = 1; j < 256; ++j) ASSERT_EQ(buf[2 * j], original[2 * (j - 1)]) << j;
}

// Every pair of mode bytes renders without leaving the buffer's range of
// values: finite output, and the off modes leave the buffer as it was.
TEST_F(CompressorTest, AnyModeBytesAreSafe) {
    for (int m = 0; m < 256; m += 3) {
        for (const int s : {0, 1, 2, 3, 4, 128, 255}) {
            CompParams p;
            p.mode = static_cast<float>(m);
            p.stereo = static_cast<float>(s);
            p.lookAhead = 255;
            p.ratio = 255;
            p.threshold = 0;
            set(p);
            std::vector<float> buf = noise(300, 1.0f), original = buf;
            render(buf);
            if (comp->mode & 4) {
                ASSERT_EQ(buf, original) << m << "," << s;
            } else {
                for (const float v : buf) ASSERT_TRUE(std::isfinite(v)) << m << "," << s;
            }
        }
    }
}
