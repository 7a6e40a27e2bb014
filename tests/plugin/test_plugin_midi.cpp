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

// The starter bank without its MIDI clock, so that the player's trace
// gives each score tick its frame.
std::string starterBankOnScoreTicks() {
    std::string bank = starterBankText();
    const size_t clock = bank.find("clock = \"midi\"\n");
    EXPECT_NE(clock, std::string::npos);
    if (clock != std::string::npos) bank.erase(clock, 15);
    return bank;
}

// The starter bank's levels and pitch bend, live as compiled: velocities on
// the General MIDI curve, volume x expression folded onto one controller
// (from the map's start value of volume), bends in steps under the range
// RPN 0 sets (coarse and fine, an NRPN's data entry left alone), reset all
// controllers, and a program change after notes, which keeps the channel's
// controllers. Each tick has a note event, so the player's trace has it.
TEST(PluginMidi, LevelsAndPitchBendSoundAsCompiledWithTheStarterBank) {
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
    expectLiveScoreSoundsAsCompiled(score, starterBankOnScoreTicks(), "levels-bend-score");
}

}  // namespace

namespace {

// A GM drum groove on channel 10 beside a bass on channel 1, live as
// compiled: the kit's groups move onto channel 10 and the lowest channels
// without a part (2, 3, 4; the bass has 1), each with its patch; channel
// 10's volume, sent before the first note, reaches every group's channel
// as it comes in; its program change and bend are dropped; an all notes off
// ends the group on channel 10 alone. At one tick the groups' notes come in the order of
// their channels, as the player sends the compiled song's.
TEST(PluginMidi, AGmDrumGroovePlaysLiveAsCompiledWithTheStarterBank) {
    const std::vector<ScoreEvent> score = {
        {0, {0xC0, 33}},        {0, {0x90, 40, 100}},     {0, {0xB9, 7, 90}},     {0, {0xC9, 25}},
        {0, {0x99, 36, 110}},   {32, {0x89, 36, 0}},      {32, {0x99, 38, 100}},  {64, {0x89, 38, 0}},
        {64, {0x99, 42, 80}},   {64, {0xE9, 0x00, 0x60}}, {96, {0x89, 42, 0}},    {96, {0x99, 42, 70}},
        {128, {0x80, 40, 0}},   {128, {0x90, 43, 100}},   {128, {0x99, 38, 100}}, {128, {0x99, 75, 90}},
        {128, {0x99, 36, 120}}, {160, {0xB9, 11, 70}},    {160, {0x89, 38, 0}},   {160, {0x89, 36, 0}},
        {192, {0x99, 42, 90}},  {192, {0x99, 36, 100}},   {224, {0xB9, 123, 0}},  {224, {0x80, 43, 0}},
        {256, {0x99, 38, 127}}, {300, {0x89, 38, 0}},
    };
    expectLiveScoreSoundsAsCompiled(score, starterBankOnScoreTicks(), "drum-groove-score");
}

}  // namespace

namespace {

// The starter bank as a file: every patch, the controller map and the drum
// map, which applies live: nothing to warn of.
TEST(PluginMidi, TheStarterBankWrittenOutLoadsWithoutAWarning) {
    const std::string path = writeTempFile("starter.toml", {});
    toolOutput("starter-bank -o " + shellQuote(path));
    Lv2Host host(kRate);
    ASSERT_TRUE(host.ok());
    host.activate();
    host.loadBank(path);
    const std::vector<std::string> log = host.log();
    EXPECT_EQ(log, std::vector<std::string>{"note: pianola: " + path + ": loaded"});
    std::filesystem::remove(path);
}

// Every channel but 10 and 16 plays a part: the first drum group to sound
// (the kick) plays on channel 10, the next (the snare) finds no channel.
// Its notes are not heard, and the log says so once, however many come.
TEST(PluginMidi, DrumsWithoutAFreeChannelAreSaidOnce) {
    const std::string path = writeTempFile("starter-full.toml", {});
    toolOutput("starter-bank -o " + shellQuote(path));
    std::vector<TimedMessage> feeds[3];  // the parts; with the kick; with the kick and the snare
    for (uint8_t ch = 0; ch < 15; ++ch)
        if (ch != 9) feeds[0].push_back({0, {static_cast<uint8_t>(0x90 | ch), static_cast<uint8_t>(40 + ch), 60}});
    feeds[1] = feeds[0];
    for (uint64_t at = 1; at < kFrames; at += kRate / 4) feeds[1].push_back({at, {0x99, 36, 120}});
    feeds[2] = feeds[1];
    for (uint64_t at = kRate / 8; at < kFrames; at += kRate / 4) feeds[2].push_back({at, {0x99, 38, 120}});
    std::stable_sort(feeds[2].begin(), feeds[2].end(),
                     [](const TimedMessage& a, const TimedMessage& b) { return a.frame < b.frame; });
    std::vector<float> heard[3];
    std::vector<std::string> log;
    for (int i = 0; i < 3; ++i) {
        Lv2Host host(kRate);
        ASSERT_TRUE(host.ok());
        host.activate();
        host.loadBank(path);
        heard[i] = playThrough(host, feeds[i], kFrames, fixedBlocks(256));
        host.settle();
        log = host.log();
    }
    EXPECT_LT(firstDifference(heard[0], heard[1], kFrames), kFrames);  // the kick is heard
    EXPECT_EQ(firstDifference(heard[1], heard[2], kFrames), kFrames);  // the snare is not
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) {
                                return l.rfind("warning: pianola: a drum sound has no channel to play on", 0) == 0;
                            }),
              1)
        << testing::PrintToString(log);
    std::filesystem::remove(path);
}

}  // namespace
