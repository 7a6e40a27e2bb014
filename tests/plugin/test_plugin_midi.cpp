// Live MIDI the compiler rewrites: the sustain pedal. A part played with the
// pedal sounds, sample for sample, as the same part with each held end moved
// to where the compiler moves it (when the pedal comes up, or just before
// the key is struck again), and a score played live sounds as the song
// `pianola-tool compile` makes of it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "plugin/lv2_host.h"
#include "plugin/plugin_song.h"
#include "songs/midi_file.h"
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

// One channel message of a score at its tick.
struct ScoreEvent {
    uint64_t tick;
    std::vector<uint8_t> bytes;
};

// Writes the score as a one-track MIDI file (128 ticks per quarter, 120 per
// minute), compiles it with the bank, and checks that the score played live,
// each event at the frame the player gives its tick, sounds as the tool's
// render of the compiled song. Every tick of the score must have an event
// that the compiled song keeps, so that the player's trace gives its frame;
// at one tick the events come as the player orders them (channel by
// channel, controllers before notes).
void expectLiveScoreSoundsAsCompiled(const std::vector<ScoreEvent>& score, const std::string& bankText,
                                     const std::string& key) {
    MidiFile file;
    file.tracks.resize(1);
    MidiEvent tempo;
    tempo.status = 0xFF;
    tempo.data1 = kMetaTempo;
    tempo.payload = {0x07, 0xA1, 0x20};
    file.tracks[0].events.push_back(tempo);
    for (const ScoreEvent& e : score) {
        MidiEvent m;
        m.tick = e.tick;
        m.status = e.bytes[0];
        m.data1 = e.bytes[1];
        m.data2 = e.bytes.size() > 2 ? e.bytes[2] : 0;
        file.tracks[0].events.push_back(m);
    }
    const std::string midi = writeTempFile(key + ".mid", midiFileWrite(file));
    const std::string bank = writeTempFile(key + ".toml", std::vector<uint8_t>(bankText.begin(), bankText.end()));
    const std::string song = writeTempFile(key + ".song", {});
    toolOutput("compile " + shellQuote(midi) + " " + shellQuote(bank) + " -o " + shellQuote(song));
    const std::vector<float> want = songReference(song, kRate, key);
    const std::map<uint64_t, uint64_t> frameOf = songTickFrames(song, kRate);
    std::vector<TimedMessage> live;
    for (const ScoreEvent& e : score) {
        const auto it = frameOf.find(e.tick);
        ASSERT_NE(it, frameOf.end()) << "the compiled song has no event at tick " << e.tick;
        live.push_back({it->second, e.bytes});
    }

    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    host.loadBank(bank);
    const uint64_t frames = want.size() / 2;
    const std::vector<float> got = playThrough(host, live, frames, fixedBlocks(97));
    EXPECT_EQ(firstDifference(got, want, frames), frames);
    EXPECT_EQ(host.allocations(), 0);
    for (const std::string& path : {midi, bank, song}) std::filesystem::remove(path);
}

TEST(PluginMidi, AScorePlayedWithThePedalSoundsAsItsCompiledSong) {
    // Channel 1 plays under the pedal; channel 2 gives the ticks where only
    // the pedal and held ends happen an event of their own.
    const std::vector<ScoreEvent> score = {
        {0, {0x90, 60, 100}},  {32, {0xB0, 64, 127}}, {32, {0x91, 72, 90}},  {64, {0x80, 60, 0}},
        {64, {0x81, 72, 0}},   {96, {0x90, 64, 100}}, {128, {0x80, 64, 0}},  {128, {0x91, 74, 90}},
        {160, {0x90, 64, 80}}, {200, {0x90, 64, 0}},  {200, {0x90, 67, 70}}, {200, {0x81, 74, 0}},
        {230, {0x80, 67, 0}},  {230, {0x91, 77, 90}}, {256, {0xB0, 64, 0}},  {256, {0x91, 76, 90}},
        {300, {0x81, 76, 0}},  {300, {0x81, 77, 0}},
    };
    expectLiveScoreSoundsAsCompiled(score, toneBank(), "pedal-score");
}

// A bank that says only what differs: defaults, `extends` of a starter
// patch and of its own, and a controller map with start values.
const char* const kMappedBank = R"bank([globals]
reverb-input-gain = 40

