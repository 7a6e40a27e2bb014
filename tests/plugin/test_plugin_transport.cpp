// Bounces repeat: when the host's transport starts rolling, or a MIDI system
// reset comes, the plugin starts afresh as a render starts, so the song fed
// from there gives the samples of `pianola-tool render --format float`
// whatever played before, however long the plugin ran first and wherever
// the host's blocks begin.
#include <gtest/gtest.h>

#include "plugin/lv2_host.h"
#include "plugin/plugin_song.h"

namespace {

const std::string kSongBank = std::string(PIANOLA_SOURCE_DIR) + "/assets/song/bank.toml";
constexpr int kRate = 44100;
constexpr uint64_t kSongFrames = 12 * kRate;  // the song's first twelve seconds

enum class StartBy { Transport, SystemReset };

struct StartCase {
    uint64_t preRoll;  // frames the plugin runs before the song starts
    uint32_t block;    // 0: random sizes
    StartBy by;
    PositionReports reports;
};

std::string caseName(const testing::TestParamInfo<StartCase>& info) {
    const StartCase& c = info.param;
    return std::string(c.by == StartBy::Transport ? "transport" : "reset") + "_preroll" + std::to_string(c.preRoll) +
           "_" + (c.block ? "block" + std::to_string(c.block) : std::string("random")) +
           (c.reports == PositionReports::EveryBlock ? "_positionEachBlock" : "");
}

// The song's start played while the transport stands, then the song from its
// start once the transport rolls (or a system reset comes) at the end of the
// pre-roll. The host's output from there on.
std::vector<float> bounce(const StartCase& c, const std::vector<TimedMessage>& song, uint64_t frames) {
    Lv2Host host(kRate);
    EXPECT_TRUE(host.ok());
    host.activate();
    host.loadBank(kSongBank);
    std::vector<TimedMessage> messages;
    for (const TimedMessage& m : song) {
        if (m.frame < c.preRoll) messages.push_back(m);  // sounds ringing when the song starts
    }
    std::vector<TransportChange> transport = {{0, 0.0f}};
    if (c.by == StartBy::Transport) transport.push_back({c.preRoll, 1.0f});
    if (c.by == StartBy::SystemReset) messages.push_back({c.preRoll, {0xFF}});
    for (const TimedMessage& m : messagesLater(song, c.preRoll)) messages.push_back(m);
    const std::vector<float> out = playThrough(host, messages, c.preRoll + frames,
                                               c.block ? fixedBlocks(c.block) : randomBlocks(5), transport, c.reports);
    EXPECT_EQ(host.allocations(), 0);
    return std::vector<float>(out.begin() + static_cast<std::ptrdiff_t>(2 * c.preRoll), out.end());
}

class SongStart : public testing::TestWithParam<StartCase> {};

TEST_P(SongStart, GivesTheToolsRender) {
    const StartCase& c = GetParam();
    const std::vector<float> want = songReference("", kRate, "built-in");
    const std::vector<TimedMessage> song = songMessages("", kRate);
    ASSERT_GE(want.size(), 2 * kSongFrames);
    const std::vector<float> got = bounce(c, song, kSongFrames);
    const uint64_t at = firstDifference(got, want, kSongFrames);
    EXPECT_EQ(at, kSongFrames) << "first different frame " << at;
}

// Blocks of 256 frames put every start but 0 inside a block; blocks of 64
// and 128 start some at a block's first frame.
INSTANTIATE_TEST_SUITE_P(PreRolls, SongStart,
                         testing::Values(StartCase{0, 256, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{1, 256, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{10, 256, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{64, 256, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{127, 256, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{128, 256, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{44100, 256, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{128, 128, StartBy::Transport, PositionReports::EveryBlock},
                                         StartCase{44100, 64, StartBy::Transport, PositionReports::EveryBlock},
                                         StartCase{10, 0, StartBy::Transport, PositionReports::EveryBlock},
                                         StartCase{44100, 0, StartBy::Transport, PositionReports::OnChange},
                                         StartCase{0, 1000, StartBy::SystemReset, PositionReports::OnChange},
                                         StartCase{127, 1000, StartBy::SystemReset, PositionReports::OnChange},
                                         StartCase{44100, 0, StartBy::SystemReset, PositionReports::OnChange}),
                         caseName);

// Two bounces in one session, the transport stopped and started again in
// between: both are the tool's render; a position that reports the
// transport still rolling changes nothing.
TEST(SongStart, RepeatsAfterTheTransportStopsAndStartsAgain) {
    const std::vector<float> want = songReference("", kRate, "built-in");
    const std::vector<TimedMessage> song = songMessages("", kRate);
    constexpr uint64_t frames = 6 * kRate, second = frames + 3001;
    std::vector<TimedMessage> messages;
    for (const TimedMessage& m : song) {
        if (m.frame < frames) messages.push_back(m);
    }
    for (const TimedMessage& m : messagesLater(song, second)) {
        if (m.frame < second + frames) messages.push_back(m);
    }
    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    host.loadBank(kSongBank);
    const std::vector<TransportChange> transport = {{0, 1.0f}, {frames, 0.0f}, {second, 1.0f}};
    const std::vector<float> out =
        playThrough(host, messages, second + frames, fixedBlocks(500), transport, PositionReports::EveryBlock);
    EXPECT_EQ(firstDifference(out, want, frames), frames);
    const std::vector<float> again(out.begin() + static_cast<std::ptrdiff_t>(2 * second), out.end());
    EXPECT_EQ(firstDifference(again, want, frames), frames);
}

}  // namespace
