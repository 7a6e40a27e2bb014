#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "engine/math/fpmode.h"
#include "engine/lanes/lanes.h"
#include "engine/math/rate.h"
#include "engine/units/reverb.h"

namespace {

constexpr double kCombBase[4] = {0.96638459f, 0.95818639f, 0.95378393f, 0.95093316f};
constexpr double kAllpassBase[2] = {0.99426007f, 0.99804473f};

// The song's first four global bytes: decay, brightness, low cut, input gain.
constexpr float kSongReverb[4] = {0x2A, 0x70, 0x20, 0x3F};

class ReverbTest : public ::testing::Test {
protected:
    FpModeGuard fp;
    std::unique_ptr<Reverb> rv = std::make_unique<Reverb>();

    ReverbTest() {
        rateConstantsCompute(gRate, 44100);
        reverbInit(*rv);
    }
    ~ReverbTest() override { rateConstantsCompute(gRate, 44100); }

    // Renders `send` in frames of 128 and returns the added stereo output.
    std::vector<float> render(const std::vector<float>& send) {
        const int n = static_cast<int>(send.size());
        std::vector<float> dst(2 * n, 0.0f);
        for (int done = 0; done < n; done += 128)
            reverbRender(*rv, send.data() + done, dst.data() + 2 * done, std::min(128, n - done));
        return dst;
    }
};

}  // namespace

// The exponent ((g0 + 1) / 64)^2 * rateScale raises every base gain; the
// other three follow the bytes linearly (brightness, input) or as a 4th power.
TEST_F(ReverbTest, ParametersFromTheGlobalBytes) {
    struct Case {
        int rate;
        float bytes[4];
        double exponent;
        float damping, inputGain, lowCut;
    };
    const Case cases[] = {
        {44100, {0x2A, 0x70, 0x20, 0x3F}, 43.0 * 43.0 / 4096.0, 0.875f, 0.4921875f, 0.00390625f},
        {44100, {63, 128, 64, 128}, 1.0, 1.0f, 1.0f, 0.0625f},
        {44100, {127, 0, 0, 0}, 4.0, 0.0f, 0.0f, 0.0f},
        {88200, {63, 64, 128, 64}, 0.5, 0.25f, 0.5f, 0.5f},
    };
    for (const Case& c : cases) {
        rateConstantsCompute(gRate, c.rate);
        reverbSet(*rv, c.bytes);
        for (int k = 0; k < 4; ++k)
            EXPECT_FLOAT_EQ(rv->combGain[k], static_cast<float>(std::pow(kCombBase[k], c.exponent)))
                << c.bytes[0] << " comb " << k;
        for (int k = 0; k < 2; ++k)
            EXPECT_FLOAT_EQ(rv->allpassGain[k], static_cast<float>(std::pow(kAllpassBase[k], c.exponent)))
                << c.bytes[0] << " allpass " << k;
        EXPECT_EQ(rv->damping, c.damping);
        EXPECT_EQ(rv->inputGain, c.inputGain);
        EXPECT_EQ(rv->lowCut, c.lowCut);
    }
    // Decay 63 at 44100 Hz: exponent 1, the gains are the base gains exactly.
    rateConstantsCompute(gRate, 44100);
    const float decay63[4] = {63, 64, 64, 64};
    reverbSet(*rv, decay63);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(rv->combGain[k], static_cast<float>(kCombBase[k]));
    for (int k = 0; k < 2; ++k) EXPECT_EQ(rv->allpassGain[k], static_cast<float>(kAllpassBase[k]));
}

// Until a comb line returns its first sample the four combs hold equal states
// of alternating sign, whose sum is exactly 0: the left side stays silent up
// to its shortest comb (1309 samples), the right up to 1327.
TEST_F(ReverbTest, ImpulseArrivesAfterTheShortestComb) {
    reverbSet(*rv, kSongReverb);
    std::vector<float> send(4000, 0.0f);
    send[0] = 1.0f;
    const std::vector<float> out = render(send);
    auto firstSound = [&](int side) {
        for (int j = 0; j < 4000; ++j)
            if (out[2 * j + side] != 0.0f) return j;
        return -1;
    };
    EXPECT_EQ(firstSound(0), 1309);
    EXPECT_EQ(firstSound(1), 1327);

    // A new setting keeps the tail ringing.
    const float brighter[4] = {100, 128, 0, 64};
    reverbSet(*rv, brighter);
    const std::vector<float> tail = render(std::vector<float>(256, 0.0f));
    float energy = 0.0f;
    for (const float v : tail) energy += v * v;
    EXPECT_GT(energy, 1e-6f);
}

// Brightness 0 closes the comb loops: the states never move and the
// destination keeps exactly what it held.
TEST_F(ReverbTest, BrightnessZeroAddsNothing) {
    const float dark[4] = {100, 0, 30, 128};
    reverbSet(*rv, dark);
    std::vector<float> send(3000);
    for (int j = 0; j < 3000; ++j) send[j] = std::sin(0.01f * j);
    const std::vector<float> out = render(send);
    for (const float v : out) ASSERT_EQ(v, 0.0f);
    for (const float s : rv->combState) EXPECT_EQ(s, 0.0f);
}