[controllers]
7 = 7
10 = { to = 6, start = 30 }
91 = { to = 2, start = 100 }

[[patch]]
program = 0
name = "lead"
extends = "lead 2 (sawtooth)"

[[patch]]
program = 1
name = "dark lead"
extends = "lead"
[patch.voice]
filter1-cutoff = 60
)bank";

TEST(PluginMidi, ABanksControllerMapAppliesToLiveMidiAsToAScore) {
    // Channel 1 changes program at the start, which resets controllers the
    // start values then set; channel 2 sends a controller the map leaves
    // out (dropped) and ones it renames.
    const std::vector<ScoreEvent> score = {
        {0, {0xC0, 1}},         {0, {0x90, 60, 100}}, {0, {0x91, 67, 100}}, {64, {0xB0, 10, 110}},
        {64, {0xB1, 2, 127}},   {96, {0xB1, 91, 10}}, {128, {0x80, 60, 0}}, {128, {0xB1, 7, 50}},
        {160, {0x90, 62, 100}}, {160, {0x81, 67, 0}}, {220, {0x80, 62, 0}},
    };
    expectLiveScoreSoundsAsCompiled(score, kMappedBank, "mapped-score");
}

// The starter bank's levels and pitch bend, live as compiled: velocities on
// the General MIDI curve, volume x expression folded onto one controller
// (from the map's start value of volume), bends in steps under the range
// RPN 0 sets (coarse and fine, an NRPN's data entry left alone), reset all
// controllers, and a program change after notes, which keeps the channel's
// controllers. Each tick has a note event, so the player's trace has it.
TEST(PluginMidi, LevelsAndPitchBendSoundAsCompiledWithTheStarterBank) {
    // On the score's own ticks (not the MIDI clock's), so that the player's
    // trace gives each score tick its frame.
    std::string bank = starterBankText();
    const size_t clock = bank.find("clock = \"midi\"\n");
    ASSERT_NE(clock, std::string::npos);
    bank.erase(clock, 15);
    const std::vector<ScoreEvent> score = {
        {0, {0x90, 60, 100}},      {0, {0x91, 48, 40}},  {32, {0xE0, 0x00, 0x50}}, {32, {0x91, 52, 127}},
        {64, {0xB0, 11, 80}},      {64, {0xB1, 7, 60}},  {64, {0x90, 64, 70}},     {96, {0xB0, 101, 0}},
        {96, {0xB0, 100, 0}},      {96, {0xB0, 6, 12}},  {96, {0x90, 67, 90}},     {128, {0xB0, 38, 50}},
        {128, {0xE0, 0x7F, 0x7F}}, {128, {0x80, 60, 0}}, {160, {0xB0, 99, 1}},     {160, {0xB0, 6, 1}},
        {160, {0xE0, 0x00, 0x20}}, {160, {0x80, 64, 0}}, {192, {0xB0, 121, 0}},    {192, {0x80, 67, 0}},
        {192, {0xB1, 1, 90}},      {224, {0xC1, 40}},    {224, {0x91, 55, 100}},   {256, {0xE1, 0x00, 0x30}},
        {256, {0x90, 72, 20}},     {300, {0x80, 72, 0}}, {300, {0x81, 48, 0}},     {300, {0x81, 52, 0}},
        {300, {0x81, 55, 0}},
    };
    expectLiveScoreSoundsAsCompiled(score, bank, "levels-bend-score");
}

}  // namespace

namespace {

// The starter bank as a file: every patch, the controller map and the drum
// map, which cannot apply live and is said to be so.
TEST(PluginMidi, TheStarterBankWrittenOutLoadsWithItsDrumMapNoted) {
    const std::string path = writeTempFile("starter.toml", {});
    toolOutput("starter-bank -o " + shellQuote(path));
    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    host.loadBank(path);
    const std::vector<std::string> log = host.log();
    EXPECT_NE(std::find(log.begin(), log.end(), "note: pianola: " + path + ": loaded"), log.end())
        << testing::PrintToString(log);
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("[drums]") != std::string::npos; }),
              1);
    std::filesystem::remove(path);
}

}  // namespace
