#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/math/fpmode.h"
#include "speech/phonemes.h"
#include "speech/speech.h"

namespace {

// One frame loaded by the sequencing, seen from outside.
struct Load {
    int tick;
    int phoneme;
    int slot;
    int frame;
    int multiplier;
};

// "4ah" for entry "ah" with multiplier 4, " " for the pause.
std::string itemName(int phoneme, int multiplier) {
    std::string name = multiplier > 1 ? std::to_string(multiplier) : "";
    return name + kSpeechPhonemeTable[phoneme].name;
}

// Level (level units) of a resonator: 70 + 6 log2 of its gain at 0 Hz.
double levelOf(const ResonatorCoefficients& rc) { return 70.0 + 6.0 * std::log2(rc.a / (1.0 - rc.b - rc.c)); }

bool sameBlock(const SpeechParamBlock& a, const SpeechParamBlock& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

class SpeechSequencing : public ::testing::Test {
protected:
    void SetUp() override {
        speechInit(s, 44100);
        speechReset(s);
    }
    void speak(const char* text) {
        texts[0] = text;
        speechSetTextTable(s, texts);
    }
    void setSpeed(int speed) { speechController(s, 4, 63 + speed); }
    bool waiting() const { return s.waitNoteStart || s.waitNoteEnd; }
    SpeechParamBlock frameBlock(int frame) {
        SpeechParamBlock block;
        speechSetTargets(s, frame, frame, 0.0f, block);
        return block;
    }

    // One tick; records the frame it loads, if any. A frame boundary that
    // meets a wait mark loads nothing.
    void tick() {
        const bool boundary = !waiting() && s.textPos && s.tickInStep <= 0 && s.stepsLeft <= 0;
        speechTick(s);
        if (boundary && !waiting()) loads.push_back({ticks, s.phoneme, s.frameSlot, s.curFrame, s.multiplier});
        ++ticks;
    }
    void run(int n) {
        for (int i = 0; i < n; ++i) tick();
    }
    // Phonemes started among the loads from index `from` on.
    std::vector<std::string> phonemes(size_t from = 0) const {
        std::vector<std::string> names;
        for (size_t i = from; i < loads.size(); ++i)
            if (loads[i].slot == 0) names.push_back(itemName(loads[i].phoneme, loads[i].multiplier));
        return names;
    }
    // Ticks until a wait begins; returns the phonemes started on the way.
    std::vector<std::string> untilWait(int limit = 5000) {
        const size_t from = loads.size();
        for (int i = 0; i < limit && !waiting(); ++i) tick();
        EXPECT_TRUE(waiting());
        return phonemes(from);
    }
    // Lengths in ticks of the first n loaded frames.
    std::vector<int> durations(int n) {
        run(20000);
        std::vector<int> result;
        for (int i = 0; i < n && i + 1 < static_cast<int>(loads.size()); ++i)
            result.push_back(loads[i + 1].tick - loads[i].tick);
        return result;
    }

    FpModeGuard guard;
    SpeechSynth s{};
    const char* texts[kSpeechTexts] = {};
    std::vector<Load> loads;
    int ticks = 0;
};

using Names = std::vector<std::string>;

TEST_F(SpeechSequencing, NamesMatchTheFirstWholeNameIgnoringCase) {
    struct Case {
        const char* text;
        Names expect;
    };
    const Case cases[] = {
        {"sh", {"sh", "sh"}},
        {"s", {"s", "s"}},
        {"sil", {"sil"}},
        {"SiL", {"sil"}},
        {"dhd", {"dh", "d"}},
        {"ngn", {"ng", "n"}},
        {"AH aH ah", {"ah", " ", "ah", " ", "ah", "ah"}},
        {"xsh.", {" ", "sh", " ", " "}},
        {"12m", {"12m", "12m"}},
        {"0aa", {"aa", "aa"}},
        {"3!s", {"3 ", "s", "3 "}},
        {"2", {"2 ", "2 "}},
    };
    for (const Case& c : cases) {
        SetUp();
        loads.clear();
        speak(c.text);
        run(3000);
        Names got = phonemes();
        ASSERT_GE(got.size(), c.expect.size()) << c.text;
        got.resize(c.expect.size());
        EXPECT_EQ(got, c.expect) << c.text;
        EXPECT_FALSE(waiting()) << c.text;
    }
}

// Frame lengths in ticks: steps x multiplier x speed. When a text starts over,
// the first frame is speed - 1 ticks shorter.
TEST_F(SpeechSequencing, FrameLengths) {
    struct Case {
        const char* text;
        int speed;
        std::vector<int> expect;
    };
    const Case cases[] = {
        {"aa", 3, {45, 43}},         // frame 4: 15 steps
        {"12m", 3, {288, 286}},      // frame 36: 8 steps x 12
        {"3!", 3, {45, 43}},         // a pause of 3 x 5 steps, no wait
        {"dh", 3, {12, 3, 12, 10}},  // frames 12, 51 (0 steps: one step), 13
        {"2q", 3, {3, 1}},           // frame 51 lasts one step whatever the multiplier
        {"aa", 0, {15, 15}},         // speed 0 counts steps as ticks
        {"aa", 1, {15, 15}},        {"aa", 64, {960, 897}},
    };
    for (const Case& c : cases) {
        SetUp();
        loads.clear();
        setSpeed(c.speed);
        speak(c.text);
        EXPECT_EQ(durations(static_cast<int>(c.expect.size())), c.expect) << c.text << " at speed " << c.speed;
        EXPECT_FALSE(waiting()) << c.text;
    }
}

TEST_F(SpeechSequencing, SpeedControllerRange) {
    speechController(s, 4, 63);
    EXPECT_EQ(s.speed, 0);
    speechController(s, 4, 127);
    EXPECT_EQ(s.speed, 64);
    speechController(s, 3, 70);  // other controllers do nothing
    EXPECT_EQ(s.speed, 64);
}

TEST_F(SpeechSequencing, SpeedZeroAppliesEveryFrameWithoutBlending) {
    setSpeed(0);
    speak("axaeaa");
    for (int i = 0; i < 4 + 5 + 15; ++i) {
        tick();
        ASSERT_TRUE(sameBlock(s.target, frameBlock(s.curFrame))) << "tick " << i;
    }
    EXPECT_EQ(phonemes(), (Names{"ax", "ae", "aa"}));
}

TEST_F(SpeechSequencing, RanksFarApartSwitchAtOnce) {
    struct Case {
        const char* text;
        int from, to;
    };
    // Frame 0 has rank 2, frames 36 and 34 rank 11.
    for (const Case c : {Case{"axm", 0, 36}, Case{"axl", 0, 34}}) {
        SetUp();
        loads.clear();
        speak(c.text);
        while (loads.size() < 2) tick();
        ASSERT_EQ(loads[1].frame, c.to) << c.text;
        EXPECT_EQ(s.prevFrame, c.from);
        EXPECT_TRUE(sameBlock(s.target, frameBlock(c.to))) << c.text;
    }
}

// Inside a frame of n ticks, tick k blends the new frame toward the previous
// one by t = x^(rank of previous / rank of new) with x = (n - 1 - k) / n.
// The blend is measured on resonator 2's level.
TEST_F(SpeechSequencing, BlendFollowsThePowerOfTheRanks) {
    struct Case {
        const char* text;
        size_t load;  // index of the frame among the loads
        int from, to, ticksInFrame;
        double exponent;
    };
    const Case cases[] = {
        {"axae", 1, 0, 1, 15, 1.0},        // ranks 2 and 2: linear
        {"wih", 1, 63, 25, 18, 5.0},       // ranks 10 and 2: x^5
        {"q", 0, 18, 51, 3, 31.0 / 30.0},  // a frame of 0 steps still blends over one step
    };
    for (const Case& c : cases) {
        SetUp();
        loads.clear();
        speak(c.text);
        while (loads.size() <= c.load) tick();
        ASSERT_EQ(loads[c.load].frame, c.to);
        const double levelTo = gSpeech.frames[c.to][SpeechFormant2Level];
        const double levelFrom = gSpeech.frames[c.from][SpeechFormant2Level];
        for (int k = 0; k < c.ticksInFrame; ++k) {
            if (k > 0) tick();
            const double x = static_cast<double>(c.ticksInFrame - 1 - k) / c.ticksInFrame;
            const double t = (levelOf(s.target.resonator[2]) - levelTo) / (levelFrom - levelTo);
            EXPECT_NEAR(t, std::pow(x, c.exponent), 2e-4) << c.text << " tick " << k;
        }
        EXPECT_TRUE(sameBlock(s.target, frameBlock(c.to))) << "the last tick reaches the frame";
    }
}

TEST_F(SpeechSequencing, SpeedRaisedInsideAFrameKeepsTheResonatorsStable) {
    // "ae" (frame 1, F1 width 130 Hz) after "ax" (frame 0, 60 Hz): pushing the
    // blend past the previous frame would make the width negative.
    speak("axae");
    while (loads.size() < 2) tick();
    run(2);
    setSpeed(64);
    tick();
    SpeechParamBlock previous;
    speechSetTargets(s, 1, 0, 1.0f, previous);
    EXPECT_TRUE(sameBlock(s.target, previous));
    for (const ResonatorCoefficients& rc : s.target.resonator) EXPECT_LT(-rc.c, 1.0f);

    std::vector<float> buf(2 * 128);
    for (int block = 0; block < 50; ++block) {
        for (int i = 0; i < 256; ++i) buf[i] = (i % 64) / 32.0f - 1.0f;
        speechRender(s, buf.data(), 128);
        tick();
    }
    for (float v : buf) ASSERT_TRUE(std::isfinite(v) && std::fabs(v) < 10.0f);
}

TEST_F(SpeechSequencing, SpeedRaisedFromZeroInsideAFrameStaysFinite) {
    // At speed 0 a frame's blend step is 1/0; raising the speed before the
    // frame ends gives x = infinity, held at 1: the previous frame's values.
    setSpeed(0);
    speak("axaa");
    run(4 + 3);  // "ax" (4 steps), then 3 ticks into "aa"
    ASSERT_EQ(s.curFrame, 4);
    setSpeed(3);
    tick();
    SpeechParamBlock previous;
    speechSetTargets(s, 4, 0, 1.0f, previous);
    EXPECT_TRUE(sameBlock(s.target, previous));
}

TEST_F(SpeechSequencing, WaitMarksHoldUntilTheirNote) {
    speak("!aa");
    run(10);
    EXPECT_TRUE(s.waitNoteStart);
    EXPECT_TRUE(loads.empty());

    // A note-off does not release a wait for a note-on; ticks change nothing.
    speechNoteEnd(s);
    SpeechSynth before;
    std::memcpy(&before, &s, sizeof s);
    run(10);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);

    speechNoteStart(s);
    // "aa", then the text starts over with its "!": one pause frame (its first
    // step shortened to one tick), then the wait.
    EXPECT_EQ(untilWait(), (Names{"aa", " "}));
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[1].tick - loads[0].tick, 45);
    EXPECT_EQ(ticks - loads[1].tick, 1 + 4 * 3 + 1);
    EXPECT_TRUE(s.waitNoteStart);
}

