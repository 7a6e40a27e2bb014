// Live MIDI the compiler rewrites: the sustain pedal. A part played with the
// pedal sounds, sample for sample, as the same part with each held end moved
// to where the compiler moves it (when the pedal comes up, or just before
// the key is struck again).
#include <gtest/gtest.h>

#include <filesystem>

#include "plugin/lv2_host.h"
#include "plugin/plugin_song.h"
#include "support/fixtures.h"

namespace {

constexpr int kRate = 44100;
constexpr uint64_t kFrames = kRate;

TimedMessage on(uint64_t frame, uint8_t key, uint8_t channel = 0) {
    return {frame, {static_cast<uint8_t>(0x90 | channel), key, 100}};
}
TimedMessage off(uint64_t frame, uint8_t key, uint8_t channel = 0) {
    return {frame, {static_cast<uint8_t>(0x80 | channel), key, 64}};
}
TimedMessage offByVelocity0(uint64_t frame, uint8_t key) { return {frame, {0x90, key, 0}}; }
TimedMessage cc(uint64_t frame, uint8_t number, uint8_t value, uint8_t channel = 0) {
    return {frame, {static_cast<uint8_t>(0xB0 | channel), number, value}};
}

struct PedalCase {
    const char* name;
    std::vector<TimedMessage> played;  // with the pedal
    std::vector<TimedMessage> heard;   // what it must sound like
    bool holds;                        // the pedal changes the sound at all
};

std::vector<PedalCase> pedalCases() {
    return {
        // 64 is down, 63 is up; a note-on of velocity 0 is an end too.
        {"EndWaitsForThePedal",
         {on(0, 60), cc(1000, 64, 64), off(5000, 60), on(6000, 67), offByVelocity0(9000, 67), cc(20000, 64, 63)},
         {on(0, 60), on(6000, 67), off(20000, 60), off(20000, 67)},
         true},
        {"StruckAgainEndsFirst",
         {cc(0, 64, 127), on(100, 60), off(5000, 60), on(10000, 60), off(15000, 60), cc(25000, 64, 0)},
         {on(100, 60), off(10000, 60), on(10000, 60), off(25000, 60)},
         true},
        // Two voices of one key, both released under the pedal, both end.
        {"EveryHeldEndComesOut",
         {on(0, 60), on(10, 60), cc(500, 64, 127), off(3000, 60), off(4000, 60), cc(12000, 64, 0)},
         {on(0, 60), on(10, 60), off(12000, 60), off(12000, 60)},
         true},
        {"ResetAllControllersLiftsIt",
         {on(0, 60), cc(100, 64, 127), off(5000, 60), cc(10000, 121, 0), on(12000, 64), off(14000, 64)},
         {on(0, 60), off(10000, 60), on(12000, 64), off(14000, 64)},
         true},
        // A pedal holds its own channel's ends only, and other controllers
        // go to the engine as they come.
        {"OneChannelsPedal",
         {cc(0, 7, 90), on(0, 60), cc(100, 64, 127, 1), off(5000, 60), on(6000, 62, 1), off(8000, 62, 1)},
         {cc(0, 7, 90), on(0, 60), off(5000, 60), on(6000, 62, 1)},
         true},
        {"PedalUpHoldsNothing",
         {on(0, 60), cc(100, 64, 20), off(5000, 60), cc(7000, 64, 0)},
         {on(0, 60), off(5000, 60)},
         false},
    };
}

std::vector<TimedMessage> withoutPedal(const std::vector<TimedMessage>& messages) {
    std::vector<TimedMessage> out;
    for (const TimedMessage& m : messages) {
        if (!((m.bytes[0] >> 4) == 0xB && m.bytes[1] == 64)) out.push_back(m);
    }
    return out;
}

std::vector<float> play(const std::string& bank, const std::vector<TimedMessage>& messages, long* allocations) {
    Lv2Host host(kRate);
    EXPECT_TRUE(host.ok());
    host.activate();
    host.loadBank(bank);
    std::vector<float> out = playThrough(host, messages, kFrames, fixedBlocks(333));
    *allocations = host.allocations();
    return out;
}

TEST(PluginMidi, SustainPedalEndsNotesAsTheCompilerDoes) {
    const std::string text = toneBank();
    const std::string bank = writeTempFile("pedal-bank.toml", std::vector<uint8_t>(text.begin(), text.end()));
    for (const PedalCase& c : pedalCases()) {
        SCOPED_TRACE(c.name);
        long allocations = 0;
        const std::vector<float> played = play(bank, c.played, &allocations);
        EXPECT_EQ(allocations, 0);
        const std::vector<float> heard = play(bank, c.heard, &allocations);
        const std::vector<float> ignored = play(bank, withoutPedal(c.played), &allocations);
        EXPECT_EQ(firstDifference(played, heard, kFrames), kFrames);
        EXPECT_EQ(firstDifference(heard, ignored, kFrames) < kFrames, c.holds);
    }
    std::filesystem::remove(bank);
}

}  // namespace
