#include <gtest/gtest.h>

#include <algorithm>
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

TEST(Say, RendersUntilTheTextHasBeenSung) {
    struct Case {
        const char* text;
        double least, most;  // seconds
    } cases[] = {
        {"aa", 0.5, 1.2},  // a short vowel and the tail
        // Eleven waits for a note-on: the eleventh note starts at 5 s.
        {"!aa!ee!ii!oo!uw!aa!ee!ii!oo!uw!aa", 5.0, 6.5},
    };
    for (const Case& c : cases) {
        const std::string out = writeTempFile("sung.wav", {});
        const CommandResult r =
            runCommand(shellQuote(kTool) + " say '" + c.text + "' --format float -o " + shellQuote(out));
        ASSERT_EQ(r.status, 0) << r.err;
        const auto s = readWav(out);
        const double seconds = static_cast<double>(s.size()) / 2 / 44100;
        EXPECT_GE(seconds, c.least) << c.text;
        EXPECT_LE(seconds, c.most) << c.text;
        // It ends with the release: the last tenth of a second is all but silent.
        double tail = 0;
        for (size_t i = s.size() - 8820; i < s.size(); ++i) tail = std::max(tail, std::fabs(static_cast<double>(s[i])));
        EXPECT_LT(tail, 0.01) << c.text;
    }
    // A text that takes longer than allowed is refused, not cut.
    const CommandResult slow = runCommand(shellQuote(kTool) + " say '99999aa' --max-seconds 2 -o /tmp/never-sung.wav");
    EXPECT_EQ(slow.status, 2);
    EXPECT_NE(slow.err.find("the text takes longer than 2 s to sing"), std::string::npos) << slow.err;
}
