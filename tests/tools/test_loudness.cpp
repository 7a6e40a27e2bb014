// The loudness meter the song's tests use, against the reference signals
// and coefficients of the measurement's definition.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/band_energy.h"
#include "support/loudness.h"

namespace {

// Appends `seconds` of a sine of `hz` with peak level `dBFS` (-HUGE_VAL:
// silence) to the left channel, the right channel, or both.
enum class Side { Left, Both };
void appendSine(std::vector<float>& stereo, int rate, double seconds, double dBFS, Side side, double hz = 1000.0,
                double phase = 0.0) {
    const double amplitude = std::pow(10.0, dBFS / 20.0);
    const size_t first = stereo.size() / 2, frames = static_cast<size_t>(std::lround(seconds * rate));
    for (size_t i = 0; i < frames; ++i) {
        const float v = static_cast<float>(amplitude * std::sin(2.0 * M_PI * hz * (first + i) / rate + phase));
        stereo.push_back(v);
        stereo.push_back(side == Side::Both ? v : 0.0f);
    }
}

// Raises the first and lowers the last `frames` frames along half a cosine.
void fadeInAndOut(std::vector<float>& stereo, size_t frames) {
    const size_t total = stereo.size() / 2;
    for (size_t i = 0; i < frames; ++i) {
        const float g = static_cast<float>(0.5 - 0.5 * std::cos(M_PI * i / frames));
        for (size_t c = 0; c < 2; ++c) {
            stereo[2 * i + c] *= g;
            stereo[2 * (total - 1 - i) + c] *= g;
        }
    }
}

}  // namespace

// At 48 kHz the filters are the published coefficients.
TEST(Loudness, KWeightingAt48kHz) {
    const KWeighting k = loudnessKWeighting(48000);
    EXPECT_NEAR(k.shelf.b0, 1.53512485958697, 1e-9);
    EXPECT_NEAR(k.shelf.b1, -2.69169618940638, 1e-9);
    EXPECT_NEAR(k.shelf.b2, 1.19839281085285, 1e-9);
    EXPECT_NEAR(k.shelf.a1, -1.69065929318241, 1e-9);
    EXPECT_NEAR(k.shelf.a2, 0.73248077421585, 1e-9);
    EXPECT_EQ(k.highPass.b0, 1.0);
    EXPECT_EQ(k.highPass.b1, -2.0);
    EXPECT_EQ(k.highPass.b2, 1.0);
    EXPECT_NEAR(k.highPass.a1, -1.99004745483398, 1e-9);
    EXPECT_NEAR(k.highPass.a2, 0.99007225036621, 1e-9);
}

// A 1 kHz sine at -20 dBFS reads -23 LUFS in one channel and -20 LUFS in
// both (the channels' powers add), at either rate, in every 3 s window too.
TEST(Loudness, ReferenceSine) {
    for (int rate : {44100, 48000}) {
        for (Side side : {Side::Left, Side::Both}) {
            std::vector<float> s;
            appendSine(s, rate, 20.0, -20.0, side);
            const double expected = side == Side::Left ? -23.0 : -20.0;
            EXPECT_NEAR(loudnessIntegrated(s, rate), expected, 0.05) << rate << " Hz";
            const std::vector<double> shortTerm = loudnessShortTerm(s, rate);
            ASSERT_EQ(shortTerm.size(), 200u - 30u + 1u);
            for (double l : shortTerm) ASSERT_NEAR(l, expected, 0.05) << rate << " Hz";
        }
    }
}

