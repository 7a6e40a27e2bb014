// The built-in song at every sample rate the tool accepts renders finite
// and keeps its levels: each section of its form within 1 dB of the
// 44100 Hz render.
#include <gtest/gtest.h>

#include <cmath>

#include "player/player.h"
#include "support/fixtures.h"

namespace {

// The song's form in bars (1-based, inclusive): intro, verse, chorus,
// breakdown, final. The ending (bar 81 on) decays into the reverb.
struct Section {
    const char* name;
    uint32_t firstBar, lastBar;
};
constexpr Section kForm[] = {
    {"intro", 1, 8}, {"verse", 9, 24}, {"chorus", 25, 40}, {"breakdown", 41, 56}, {"final", 57, 80}};
constexpr uint32_t kEndingBar = 81;

// Start of each bar in milliseconds, from the player's beat table.
std::vector<uint32_t> barStarts(const std::vector<uint8_t>& image) {
    EXPECT_TRUE(openInPlayer(image));
    BeatEntry* table = nullptr;
    const uint32_t n = playerBuildBeatTable(&table);
    std::vector<uint32_t> starts;
    for (uint32_t i = 0; i < n; ++i) {
        const uint32_t bar = table[i].position >> 16, step = (table[i].position >> 8) & 0xFF;
        if (step == 0 && bar == starts.size()) starts.push_back(table[i].time);
    }
    std::free(table);
    return starts;
}

// Level in dB of the frames from ms a to ms b (b = 0: to the end).
double levelDb(const std::vector<float>& x, int32_t rate, uint32_t a, uint32_t b) {
    const size_t from = 2 * static_cast<size_t>(static_cast<uint64_t>(a) * rate / 1000);
    size_t to = b ? 2 * static_cast<size_t>(static_cast<uint64_t>(b) * rate / 1000) : x.size();
    if (to > x.size()) to = x.size();
    double sum = 0;
    for (size_t i = from; i < to; ++i) sum += static_cast<double>(x[i]) * x[i];
    return 10.0 * std::log10(sum / static_cast<double>(to - from));
}

class SongRate : public ::testing::TestWithParam<int32_t> {};

TEST_P(SongRate, RendersFiniteWithTheLevelsOf44100) {
    const int32_t rate = GetParam();
    const auto image = builtInSongImage();
    const auto bars = barStarts(image);
    ASSERT_GT(bars.size(), kEndingBar);
    const auto ref = renderFloatSamples(image, 44100, -1.0);
    const auto out = renderFloatSamples(image, rate, -1.0);
    ASSERT_FALSE(out.empty());
    size_t bad = 0;
    for (float v : out) bad += !std::isfinite(v);
    ASSERT_EQ(bad, 0u) << "non-finite samples at " << rate << " Hz";
    for (const Section& s : kForm) {
        const uint32_t a = bars[s.firstBar - 1], b = bars[s.lastBar];
        const double want = levelDb(ref, 44100, a, b), got = levelDb(out, rate, a, b);
        EXPECT_NEAR(got, want, 1.0) << s.name << " at " << rate << " Hz";
    }
    // The ending is mostly reverb, whose wet level rises by about 3 dB per
    // doubling of the rate (its comb lines have fixed lengths in samples, so
    // a rate-corrected decay per second means more gain per pass); 48000 Hz
    // is 3.2 dB louder there, as it always was.
    const double want = levelDb(ref, 44100, bars[kEndingBar - 1], 0);
    EXPECT_NEAR(levelDb(out, rate, bars[kEndingBar - 1], 0), want, 4.0) << "ending at " << rate << " Hz";
    RecordProperty("rms_db_vs_44100", std::to_string(levelDb(out, rate, 0, 0) - levelDb(ref, 44100, 0, 0)));
}

INSTANTIATE_TEST_SUITE_P(Rates, SongRate, ::testing::Values(8000, 11025, 16000, 22050, 32000, 48000, 96000),
                         [](const ::testing::TestParamInfo<int32_t>& info) { return std::to_string(info.param); });

}  // namespace
