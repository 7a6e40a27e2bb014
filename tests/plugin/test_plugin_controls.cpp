// The host's controls: each channel's level and pan sound as that channel's
// volume and pan controllers in a score would, under the bank's maps; the
// master level scales the output; controls at their defaults change
// nothing, and a start afresh keeps the ones that are not.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "plugin/lv2_host.h"
#include "plugin/plugin_song.h"
#include "support/fixtures.h"

namespace {

constexpr int kRate = 44100;
constexpr uint32_t kBlock = 512;
constexpr uint64_t kFrames = 80 * kBlock;

// A held chord on every channel, struck again halfway.
std::vector<TimedMessage> chords() {
    std::vector<TimedMessage> m;
    for (uint64_t at : {uint64_t{0}, kFrames / 2}) {
        for (uint8_t ch = 0; ch < 16; ++ch) {
            const auto key = static_cast<uint8_t>(48 + 3 * ch);
            if (at > 0) m.push_back({at, {static_cast<uint8_t>(0x80 | ch), key, 0}});
            m.push_back({at, {static_cast<uint8_t>(0x90 | ch), key, static_cast<uint8_t>(60 + 4 * ch)}});
        }
    }
    return m;
}

// A control moved at a block's start, and the controller a score would send there.
struct Move {
    uint64_t block;
    std::string symbol;
    uint8_t value;
    uint8_t channel, controller;
};

std::vector<Move> moves() {
    std::vector<Move> out;
    for (uint8_t ch = 0; ch < 16; ++ch) {
        const std::string n = std::to_string(ch + 1);
        out.push_back({3 + 2 * uint64_t{ch}, "level_" + n, static_cast<uint8_t>(20 + 6 * ch), ch, 7});
        out.push_back({50, "level_" + n, 127, ch, 7});
        out.push_back({10 + 3 * uint64_t{ch}, "pan_" + n, static_cast<uint8_t>(ch % 2 ? 0 : 127), ch, 10});
    }
    return out;
}

std::vector<float> play(const std::string& bank, bool byControls, bool withMoves) {
    Lv2Host host(kRate);
    EXPECT_TRUE(host.ok());
    host.activate();
    host.loadBank(bank);
    const std::vector<TimedMessage> notes = chords();
    std::vector<float> out;
    std::vector<float> left(kBlock), right(kBlock);
    size_t next = 0;
    for (uint64_t b = 0; b * kBlock < kFrames; ++b) {
        for (const Move& m : withMoves ? moves() : std::vector<Move>{}) {
            if (m.block != b) continue;
            if (byControls) EXPECT_TRUE(host.setControl(m.symbol, m.value)) << m.symbol;
            else host.midi(0, {static_cast<uint8_t>(0xB0 | m.channel), m.controller, m.value});
        }
        for (; next < notes.size() && notes[next].frame < (b + 1) * kBlock; ++next)
            host.midi(static_cast<uint32_t>(notes[next].frame - b * kBlock), notes[next].bytes);
        host.run(kBlock, left.data(), right.data());
        for (uint32_t i = 0; i < kBlock; ++i) {
            out.push_back(left[i]);
            out.push_back(right[i]);
        }
    }
    EXPECT_EQ(host.allocations(), 0);
    return out;
}

class Controls : public testing::TestWithParam<const char*> {};

// Under the starter bank level is folded with expression onto its level
// controller and pan goes where its map sends controller 10; under the
// song's bank (no map) level is engine controller 7 and pan reaches nothing.
TEST_P(Controls, EveryChannelsLevelAndPanSoundAsTheirControllersInAScore) {
    std::string bank = GetParam();
    const bool starter = bank.empty();
    if (starter) {
        const std::string text = starterBankText();
        bank = writeTempFile("controls-starter.toml", std::vector<uint8_t>(text.begin(), text.end()));
    }
    const std::vector<float> controlled = play(bank, true, true);
    const std::vector<float> scored = play(bank, false, true);
    const std::vector<float> still = play(bank, true, false);
    EXPECT_EQ(firstDifference(controlled, scored, kFrames), kFrames);
    EXPECT_LT(firstDifference(controlled, still, kFrames), 6 * kBlock);  // the first move is heard
    if (starter) std::filesystem::remove(bank);
}

INSTANTIATE_TEST_SUITE_P(Banks, Controls, testing::Values("", PIANOLA_SOURCE_DIR "/assets/song/bank.toml"),
                         [](const testing::TestParamInfo<const char*>& info) {
                             return std::string(*info.param ? "SongsBank" : "StarterBank");
                         });

// The master level is a gain of (value / 100)^2 on the output, reached over
// one block; at 100 the samples are those without it.
TEST(Controls, TheMasterLevelScalesTheOutput) {
    const std::string bank = std::string(PIANOLA_SOURCE_DIR) + "/assets/song/bank.toml";
    std::vector<std::vector<float>> outputs;
    for (float master : {100.0f, 50.0f, 100.4f}) {
        Lv2Host host(kRate);
        ASSERT_TRUE(host.ok());
        host.activate();
        host.loadBank(bank);
        ASSERT_TRUE(host.setControl("master", master));
        outputs.push_back(playThrough(host, chords(), kFrames, fixedBlocks(kBlock)));
    }
    EXPECT_EQ(firstDifference(outputs[0], outputs[2], kFrames), kFrames);
    float peak = 0.0f;
    for (uint64_t i = 2 * kBlock; i < 2 * kFrames; ++i) {
        ASSERT_EQ(outputs[1][i], outputs[0][i] * 0.25f) << "sample " << i;
        peak = std::max(peak, std::fabs(outputs[0][i]));
    }
    EXPECT_GT(peak, 0.01f);
}

// A control away from its default stays applied when the engine starts
// afresh: a transport start within a block sounds as a system reset there
// followed by that controller.
TEST(Controls, AStartAfreshKeepsTheControlsAwayFromTheirDefaults) {
    const std::string bank = std::string(PIANOLA_SOURCE_DIR) + "/assets/song/bank.toml";
    constexpr uint64_t start = 3 * kBlock + 100;
    std::vector<std::vector<float>> outputs;
    for (bool byTransport : {true, false}) {
        Lv2Host host(kRate);
        ASSERT_TRUE(host.ok());
        host.activate();
        host.loadBank(bank);
        std::vector<TimedMessage> messages = chords();
        std::vector<TransportChange> transport;
        if (byTransport) {
            ASSERT_TRUE(host.setControl("level_3", 30));
            transport = {{0, 0.0f}, {start, 1.0f}};
        } else {
            messages.push_back({start, {0xFF}});
            messages.push_back({start, {0xB2, 7, 30}});
        }
        for (const TimedMessage& m : messagesLater(chords(), start)) messages.push_back(m);
        std::stable_sort(messages.begin(), messages.end(),
                         [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
        const std::vector<float> out = playThrough(host, messages, start + kFrames, fixedBlocks(kBlock), transport);
        outputs.emplace_back(out.begin() + static_cast<std::ptrdiff_t>(2 * start), out.end());
    }
    EXPECT_EQ(firstDifference(outputs[0], outputs[1], kFrames), kFrames);
}

}  // namespace