// The gates: quiet passages below the relative gate (10 LU under the
// absolutely gated level) and blocks under -70 LUFS do not count. The first
// two are the gating cases of the meter's conformance signals.
TEST(Loudness, Gates) {
    struct Part {
        double seconds, dBFS;
    };
    const struct {
        std::vector<Part> parts;
        double lufs;
    } cases[] = {
        {{{10, -36}, {60, -23}, {10, -36}}, -23.0},
        {{{10, -72}, {10, -36}, {60, -23}, {10, -36}, {10, -72}}, -23.0},
        // Without the absolute gate the -72 dB minute would pull the
        // relative gate below it and the result down to about -67.2.
        {{{10, -60}, {60, -72}}, -60.0},
        {{{20, -80}}, -HUGE_VAL},
    };
    for (const auto& c : cases) {
        std::vector<float> s;
        for (const Part& p : c.parts) appendSine(s, 48000, p.seconds, p.dBFS, Side::Both);
        const double lufs = loudnessIntegrated(s, 48000);
        if (std::isinf(c.lufs)) {
            EXPECT_TRUE(std::isinf(lufs) && lufs < 0) << lufs;
        } else {
            EXPECT_NEAR(lufs, c.lufs, 0.1) << c.parts.size() << " parts";
        }
    }
}

// Short-term windows are 3 s long and start every 100 ms: a window holding
// one second of the tone and two of silence reads 10 log10(1/3) below it.
TEST(Loudness, ShortTermWindows) {
    std::vector<float> s;
    appendSine(s, 44100, 5.0, -20.0, Side::Both);
    appendSine(s, 44100, 5.0, -HUGE_VAL, Side::Both);
    const std::vector<double> shortTerm = loudnessShortTerm(s, 44100);
    ASSERT_EQ(shortTerm.size(), 71u);
    EXPECT_NEAR(shortTerm[20], -20.0, 0.05);                                 // 2 to 5 s
    EXPECT_NEAR(shortTerm[40], -20.0 + 10.0 * std::log10(1.0 / 3.0), 0.05);  // 4 to 7 s
}

// True peak sees the peaks between samples: a sine at a quarter of the rate
// sampled 45 degrees off its crests has every sample 3 dB below its peak.
TEST(Loudness, TruePeakBetweenSamples) {
    std::vector<float> s;
    appendSine(s, 48000, 1.0, -6.0, Side::Both, 12000.0, M_PI / 4);
    fadeInAndOut(s, 2400);  // an abrupt start would ring above the sine's peak
    double samplePeak = 0;
    for (float v : s) samplePeak = std::max(samplePeak, static_cast<double>(std::fabs(v)));
    EXPECT_NEAR(20.0 * std::log10(samplePeak), -9.01, 0.01);
    EXPECT_NEAR(truePeakDb(s), -6.0, 0.02);

    std::vector<float> low;
    appendSine(low, 44100, 1.0, -1.0, Side::Left, 997.0);
    fadeInAndOut(low, 2205);
    EXPECT_NEAR(truePeakDb(low), -1.0, 0.02);
}

// The band share of white noise is the band's share of the spectrum, and
// spans take the energy of the frames centred in them: 4 s of noise, 1 s of
// silence and 4 s of a 1 kHz tone, split in the middle of the silence.
TEST(BandEnergy, NoiseAndTone) {
    std::vector<float> s;
    uint32_t x = 1;
    for (int i = 0; i < 2 * 44100 * 4; ++i) {
        x = x * 196314165u + 907633515u;
        s.push_back(static_cast<float>(static_cast<int32_t>(x) / 2147483648.0 * 0.5));
    }
    appendSine(s, 44100, 1.0, -HUGE_VAL, Side::Both);
    appendSine(s, 44100, 4.0, -10.0, Side::Both);
    const std::vector<BandEnergy> e = bandEnergies(s, 44100, 12000.0, 22000.0, {0, 44100 * 9 / 2, 9 * 44100});
    ASSERT_EQ(e.size(), 2u);
    EXPECT_NEAR(bandShareDb(e[0]), 10.0 * std::log10(10000.0 / 22050.0), 0.1);
    EXPECT_LT(bandShareDb(e[1]), -60.0);
    // Every sample is weighted alike: the energies add up to the signal's.
    double energy = 0;
    for (float v : s) energy += static_cast<double>(v) * v;
    EXPECT_NEAR((e[0].total + e[1].total) / (1.5 * 4096) / energy, 1.0, 1e-9);
}