// A value stored below 2^-126 in magnitude (a denormal) clears every state,
// index and line after the render and keeps the parameters; 2^-126 itself is
// normal and survives. The fixture stores exactly one chosen value: comb 0
// returns line[0] * 0.5 with damping 1, the input is cancelled to 0 and the
// allpasses and low cut are closed.
TEST_F(ReverbTest, UnderflowClearsTheReverb) {
    for (const bool underflow : {false, true}) {
        reverbInit(*rv);
        const float open[4] = {63, 128, 0, 64};  // input gain 0.5
        reverbSet(*rv, open);
        rv->combGain[0] = 0.5f;
        rv->allpassGain[0] = rv->allpassGain[1] = 0.0f;
        rv->lines[0] = underflow ? std::ldexp(1.0f, -126) : std::ldexp(1.0f, -125);
        rv->lines[5000] = 0.25f;  // anywhere else in the lines
        float params[9];          // combGain, allpassGain, inputGain, damping, lowCut
        std::memcpy(params, rv->combGain, sizeof params);

        // -2^-17 * 0.5 + 2^-18 = 0: nothing enters but the chosen value.
        const float send = -std::ldexp(1.0f, -17);
        float dst[2] = {0.0f, 0.0f};
        reverbRender(*rv, &send, dst, 1);

        if (underflow) {
            for (int k = 0; k < kReverbLines; ++k) EXPECT_EQ(rv->lineIndex[k], 0) << k;
            for (const float s : rv->combState) EXPECT_EQ(s, 0.0f);
            for (const float v : rv->lines) ASSERT_EQ(v, 0.0f);
        } else {
            EXPECT_EQ(rv->combState[0], std::ldexp(1.0f, -126));
            EXPECT_EQ(rv->lines[0], std::ldexp(1.0f, -126));
            EXPECT_EQ(rv->lines[5000], 0.25f);
            EXPECT_EQ(rv->lineIndex[0], 1);
        }
        EXPECT_EQ(std::memcmp(rv->combGain, params, sizeof params), 0);
    }
}

// Every lane width renders the scalar bytes: random settings at four rates,
// a signal with bursts and silences, rendered in pieces of every length
// class (single frames, odd lengths, full engine frames) so that groups of
// four meet the line wraps at every offset. The whole record, lines and
// indices included, must match as well as the output.
TEST_F(ReverbTest, EveryLaneWidthRendersTheScalarBytes) {
    std::vector<int> widths = {kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    std::mt19937 rng(20261223);
    std::uniform_real_distribution<float> byte(0.0f, 255.0f), level(-1.0f, 1.0f);
    constexpr int kPieces[] = {1, 3, 128, 5, 280, 7, 131, 4, 13, 8, 2, 200};
    const int frames = 9000;
    std::vector<float> send(frames), before(2 * frames);
    for (int rate : {22050, 44100, 48000, 96000}) {
        rateConstantsCompute(gRate, rate);
        for (int setting = 0; setting < 4; ++setting) {
            float bytes[4] = {byte(rng), byte(rng), byte(rng), byte(rng)};
            if (setting == 0) std::memcpy(bytes, kSongReverb, sizeof bytes);
            for (int j = 0; j < frames; ++j) send[j] = (j / 1500) % 2 ? 0.0f : level(rng);
            for (float& v : before) v = 0.25f * level(rng);
            auto render = [&](int width, Reverb& r) {
                reverbInit(r);
                reverbSet(r, bytes);
                std::vector<float> dst = before;
                for (int done = 0, p = 0; done < frames; ++p) {
                    const int n = std::min(kPieces[p % std::size(kPieces)], frames - done);
                    reverbRenderLanes(r, send.data() + done, dst.data() + 2 * done, n, width);
                    done += n;
                }
                return dst;
            };
            auto scalar = std::make_unique<Reverb>();
            const std::vector<float> want = render(kLanesScalar, *scalar);
            for (int width : widths) {
                auto lanes = std::make_unique<Reverb>();
                const std::vector<float> got = render(width, *lanes);
                EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0)
                    << "width " << width << " rate " << rate << " setting " << setting;
                EXPECT_EQ(std::memcmp(lanes.get(), scalar.get(), sizeof(Reverb)), 0)
                    << "width " << width << " rate " << rate << " setting " << setting;
            }
        }
    }
}

// A denormal reached inside a group of four clears the reverb in every lane
// width alike: lines preset to a denormal, the input cancelled to 0 (input
// gain 1, send -2^-18), so the combs store damping x gain x denormal and the
// allpasses pass denormals on. The low cut is closed and the destination
// holds 0.5, so only the combs' and allpasses' stores can flag it.
TEST_F(ReverbTest, EveryLaneWidthClearsOnADenormalInAGroup) {
    std::vector<int> widths = {kLanesScalar, kLanesSse2};
    if (lanesRuns(kLanesAvx2)) widths.push_back(kLanesAvx2);
    if (lanesRuns(kLanesAvx512)) widths.push_back(kLanesAvx512);
    const float bytes[4] = {63, 96, 0, 128};
    const std::vector<float> send(16, -std::ldexp(1.0f, -18));
    std::vector<std::vector<float>> outs;
    for (int width : widths) {
        auto r = std::make_unique<Reverb>();
        reverbInit(*r);
        reverbSet(*r, bytes);
        for (float& v : r->lines) v = 1e-39f;
        std::vector<float> dst(32, 0.5f);
        reverbRenderLanes(*r, send.data(), dst.data(), 16, width);
        for (const float v : r->lines) ASSERT_EQ(v, 0.0f) << "width " << width;
        for (int k = 0; k < kReverbLines; ++k) EXPECT_EQ(r->lineIndex[k], 0) << "width " << width;
        outs.push_back(dst);
    }
    for (size_t i = 1; i < outs.size(); ++i) EXPECT_EQ(outs[i], outs[0]) << "width " << widths[i];
}