TEST_F(SpeechSequencing, NoteOnDuringAPauseIsLost) {
    speak(" !aa");
    run(5);
    EXPECT_EQ(phonemes(), (Names{" "}));
    speechNoteStart(s);  // nothing pending: forgotten
    EXPECT_EQ(untilWait(), Names{});
    run(100);
    EXPECT_TRUE(s.waitNoteStart);
    speechNoteStart(s);
    tick();
    EXPECT_EQ(phonemes(1), Names{"aa"});
}

// The song's text speaks one word per note: each note-on starts a word and
// each note-off ends the held vowel; the other note kind does nothing.
TEST_F(SpeechSequencing, SongTextFollowsTheNotes) {
    enum Event { None, On, Off };
    struct Step {
        Event event;
        Names expect;
        Event waitsFor;
    };
    const Step steps[] = {
        {None, {}, On},
        {On, {"dh", "ax"}, Off},
        {Off, {" "}, On},
        {On, {"k", "w", "ih"}, Off},
        {Off, {"k", " "}, On},
        {On, {"b", "r", "4ah"}, Off},
        {Off, {"uh", "n", " "}, On},
        {On, {"f", "aa"}, Off},
        {Off, {"k", "s", " "}, On},
        {On, {"j", "ah"}, Off},
        {Off, {"m", "p", "s", " "}, On},
        {On, {"ow"}, On},
        {On, {"v", "er"}, Off},
        {Off, {" "}, On},
        {On, {"dh", "ax"}, Off},
        {Off, {" "}, On},
        {On, {"l", "ey"}, On},
        {On, {"z", "iy"}, Off},
        {Off, {" "}, On},
        {On, {"d", "aa"}, Off},
        {Off, {"g", " ", " "}, On},  // the last blank, then the text restarts with a pause
        {On, {"dh", "ax"}, Off},
    };
    speak("!DHAX_ !kwIH_k !br4AH_UHn !fAA_ks !jAH_mps !OW!vER_ !DHAX_ !lEY!zIY_ !dAA_g ");
    int index = 0;
    for (const Step& step : steps) {
        if (step.event == On) speechNoteStart(s);
        if (step.event == Off) speechNoteEnd(s);
        EXPECT_EQ(untilWait(), step.expect) << "step " << index;
        EXPECT_EQ(s.waitNoteStart != 0, step.waitsFor == On) << "step " << index;
        EXPECT_EQ(s.waitNoteEnd != 0, step.waitsFor == Off) << "step " << index;
        // The held sound is exactly the last frame spoken.
        if (step.event != None) {
            EXPECT_TRUE(sameBlock(s.target, frameBlock(s.curFrame))) << "step " << index;
        }

        // The other note kind neither releases the wait nor is remembered.
        if (step.waitsFor == On) speechNoteEnd(s);
        else speechNoteStart(s);
        const size_t loaded = loads.size();
        run(50);
        EXPECT_EQ(loads.size(), loaded) << "step " << index;
        ++index;
    }
}

