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

// Plays the notes in blocks of kBlock, each move at its block's start, by
// its control or as its controller.
std::vector<float> playMoves(Lv2Host& host, bool byControls, const std::vector<Move>& moves,
                             const std::vector<TimedMessage>& notes) {
    std::vector<float> out;
    std::vector<float> left(kBlock), right(kBlock);
    size_t next = 0;
    for (uint64_t b = 0; b * kBlock < kFrames; ++b) {
        for (const Move& m : moves) {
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

std::vector<float> play(const std::string& bank, bool byControls, bool withMoves) {
    Lv2Host host(kRate);
    EXPECT_TRUE(host.ok());
    host.activate();
    host.loadBank(bank);
    return playMoves(host, byControls, withMoves ? moves() : std::vector<Move>{}, chords());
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

// The starter bank with macros: reverb (91) of channel 2, modulation of
// channel 5, expression (11) of the drum channel, pan of channel 16, and a
// controller the map drops (74) of channel 1; macro_6 to macro_8 name
// nothing (for macro_6 the controller path sends a bank select, which the
// map drops: both do nothing).
std::string macroBank() {
    return starterBankText() +
           "\n[[macro]]\nname = \"room\"\nchannel = 2\ncontroller = 91\n"
           "\n[[macro]]\nname = \"vibrato\"\nchannel = 5\ncontroller = 1\n"
           "\n[[macro]]\nname = \"drums <level>\"\nchannel = 10\ncontroller = 11\n"
           "\n[[macro]]\nname = \"voice pan\"\nchannel = 16\ncontroller = 10\n"
           "\n[[macro]]\nname = \"brightness\"\nchannel = 1\ncontroller = 74\n";
}

std::vector<Move> macroMoves() {
    return {{4, "macro_1", 127, 1, 91}, {6, "macro_2", 100, 4, 1},  {9, "macro_3", 30, 9, 11},
            {12, "macro_4", 5, 15, 10}, {14, "macro_5", 90, 0, 74}, {20, "macro_1", 0, 1, 91},
            {30, "macro_3", 0, 9, 11},  {16, "macro_6", 50, 0, 0}};
}

// A moved macro sounds as its controller in a score would (the macros that
// name nothing do nothing); each is named in the log on load, and in the
// MIDNAM document on its channel.
TEST(Controls, MacrosSoundAsTheirControllersAndAreNamed) {
    const std::string text = macroBank();
    const std::string bank = writeTempFile("controls-macros.toml", std::vector<uint8_t>(text.begin(), text.end()));
    std::vector<std::vector<float>> outputs;
    for (int way = 0; way < 3; ++way) {  // by the macros, by the controllers, untouched
        Lv2Host host(kRate);
        ASSERT_TRUE(host.ok());
        host.activate();
        host.loadBank(bank);
        std::vector<TimedMessage> notes = chords();
        for (uint64_t at = 0; at < kFrames; at += kFrames / 8) notes.push_back({at, {0x99, 36, 100}});
        std::stable_sort(notes.begin(), notes.end(),
                         [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
        std::vector<float> out = playMoves(host, way == 0, way == 2 ? std::vector<Move>{} : macroMoves(), notes);
        outputs.push_back(std::move(out));
        if (way > 0) continue;
        const std::vector<std::string> log = host.log();
        EXPECT_NE(std::find(log.begin(), log.end(),
                            "note: pianola: " + bank +
                                ": macro_1 is \"room\" (channel 2, controller 91), macro_2 is \"vibrato\" (channel 5, "
                                "controller 1), macro_3 is \"drums <level>\" (channel 10, controller 11), macro_4 is "
                                "\"voice pan\" (channel 16, controller 10), macro_5 is \"brightness\" (channel 1, "
                                "controller 74)"),
                  log.end())
            << testing::PrintToString(log);
        const std::string names = host.midnam();
        EXPECT_NE(names.find("<ChannelNameSetAssign Channel=\"10\" NameSet=\"Channel 10\"/>"), std::string::npos);
        EXPECT_NE(names.find("<ChannelNameSetAssign Channel=\"3\" NameSet=\"Bank\"/>"), std::string::npos);
        EXPECT_NE(names.find("<UsesControlNameList Name=\"Channel 10\"/>"), std::string::npos);
        EXPECT_NE(names.find("<ControlNameList Name=\"Channel 10\">\n        <Control Type=\"7bit\" Number=\"11\" "
                             "Name=\"drums &lt;level&gt;\"/>\n    </ControlNameList>"),
                  std::string::npos)
            << names;
    }
    EXPECT_EQ(firstDifference(outputs[0], outputs[1], kFrames), kFrames);
    EXPECT_LT(firstDifference(outputs[0], outputs[2], kFrames), 5 * kBlock);  // the first move is heard
    std::filesystem::remove(bank);
}

}  // namespace
