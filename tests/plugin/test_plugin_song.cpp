// The plugin sounds exactly like the program: songs fed to it as the MIDI
// the player sends, in host blocks of any size, give the samples of
// `pianola-tool render --format float`, and its run() allocates nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/patch.h"
#include "plugin/lv2_host.h"
#include "plugin/plugin_song.h"
#include "songs/song_decompile.h"
#include "support/fixtures.h"

namespace {

const std::string kSongBank = std::string(PIANOLA_SOURCE_DIR) + "/assets/song/bank.toml";

struct SongCase {
    int rate;
    uint32_t block;  // 0: random sizes
    double seconds;  // < 0: the whole render
};

std::string caseName(const testing::TestParamInfo<SongCase>& info) {
    const SongCase& c = info.param;
    return std::to_string(c.rate) + "Hz_" + (c.block ? std::to_string(c.block) : std::string("random")) + "_" +
           (c.seconds < 0 ? std::string("whole") : std::to_string(static_cast<int>(c.seconds)) + "s");
}

void expectIdentical(const std::vector<float>& got, const std::vector<float>& want, uint64_t frames) {
    ASSERT_GE(got.size(), 2 * frames);
    const uint64_t at = firstDifference(got, want, frames);
    EXPECT_EQ(at, frames) << "first different frame " << at << ": plugin " << got[2 * at] << ", " << got[2 * at + 1]
                          << ", tool " << want[2 * at] << ", " << want[2 * at + 1];
}

class BuiltInSong : public testing::TestWithParam<SongCase> {};

TEST_P(BuiltInSong, PlaysTheToolsRender) {
    const SongCase& c = GetParam();
    const std::vector<float> want = songReference("", c.rate, "built-in");
    const std::vector<TimedMessage> messages = songMessages("", c.rate);
    ASSERT_FALSE(want.empty());
    ASSERT_GT(messages.size(), 1000u);
    const uint64_t frames = c.seconds < 0 ? want.size() / 2 : static_cast<uint64_t>(c.seconds * c.rate);

    Lv2Host host(c.rate);
    ASSERT_TRUE(host.ok());
    host.activate();
    host.loadBank(kSongBank);
    const std::vector<float> got =
        playThrough(host, messages, frames, c.block ? fixedBlocks(c.block) : randomBlocks(7));
    expectIdentical(got, want, frames);
    EXPECT_EQ(host.allocations(), 0);
    EXPECT_EQ(host.notifiedPath(), kSongBank);
}

// The whole song at a few block sizes, shorter spans for the smallest blocks.
INSTANTIATE_TEST_SUITE_P(Blocks, BuiltInSong,
                         testing::Values(SongCase{44100, 4096, -1}, SongCase{44100, 0, -1}, SongCase{48000, 1000, -1},
                                         SongCase{48000, 0, -1}, SongCase{44100, 1, 12}, SongCase{48000, 1, 12},
                                         SongCase{44100, 64, 40}, SongCase{48000, 64, 40}, SongCase{44100, 1000, 40},
                                         SongCase{48000, 4096, 40}),
                         caseName);

// A fixture song over every oscillator mode with pitch bends, controllers,
// program changes, effects and a sung text on channel 16.
std::vector<uint8_t> fixtureSong() {
    SongData s = fixtureSongBase();
    s.globalParams = fixtureQuietGlobals();
    s.globalParams[GlobalReverbDecay] = 100;  // a short reverb
    s.globalParams[GlobalReverbBrightness] = 90;
    s.globalParams[GlobalReverbInputGain] = 60;
    s.globalParams[GlobalDelayAmount] = 90;  // a delay with some feedback
    s.globalParams[GlobalDelayFeedback] = 80;
    s.globalParams[GlobalDelayLeftTime] = 30;
    s.globalParams[GlobalDelayRightTime] = 34;
    s.globalParams[GlobalMasterHighCut] = 110;
    std::vector<std::vector<uint8_t>> patches;
    for (uint8_t mode = 1; mode <= 7; ++mode) {
        std::vector<uint8_t> p = fixtureTonePatch(mode, static_cast<uint8_t>(20 + 12 * mode));
        p[kVoiceParams + ChannelReverbSend] = 40;
        p[kVoiceParams + ChannelDelaySend] = 30;
        p[kPatchPolyphonyByte] = 3;
        patches.push_back(p);
    }
    std::vector<uint8_t> singer = fixtureTonePatch(1, 64);
    singer[kPatchPolyphonyByte] = 2;
    patches.push_back(singer);
    s.patchMap = patchMapBuild(patches);
    s.texts = {"!hEH_lOW_ !wER_ld_", "!sIH_N_"};
    for (int ch = 0; ch < 7; ++ch) {
        ChannelData& d = s.channels[ch];
        d.programs = {{0, static_cast<uint8_t>(ch), 0}, {640, static_cast<uint8_t>((ch + 1) % 7), 0}};
        for (uint32_t t = 0; t < 1200; t += 96 + 16 * ch) {
            const auto note = static_cast<uint8_t>(48 + (t / 32 + 5 * ch) % 24);
            d.notes.push_back({t + 2 * ch, note, static_cast<uint8_t>(60 + ch * 9)});
            d.notes.push_back({t + 2 * ch + 70, note, 0});
        }
        d.bends = {{100, 0, 64}, {300, 0, 80}, {500, 0, 64}};
        d.controllers[0] = {{0, 0, 0}, {400, 90, 0}};
        d.controllers[6] = {{0, static_cast<uint8_t>(70 + 7 * ch), 0}};
    }
    ChannelData& voice = s.channels[15];
    voice.programs = {{0, 7, 0}};
    voice.controllers[3] = {{0, 66, 0}, {700, 1, 0}};  // speed, then text 1
    for (uint32_t t = 0; t < 1200; t += 120) {
        voice.notes.push_back({t, static_cast<uint8_t>(60 + (t / 120) % 5), 100});
        voice.notes.push_back({t + 90, static_cast<uint8_t>(60 + (t / 120) % 5), 0});
    }
    for (auto& ch : s.channels) {
        std::stable_sort(ch.notes.begin(), ch.notes.end(),
                         [](const ChannelEvent& a, const ChannelEvent& b) { return a.tick < b.tick; });
    }
    return songBuild(s);
}

// MIDI a host may send that changes nothing: system messages other than a
// reset, messages cut short or without a status byte, data bytes with
// the top bit set, channel messages the engine ignores, and a sustain pedal
// lifted that was never down.
std::vector<TimedMessage> withNoise(const std::vector<TimedMessage>& messages) {
    const std::vector<std::vector<uint8_t>> noise = {
        {0xF8},
        {0xFE},
        {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7},
        {0x90, 0x3C},
        {0x3C, 0x64},
        {},
        {0xB0, 0x07},
        {0x90, 0x80, 0x40},
        {0xB3, 0x4A, 0x7F},
        {0xE5, 0x00, 0x70},
        {0xD2, 0x50},
        {0xA1, 0x3C, 0x20},
        {0xB5, 0x40, 0x00},
    };
    std::vector<TimedMessage> out;
    for (size_t i = 0; i < messages.size(); ++i) {
        out.push_back({messages[i].frame, noise[i % noise.size()]});
        out.push_back(messages[i]);
    }
    return out;
}

class FixtureSong : public testing::TestWithParam<SongCase> {};

// The bank reaches the plugin through a saved session whose file is gone,
// restored as a host does before playing (at 48000 Hz the thread-safe way,
// through the worker).
TEST_P(FixtureSong, PlaysTheToolsRenderFromASession) {
    const SongCase& c = GetParam();
    const std::vector<uint8_t> image = fixtureSong();
    std::vector<uint8_t> midi;
    std::string bank, error;
    ASSERT_TRUE(decompileSongToMemory(image, midi, bank, error)) << error;
    const std::string songPath = writeTempFile("fixture.song", image);
    const std::string bankPath = writeTempFile("fixture-bank.toml", std::vector<uint8_t>(bank.begin(), bank.end()));
    const std::vector<float> want = songReference(songPath, c.rate, "fixture");
    const std::vector<TimedMessage> messages = songMessages(songPath, c.rate);
    const uint64_t frames = want.size() / 2;
    ASSERT_GT(frames, static_cast<uint64_t>(5 * c.rate));

    std::string session;
    {
        Lv2Host first(c.rate);
        ASSERT_TRUE(first.ok());
        first.activate();
        first.loadBank(bankPath);
        session = first.saveState();
    }
    std::filesystem::remove(bankPath);
    ASSERT_NE(session.find("!hEH_lOW_ !wER_ld_"), std::string::npos) << session;

    Lv2Host host(c.rate);
    ASSERT_TRUE(host.ok());
    const bool threadSafe = c.rate == 48000;
    if (threadSafe) host.activate();
    ASSERT_TRUE(host.restoreState(session, threadSafe));
    if (threadSafe) {
        host.run(0, nullptr, nullptr);
        host.settle();
        host.run(0, nullptr, nullptr);
    } else {
        host.activate();
    }
    // With random blocks the song comes with noise between its messages.
    const std::vector<float> got = c.block ? playThrough(host, messages, frames, fixedBlocks(c.block))
                                           : playThrough(host, withNoise(messages), frames, randomBlocks(11));
    expectIdentical(got, want, frames);
    EXPECT_EQ(host.allocations(), 0);
}

INSTANTIATE_TEST_SUITE_P(Blocks, FixtureSong,
                         testing::Values(SongCase{44100, 1, -1}, SongCase{44100, 64, -1}, SongCase{44100, 1000, -1},
                                         SongCase{44100, 4096, -1}, SongCase{44100, 0, -1}, SongCase{48000, 1, -1},
                                         SongCase{48000, 64, -1}, SongCase{48000, 1000, -1}, SongCase{48000, 4096, -1},
                                         SongCase{48000, 0, -1}),
                         caseName);

}  // namespace