TEST_F(SpeechSequencing, SelectingATextRestartsOnThePause) {
    texts[2] = "aa";
    speak("ax");
    run(3);  // 3 of the 12 ticks of "ax"
    speechController(s, 4, 2);
    const SpeechParamBlock pause = frameBlock(kSpeechPauseFrame);
    EXPECT_TRUE(sameBlock(s.current, pause));
    EXPECT_TRUE(sameBlock(s.target, pause));
    EXPECT_EQ(s.textPos, texts[2]);

    // The rest of the old frame runs on the pause; the new text follows.
    run(9);
    EXPECT_TRUE(sameBlock(s.target, pause));
    EXPECT_EQ(loads.size(), 1u);
    tick();
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(itemName(loads[1].phoneme, 1), "aa");
    EXPECT_EQ(loads[1].tick, 12);
}

TEST_F(SpeechSequencing, NullTextsAreSafe) {
    // Text 0 null: the sequencing stands still.
    speak(nullptr);
    EXPECT_EQ(s.textPos, nullptr);
    SpeechSynth before;
    std::memcpy(&before, &s, sizeof s);
    run(100);
    EXPECT_EQ(std::memcmp(&before, &s, sizeof s), 0);

    // A null text selected: the pause repeats, 13 ticks each (1 + 4 x 3).
    speechController(s, 4, 7);
    run(200);
    ASSERT_GE(loads.size(), 10u);
    for (size_t i = 0; i < loads.size(); ++i) {
        EXPECT_EQ(loads[i].frame, kSpeechPauseFrame);
        if (i > 0) {
            EXPECT_EQ(loads[i].tick - loads[i - 1].tick, 13);
        }
    }
    EXPECT_FALSE(waiting());

    // A null table reads as 64 null texts.
    speechSetTextTable(s, nullptr);
    EXPECT_EQ(s.textPos, nullptr);
}

}  // namespace

namespace {

TEST_F(SpeechSequencing, AnyTextKeepsTheTargetsStable) {
    const char* cases[] = {
        "99999999999999999999aa",  // the multiplier wraps around 32 bits
        "4294967296m",             // wraps to 0, which means 1
        "2147483647q8",
        "!!__!_!_ 7 _!",
        "\x80\xff\x01zh~",
        "j0j00j000",
    };
    for (const char* text : cases) {
        SetUp();
        speak(text);
        for (int i = 0; i < 3000; ++i) {
            if (i % 7 == 0) speechNoteStart(s);
            if (i % 11 == 0) speechNoteEnd(s);
            if (i == 1500) setSpeed(0);
            tick();
            for (const ResonatorCoefficients& rc : s.target.resonator) {
                ASSERT_TRUE(std::isfinite(rc.a) && std::isfinite(rc.b)) << text << " tick " << i;
                ASSERT_LT(-rc.c, 1.0f) << text << " tick " << i;
            }
            ASSERT_TRUE(s.textPos >= text && s.textPos <= text + std::strlen(text)) << text;
        }
    }
}

}  // namespace
