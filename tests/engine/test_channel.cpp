/*
 * Checks how channel parameters turn into gains and sends, how one channel's sound reaches another
 * over an aux bus, and that swapping the effect order changes the output. Two tests drive a bare
 * SynthChannel: they compute the rate constants, attach the chorus lines, call channelInit, and
 * then call channelSet after parameter changes or before each rendered frame. The aux test instead
 * runs a whole engine from a patch map and MIDI bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>

#include "engine/engine.h"
#include "engine/math/fpmode.h"
#include "engine/patch.h"
#include "support/fixtures.h"

// The expected gains fit value / 128 * 0.6, so 127 gives 0.5953125 and 64 gives 0.3. The reverb
// send also carries the output gain (0.5953125 * 0.5953125 = 0.354397), which is why it falls to 0
// with the volume.
TEST(Channel, GainsFromTheParameters) {
    FpModeGuard mode;
    rateConstantsCompute(gRate, 44100);
    SynthChannel c{};
    std::array<float, 2 * 2048> lines{};
    modDelayAttach(c.chorus, lines.data(), lines.data() + 2048, 2048);
    channelInit(c);
    std::array<float, kChannelParams> p{};
    p[ChannelChorusAmount] = 64;
    p[ChannelVolume] = 127;
    p[ChannelReverbSend] = 127;
    p[ChannelAuxASend] = 127;
    channelSet(c, p.data());
    EXPECT_FLOAT_EQ(c.outputGain, 0.5953125f);
    EXPECT_EQ(c.reverbSend, 0.35439703f);
    EXPECT_FLOAT_EQ(c.auxASend, 0.5953125f);
    p[ChannelVolume] = 64;
    channelSet(c, p.data());
    EXPECT_EQ(c.outputGain, 0.3f);
    p[ChannelVolume] = 0;  // aux sends are pre-fader: they stay at volume 0
    channelSet(c, p.data());
    EXPECT_FLOAT_EQ(c.auxASend, 0.5953125f);
    EXPECT_EQ(c.reverbSend, 0.0f);
}

namespace {

// Channel `sender` plays a tone with volume 0 into aux bus A; channel
// `receiver` holds a silent voice and returns aux bus A at full level.
float receivedLevel(int sender, int receiver) {
    auto send = fixtureTonePatch(3);
    send[kVoiceParams + ChannelVolume] = 0;
    send[kVoiceParams + ChannelAuxASend] = 127;
    auto receive = fixtureTonePatch(0);
    receive[kVoiceParams + ChannelAuxAReturn] = 127;
    const auto map = patchMapBuild({send, receive});
    const auto globals = fixtureQuietGlobals();
    auto e = std::make_unique<SynthEngine>();
    engineInit(e.get(), map.data(), static_cast<uint32_t>(map.size()), 44100);
    engineSetGlobals(e.get(), globals.data());
    // The sender stays on program 0, the first record of the map; the program change moves the
    // receiver to record 1. Both then play note 60, and 0xFD ends the block.
    const uint8_t block[] = {static_cast<uint8_t>(0xC0 | receiver),
                             1,
                             static_cast<uint8_t>(0x90 | sender),
                             60,
                             100,
                             static_cast<uint8_t>(0x90 | receiver),
                             60,
                             100,
                             0xFD};
    engineProcessMidi(e.get(), block);
    std::vector<float> out(2 * 1280);
    engineRender(e.get(), out.data(), 1280, nullptr, 0);
    float l = 0, r = 0;
    engineGetChannelLevel(e.get(), receiver, &l, &r);
    return l;
}

}  // namespace

// Both calls use the same patches and swap just the channel numbers, so the direction alone
// decides whether the tone arrives.
TEST(Channel, AuxBusesReachOnlyHigherChannels) {
    EXPECT_GT(receivedLevel(2, 5), 0.1f);
    EXPECT_LT(receivedLevel(5, 2), 1e-4f);
}

TEST(Channel, EffectOrderMatters) {
    FpModeGuard mode;
    rateConstantsCompute(gRate, 44100);
    // Each run builds its own channel and delay lines, so no state leaks between the runs and the
    // order is their sole difference.
    auto run = [](int order) {
        SynthChannel c{};
        std::vector<float> lines(2 * 2048, 0.0f);
        modDelayAttach(c.chorus, lines.data(), lines.data() + 2048, 2048);
        channelInit(c);
        std::array<float, kChannelParams> p{};
        p[ChannelVolume] = 100;
        p[ChannelEffectOrder] = static_cast<float>(order);
        p[ChannelDistMode] = DistOverdrive;
        p[ChannelDistInputGain] = 100;  // hot input
        p[ChannelDistParam1] = 64;
        p[ChannelDistParam2] = 64;
        p[ChannelChorusAmount] = 100;  // wet
        p[ChannelChorusFeedback] = 64;
        p[ChannelChorusLeftTime] = 10;
        p[ChannelChorusRightTime] = 12;
        p[ChannelChorusModDepth] = 40;
        std::vector<float> channel(2 * 280), aux(2 * 280), mono(280), mix(2 * 280), scratch(560);
        std::vector<float> out;
        for (int frame = 0; frame < 4; ++frame) {
            channelSet(c, p.data());
            for (int i = 0; i < 128; ++i) {
                // The sample index runs on across frames (frame 1 starts at 128), so the sine has
                // no jump at a frame boundary.
                channel[2 * i] = channel[2 * i + 1] =
                    0.5f * std::sin(0.05f * static_cast<float>(frame * 128 + i)) + 0.2f;
            }
            std::fill(mix.begin(), mix.end(), 0.0f);
            channelRender(
                c, {channel.data(), aux.data(), aux.data(), mono.data(), mono.data(), mix.data(), scratch.data()}, 128);
            // 128 stereo frames are 256 floats; the buffers have room for 280 frames.
            out.insert(out.end(), mix.begin(), mix.begin() + 256);
        }
        return out;
    };
    const auto a = run(0), b = run(1);
    double diff = 0;
    for (size_t i = 0; i < a.size(); ++i) diff = std::max(diff, static_cast<double>(std::fabs(a[i] - b[i])));
    EXPECT_GT(diff, 1e-3);
}
