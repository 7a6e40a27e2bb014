/*
 * Renders two held notes through the engine and compares the float samples and meter readings
 * under different ways of calling it. The tests build identical engines, drive them the same way
 * except for one variable, and mostly demand exact equality, since equal state and input must give
 * equal samples. Rendering advances an engine's state, so engines being compared need the same
 * number of frames behind them.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "engine/engine.h"
#include "support/fixtures.h"

namespace {

std::vector<uint8_t> panned(std::vector<uint8_t> patch, uint8_t pan) {
    patch[VoicePanning] = pan;
    return patch;
}

// An engine playing the tone patch with every master effect off, through a
// saw at note 60 started before the first frame.
struct Sounding {
    std::unique_ptr<SynthEngine> e = std::make_unique<SynthEngine>();
    std::vector<uint8_t> map = patchMapBuild({fixtureTonePatch(1, 20), panned(fixtureTonePatch(3), 20)});
    std::vector<uint8_t> globals = fixtureQuietGlobals();
    Sounding() {
        engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), 44100);
        engineSetGlobals(e.get(), globals.data());
        // Channel 1 selects patch 1 before its note 67, because a change to another program frees
        // the channel's sounding voices. Channel 0 sends no program change and plays note 60.
        send({0xC1, 0x01, 0x90, 0x3C, 0x64, 0x91, 0x43, 0x64});
    }
    void send(std::vector<uint8_t> bytes) {
        // The engine gets a pointer without a length, so this end byte is what stops its reading.
        bytes.push_back(0xFD);
        engineProcessMidi(e.get(), bytes.data());
    }
    std::vector<float> render(const std::vector<uint32_t>& pieces) {
        std::vector<float> out;
        for (uint32_t n : pieces) {
            // Two floats per frame: with a null right pointer the engine interleaves left and
            // right in one buffer.
            std::vector<float> buf(2 * static_cast<size_t>(n));
            engineRender(e.get(), buf.data(), n, nullptr, 0);
            out.insert(out.end(), buf.begin(), buf.end());
        }
        return out;
    }
};

}  // namespace

TEST(EngineRender, PiecesGiveTheSameFramesAsOneCall) {
    Sounding a, b;
    const auto whole = a.render({1000});
    // The engine mixes in frames of 128 samples: 1 + 127 ends exactly on a boundary, 2 stops just
    // inside the next one, and 870 crosses several, for 1000 in all.
    const auto pieces = b.render({1, 127, 2, 870});
    ASSERT_EQ(whole, pieces);
    // Two silent renders would also compare equal, so the peak proves there was sound.
    float peak = 0;
    for (float x : whole) peak = std::fmax(peak, std::fabs(x));
    EXPECT_GT(peak, 0.1f);
}

TEST(EngineRender, AddSeparateAndInterleavedLayouts) {
    Sounding a, b, c;
    const auto interleaved = a.render({500});
    std::vector<float> added(2 * 500, 0.25f);
    // The last argument 1 adds to the buffer, so the 0.25 already there must survive in each
    // sample.
    engineRender(b.e.get(), added.data(), 500, nullptr, 1);
    std::vector<float> left(500, 0.0f), right(500, 0.0f);
    engineRender(c.e.get(), left.data(), 500, right.data(), 0);
    for (size_t i = 0; i < 500; ++i) {
        ASSERT_EQ(added[2 * i], 0.25f + interleaved[2 * i]) << i;
        ASSERT_EQ(left[i], interleaved[2 * i]) << i;
        ASSERT_EQ(right[i], interleaved[2 * i + 1]) << i;
    }
    // The two channels play different pans of different notes.
    EXPECT_NE(interleaved[2 * 300], interleaved[2 * 300 + 1]);
}

TEST(EngineRender, MidiBetweenCallsActsFromTheNextFrame) {
    Sounding a, b;
    a.render({100});
    b.render({100});
    b.send({0xB0, 0x7B, 0x00, 0xB1, 0x7B, 0x00});  // all notes off, mid-frame
    // 100 samples are already out, so 28 finish the first mixed frame of 128 and the next 128 are
    // the first to show the release.
    const auto rest = a.render({28 + 128});
    const auto released = b.render({28 + 128});
    for (size_t i = 0; i < 2 * 28; ++i) ASSERT_EQ(rest[i], released[i]) << i;  // the mixed frame is unchanged
    bool differs = false;
    for (size_t i = 2 * 28; i < rest.size(); ++i) differs |= rest[i] != released[i];
    EXPECT_TRUE(differs);
}

TEST(EngineRender, EndedVoicesFreeThemselvesAndMetersFallToZero) {
    for (int mode : {0, 1}) {
        Sounding s;
        engineSetMeterMode(s.e.get(), mode);
        s.render({256});
        float l = 0, r = 0;
        engineGetChannelLevel(s.e.get(), 0, &l, &r);
        EXPECT_GT(l, 0.0f) << mode;
        // One count for each of the 16 channels, then the total at index 16.
        int32_t counts[17];
        engineGetVoiceCounts(s.e.get(), counts);
        EXPECT_EQ(counts[0], 1);
        EXPECT_EQ(counts[1], 1);
        EXPECT_EQ(counts[16], 2);
        s.send({0x80, 0x3C, 0x00, 0x81, 0x43, 0x00});
        s.render({44100});  // release 40 decays well within a second
        engineGetVoiceCounts(s.e.get(), counts);
        EXPECT_EQ(counts[16], 0) << mode;
        engineGetChannelLevel(s.e.get(), 0, &l, &r);
        EXPECT_EQ(l, 0.0f) << mode;
        EXPECT_EQ(r, 0.0f) << mode;
    }
}

TEST(EngineRender, MetersOffLeaveTheSoundAndHoldTheLevels) {
    Sounding on, off;
    on.render({300});
    off.render({300});
    float l0 = 0, r0 = 0;
    engineGetChannelLevel(off.e.get(), 0, &l0, &r0);
    ASSERT_GT(l0, 0.0f);
    engineSetMetersEnabled(off.e.get(), 0);
    // Both engines advance 2000 samples here, so only the metering differs between them.
    EXPECT_EQ(on.render({2000}), off.render({2000}));
    float l = 0, r = 0, ml = 0, mr = 0;
    engineGetChannelLevel(off.e.get(), 0, &l, &r);
    EXPECT_EQ(l, l0);
    EXPECT_EQ(r, r0);
    engineSetMetersEnabled(off.e.get(), 1);
    off.render({300});
    engineGetChannelLevel(off.e.get(), 0, &l, &r);
    engineGetMasterLevel(off.e.get(), &ml, &mr);
    EXPECT_NE(l, l0);
    EXPECT_GT(ml, 0.0f);
}
