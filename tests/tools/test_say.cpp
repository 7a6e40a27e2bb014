#include <gtest/gtest.h>

#include <cmath>

#include "support/fixtures.h"

namespace {
const std::string kTool = PIANOLA_TOOL_PATH;
}

TEST(Say, AaPeaksAtItsFirstTwoFormants) {
    const std::string out = writeTempFile("aa.wav", {});
    // Note 36 (32.7 Hz) puts a harmonic every 32.7 Hz, fine enough to trace
    // the spectral envelope.
    const CommandResult r =
        runCommand(shellQuote(kTool) + " say AA --seconds 1 --note 36 --format float -o " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    int rate = 0;
    const auto s = readWav(out, &rate);
    ASSERT_EQ(rate, 44100);
    ASSERT_EQ(s.size(), 2u * 44100u);
    for (size_t i = 0; i < s.size(); i += 2) ASSERT_EQ(s[i], s[i + 1]) << "frame " << i / 2;

    const double f0 = 130.8128 / 4;
    double best = 0, bestF = 0;
    std::vector<double> mags;
    for (int k = 1; k * f0 < 4000; ++k) {
        const double m = toneMagnitude(s, rate, k * f0, 8820, 44100);
        mags.push_back(m);
        if (k * f0 > 150 && m > best) {
            best = m;
            bestF = k * f0;
        }
    }
    // Frame 4's first two formants lie at 790 and 880 Hz: the strongest
    // harmonic falls between them, within a resonance's width.
    EXPECT_GT(bestF, 690.0);
    EXPECT_LT(bestF, 980.0);
    const double low = toneMagnitude(s, rate, 9 * f0, 8820, 44100);    // 294 Hz
    const double high = toneMagnitude(s, rate, 70 * f0, 8820, 44100);  // 2289 Hz
    EXPECT_GT(best, 3.0 * low);
    EXPECT_GT(best, 3.0 * high);
}

TEST(Say, RejectsAnEmptyText) {
    const CommandResult r = runCommand(shellQuote(kTool) + " say '' -o /tmp/never-said.wav");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the text must hold"), std::string::npos) << r.err;
}
