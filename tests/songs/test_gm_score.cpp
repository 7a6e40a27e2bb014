// A General MIDI score as the starter bank compiles it: every channel plays,
// levels follow the GM curve, bends play, events stay on the MIDI clock and
// the channel mode messages mean what they say.
#include <gtest/gtest.h>

#include <cmath>

#include "player/player.h"
#include "songs/gm_controllers.h"
#include "songs/gm_score.h"
#include "songs/midi_file.h"
#include "songs/song_compile.h"
#include "songs/song_parse.h"
#include "songs/song_tools_helpers.h"
#include "support/fixtures.h"

namespace {

MidiEvent ev(uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
    return midiChannelEvent(tick, status, d1, d2);
}

struct Compiled {
    bool ok = false;
    std::vector<uint8_t> image;
    SongData song;
    std::vector<std::string> errors, warnings;
    std::string all() const {
        std::string s;
        for (const std::string& w : warnings) s += w + "\n";
        return s;
    }
};

Compiled compileGm(const MidiFile& f) {
    Compiled c;
    c.ok = compileGmSong(midiFileWrite(f), "t.mid", c.image, c.errors, c.warnings);
    std::string error;
    if (c.ok) {
        EXPECT_TRUE(songParse(c.image, c.song, error)) << error;
    }
    return c;
}

MidiFile oneTrack(std::vector<MidiEvent> events, uint16_t division = 96) {
    MidiFile f;
    f.division = division;
    f.tracks.resize(1);
    f.tracks[0].events = std::move(events);
    return f;
}

// The value controller k of a channel has at `tick`, after every event there.
int controllerAt(const ChannelData& c, int k, uint32_t tick) {
    int value = k == 7 ? 127 : 0;
    for (const ChannelEvent& e : c.controllers[static_cast<size_t>(k - 1)])
        if (e.tick <= tick) value = e.a;
    return value;
}

}  // namespace

TEST(GmScore, ChannelSixteenPlaysOnAFreeChannelUnlessTheBankSings) {
    // Channel 16 carries the melody, channel 1 the bass.
    const MidiFile f = oneTrack({ev(0, 0xC0, 33), ev(0, 0xCF, 73), ev(0, 0x90, 40, 100), ev(0, 0x9F, 72, 100),
                                 ev(0, 0xBF, 10, 20), ev(96, 0x80, 40), ev(96, 0x8F, 72)});
    const Compiled c = compileGm(f);
    ASSERT_TRUE(c.ok) << c.errors.front();
    EXPECT_TRUE(c.song.channels[15].notes.empty());
    ASSERT_EQ(c.song.channels[1].notes.size(), 2u);
    EXPECT_EQ(c.song.channels[1].notes[0].a, 72);
    EXPECT_EQ(controllerAt(c.song.channels[1], 6, 0), 20) << "its pan moves with it";
    EXPECT_EQ(c.warnings.at(0),
              "t.mid: channel 16 moved to channel 2 (the GM starter bank has no speech texts, so "
              "channel 16 does not sing)");

    // A bank with speech texts keeps channel 16 as its singer.
    const std::string bank =
        "[song]\nprograms = \"played\"\n[speech]\ntexts = [\"!HEH_LOW\"]\n"
        "[[patch]]\nprogram = 33\nname = \"bass\"\n[[patch]]\nprogram = 73\nname = \"voice\"\n";
    Compiled sung;
    sung.ok = compileSong(midiFileWrite(f), "t.mid", bank, "bank.toml", sung.image, sung.errors, sung.warnings);
    ASSERT_TRUE(sung.ok) << sung.errors.front();
    std::string error;
    ASSERT_TRUE(songParse(sung.image, sung.song, error));
    EXPECT_EQ(sung.song.channels[15].notes.size(), 2u);

    // Every other channel plays: a located error that names the ways out.
    MidiFile full = f;
    for (uint8_t ch = 1; ch < 15; ++ch)
        full.tracks[0].events.insert(full.tracks[0].events.begin(), ev(0, static_cast<uint8_t>(0x90 | ch), 50, 90));
    const Compiled none = compileGm(full);
    EXPECT_FALSE(none.ok);
    ASSERT_EQ(none.errors.size(), 1u);
    EXPECT_EQ(none.errors[0].rfind("t.mid: track 1, tick 0: channel 16 plays notes", 0), 0u) << none.errors[0];
    EXPECT_NE(none.errors[0].find("leave a channel free in the score"), std::string::npos) << none.errors[0];
}

// With patches whose level is proportional to what the engine receives
// (gm_controllers.h), the engine values give 20 log10(e / 127) dB: against
// the GM curve 40 log10(v / 127) for velocity, volume and expression alone,
// and their product.
TEST(GmScore, LevelsFollowTheGmCurve) {
    struct Setting {
        uint8_t velocity, volume, expression;
    };
    const Setting table[] = {{127, 127, 127}, {100, 127, 127}, {64, 127, 127}, {32, 127, 127}, {16, 127, 127},
                             {127, 100, 127}, {127, 64, 127},  {127, 16, 127}, {127, 127, 64}, {127, 127, 16},
                             {127, 64, 64},   {127, 100, 40},  {127, 0, 127},  {127, 127, 0}};
    for (const Setting& s : table) {
        const Compiled c = compileGm(oneTrack(
            {ev(0, 0xB0, 7, s.volume), ev(0, 0xB0, 11, s.expression), ev(1, 0x90, 60, s.velocity), ev(50, 0x80, 60)}));
        ASSERT_TRUE(c.ok) << c.errors.front();
        const ChannelData& ch = c.song.channels[0];
        const int velocity = ch.notes.at(0).b;
        const int level = controllerAt(ch, kGmLevelController, 1);
        const std::string what = "v " + std::to_string(s.velocity) + ", vol " + std::to_string(s.volume) + ", expr " +
                                 std::to_string(s.expression);
        EXPECT_EQ(controllerAt(ch, 5, 1), 0) << what << ": expression is no controller of its own";
        const double gm = 40 * std::log10(s.velocity / 127.0) + 40 * std::log10(s.volume / 127.0) +
                          40 * std::log10(s.expression / 127.0);
        if (s.volume == 0 || s.expression == 0) {
            EXPECT_EQ(level, 0) << what << ": silent";
            continue;
        }
        const double got = 20 * std::log10(velocity / 127.0) + 20 * std::log10(level / 127.0);
        EXPECT_NEAR(got, gm, 3.0) << what;
        // Alone, velocity is within rounding of the curve.
        if (s.volume == 127 && s.expression == 127) {
            EXPECT_NEAR(got, gm, 0.6) << what;
        }
    }
    // Velocity 1 still sounds.
    EXPECT_EQ(gmVelocityToEngine(1), 1);
}

TEST(GmScore, PitchBendPlaysThroughTheBendControllersUnderTheRpnRange) {
    struct Case {
        const char* what;
        std::vector<MidiEvent> range;  // RPN events before the bend
        uint8_t lsb, msb;
        int up, down;  // the controllers at the bend
    };
    const auto rpn = [](uint8_t semitones, uint8_t cents) {
        return std::vector<MidiEvent>{ev(0, 0xB0, 101, 0), ev(0, 0xB0, 100, 0), ev(0, 0xB0, 6, semitones),
                                      ev(0, 0xB0, 38, cents)};
    };
    const Case cases[] = {
        {"+8191 at the default 2 semitones", {}, 0x7F, 0x7F, 64, 0},
        {"-8192 at the default 2 semitones", {}, 0, 0, 0, 64},
        {"centre", {}, 0, 0x40, 0, 0},
        {"+4096 (a semitone)", {}, 0, 0x60, 32, 0},
        {"+8191 under 1 semitone 50 cents", rpn(1, 50), 0x7F, 0x7F, 48, 0},
        {"-8192 under 12 semitones: held at 127 steps", rpn(12, 0), 0, 0, 0, 127},
        {"an NRPN after RPN 0 leaves the range",
         {ev(0, 0xB0, 101, 0), ev(0, 0xB0, 100, 0), ev(0, 0xB0, 99, 1), ev(0, 0xB0, 98, 2), ev(0, 0xB0, 6, 12)},
         0x7F,
         0x7F,
         64,
         0},
        {"another RPN leaves the range",
         {ev(0, 0xB0, 101, 0), ev(0, 0xB0, 100, 1), ev(0, 0xB0, 6, 12)},
         0x7F,
         0x7F,
         64,
         0},
    };
    for (const Case& k : cases) {
        std::vector<MidiEvent> events = k.range;
        events.push_back(ev(0, 0x90, 60, 100));
        events.push_back(ev(10, 0xE0, k.lsb, k.msb));
        events.push_back(ev(20, 0x80, 60));
        const Compiled c = compileGm(oneTrack(events));
        ASSERT_TRUE(c.ok) << k.what;
        const ChannelData& ch = c.song.channels[0];
        EXPECT_TRUE(ch.bends.empty()) << k.what;
        const uint32_t at = ch.notes.back().tick;
        EXPECT_EQ(controllerAt(ch, kGmBendUpController, at), k.up) << k.what;
        EXPECT_EQ(controllerAt(ch, kGmBendDownController, at), k.down) << k.what;
        EXPECT_EQ(c.all().find("pitch bends go past") != std::string::npos, k.down == 127) << k.what << c.all();
    }
    // A program change resets the engine's controllers 1 to 6: the bend
    // and the pan are sent again with it.
    const Compiled c = compileGm(oneTrack(
        {ev(0, 0xB0, 10, 30), ev(0, 0x90, 60, 100), ev(10, 0xE0, 0, 0x60), ev(20, 0xC0, 5), ev(30, 0x80, 60)}));
    ASSERT_TRUE(c.ok);
    const ChannelData& ch = c.song.channels[0];
    const uint32_t change = ch.programs.back().tick;
    EXPECT_EQ(ch.controllers[kGmBendUpController - 1].back().tick, change);
    EXPECT_EQ(controllerAt(ch, kGmBendUpController, change), 32);
    EXPECT_EQ(controllerAt(ch, 6, change), 30);
}

// A DAW's automation: a controller on every tick at 960 ticks a quarter,
// 120 quarters at 120 bpm. Each step of the player reaches the engine within
// 1 ms of where the score's clock puts it, the last note at 60 s.
TEST(GmScore, EventsReachTheEngineOnTheMidiClock) {
    std::vector<MidiEvent> events;
    for (uint32_t q = 0; q <= 120; ++q) {
        events.push_back(ev(960 * q, 0x90, 60, 100));
        events.push_back(ev(960 * q + 480, 0x80, 60));
    }
    for (uint32_t t = 0; t < 960 * 120; ++t) events.push_back(ev(t, 0xB0, 1, static_cast<uint8_t>(t & 127)));
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    const Compiled c = compileGm(oneTrack(std::move(events), 960));
    ASSERT_TRUE(c.ok) << c.errors.front();
    ASSERT_TRUE(openInPlayer(c.image));
    BlockRecorder rec;
    playerPlay(0);
    rec.start();
    std::vector<float> buffer(2 * 4096);
    for (int i = 0; i < 61 * 44100 / 4096 + 1; ++i) playerRender(buffer.data(), 4096, 0);
    // The k-th modulation message is the score's tick k, at k 22.96875 frames.
    const double framesPerTick = 44100.0 / 2 / 960;
    double worst = 0;
    uint64_t lastNote = 0, k = 0;
    for (const BlockRecorder::Block& b : rec.blocks) {
        for (size_t i = 0; i + 2 < b.bytes.size(); ++i) {
            if (b.bytes[i] == 0xB0 && b.bytes[i + 1] == 1)
                worst =
                    std::max(worst, std::abs(static_cast<double>(b.frame) - static_cast<double>(k++) * framesPerTick));
            if (b.bytes[i] == 0x90 && b.bytes[i + 2] != 0) lastNote = b.frame;
        }
    }
    EXPECT_EQ(k, 960u * 120);
    EXPECT_GT(rec.blocks.size(), 100000u);
    EXPECT_LT(worst, 44.1) << "frames";
    EXPECT_NEAR(static_cast<double>(lastNote), 60.0 * 44100, 44.1);
    std::printf("timing: %zu steps, worst %.2f frames (%.3f ms) from the MIDI clock, last note %.3f ms from 60 s\n",
                rec.blocks.size(), worst, worst / 44.1, (static_cast<double>(lastNote) - 60.0 * 44100) / 44.1);
}

TEST(GmScore, ChannelModeMessagesAndNotesWithoutLength) {
    // All notes off ends notes that no note-off ends; all sound off also
    // those the pedal holds; reset all controllers centres the bend and
    // gives full expression; a note that ends where it starts lasts 5 ms.
    const Compiled c =
        compileGm(oneTrack({ev(0, 0x90, 60, 100), ev(0, 0x90, 64, 100), ev(0, 0xB0, 11, 40), ev(10, 0xE0, 0, 0x60),
                            ev(20, 0xB0, 123, 0), ev(30, 0x91, 50, 100), ev(30, 0xB1, 64, 127), ev(35, 0x81, 50),
                            ev(40, 0xB1, 120, 0), ev(50, 0xB0, 121, 0), ev(60, 0x92, 70, 100), ev(60, 0x82, 70)}));
    ASSERT_TRUE(c.ok) << c.errors.front();
    const uint32_t k = c.song.timeDivision / 96;  // image ticks a score tick
    auto ends = [](const ChannelData& ch) {
        std::vector<std::pair<uint32_t, int>> out;
        for (const ChannelEvent& e : ch.notes)
            if (e.b == 0) out.push_back({e.tick, e.a});
        return out;
    };
    const std::vector<std::pair<uint32_t, int>> allOff = {{20 * k, 60}, {20 * k, 64}};
    EXPECT_EQ(ends(c.song.channels[0]), allOff);
    const std::vector<std::pair<uint32_t, int>> soundOff = {{40 * k, 50}};
    EXPECT_EQ(ends(c.song.channels[1]), soundOff);
    const ChannelData& ch0 = c.song.channels[0];
    EXPECT_EQ(controllerAt(ch0, kGmBendUpController, 50 * k - 1), 32);
    EXPECT_EQ(controllerAt(ch0, kGmBendUpController, 50 * k), 0);
    EXPECT_EQ(controllerAt(ch0, kGmLevelController, 50 * k - 1), gmLevelToEngine(100, 40));
    EXPECT_EQ(controllerAt(ch0, kGmLevelController, 50 * k), gmLevelToEngine(100, 127));
    const ChannelData& blip = c.song.channels[2];
    ASSERT_EQ(blip.notes.size(), 2u);
    // At 120 bpm a score tick is 1/192 s: 5 ms is one tick at least.
    const double ms = (blip.notes[1].tick - blip.notes[0].tick) * 500.0 / c.song.timeDivision;
    EXPECT_GE(ms, 4.5);
    EXPECT_NE(c.all().find("t.mid: 1 notes end at the tick they start at: each lasts 5 ms"), std::string::npos)
        << c.all();
}

TEST(GmScore, WarningsComeOncePerKindAndWhatChangesTheSoundFirst) {
    std::vector<MidiEvent> events = {midiMetaEvent(0, 0x01, {'h', 'i'}), midiMetaEvent(0, 0x59, {0, 0})};
    for (uint8_t ch = 0; ch < 9; ++ch) {
        events.push_back(ev(0, static_cast<uint8_t>(0xB0 | ch), 0, 0));
        events.push_back(ev(0, static_cast<uint8_t>(0xB0 | ch), 32, 0));
        events.push_back(ev(0, static_cast<uint8_t>(0x90 | ch), 60, 100));
        events.push_back(ev(10, static_cast<uint8_t>(0x80 | ch), 60));
    }
    events.push_back(ev(0, 0x9F, 72, 100));
    events.push_back(ev(10, 0x8F, 72));
    std::stable_sort(events.begin(), events.end(),
                     [](const MidiEvent& a, const MidiEvent& b) { return a.tick < b.tick; });
    const Compiled c = compileGm(oneTrack(events));
    ASSERT_TRUE(c.ok) << c.errors.front();
    const std::vector<std::string> want = {
        "t.mid: channel 16 moved to channel 11 (the GM starter bank has no speech texts, so channel 16 does not "
        "sing)",
        "t.mid: bank select (controller 0) on 9 channels: 9 ignored",
        "t.mid: bank select LSB (controller 32) on 9 channels: 9 ignored",
        "t.mid: key signature meta events: 1 ignored",
        "t.mid: text meta events: 1 ignored",
    };
    EXPECT_EQ(c.warnings, want);
}

namespace {

// A sine whose level is proportional to velocity and to controller 7, and
// whose pitch the two bend controllers move, as gm_controllers.h asks of a
// bank's patches.
const char* const kProportionalBank = R"bank([song]
programs = "played"
clock = "midi"
[controllers]
10 = { to = 6, start = 64 }
levels = 7
pitch-bend = { up = 4, down = 5, steps = 32 }
[[patch]]
program = 0
name = "sine"
[patch.voice]
osc1-mode = "sine"
env1-amplify = 0
[patch.channel]
volume = 0
[[patch.mod]]
source = "velocity"
amount = 127
destination = "voice.env1-amplify"
[[patch.mod]]
source = "controller-7"
amount = 127
destination = "channel.volume"
[[patch.mod]]
source = "controller-6"
amount = 127
destination = "voice.panning"
[[patch.mod]]
source = "controller-4"
amount = 66
destination = "voice.transpose"
[[patch.mod]]
source = "controller-5"
amount = 62
destination = "voice.transpose"
)bank";

struct Heard {
    double rmsDb = -200;
    double hz = 0;  // from the left side's upward zero crossings
};

// A note held from tick 1 after `before`, heard from 0.2 to 0.7 s.
Heard hear(std::vector<MidiEvent> before, uint8_t velocity) {
    before.push_back(ev(1, 0x90, 69, velocity));
    before.push_back(ev(96 * 4, 0x80, 69));
    std::vector<uint8_t> image;
    std::vector<std::string> errors, warnings;
    EXPECT_TRUE(
        compileSong(midiFileWrite(oneTrack(before)), "t.mid", kProportionalBank, "bank.toml", image, errors, warnings))
        << (errors.empty() ? "" : errors.front());
    Heard h;
    if (!openInPlayer(image)) return h;
    playerPlay(0);
    std::vector<float> buffer(2 * 44100 * 7 / 10);
    playerRender(buffer.data(), static_cast<uint32_t>(buffer.size() / 2), 0);
    double sum = 0;
    int crossings = 0;
    size_t first = 0, last = 0;
    const size_t from = 44100 / 5, frames = buffer.size() / 2;
    for (size_t i = from; i < frames; ++i) {
        sum += static_cast<double>(buffer[2 * i]) * buffer[2 * i];
        if (buffer[2 * i - 2] < 0 && buffer[2 * i] >= 0) {
            if (crossings++ == 0) first = i;
            last = i;
        }
    }
    h.rmsDb = 10 * std::log10(std::max(sum / static_cast<double>(frames - from), 1e-30));
    if (crossings > 1) h.hz = (crossings - 1) * 44100.0 / static_cast<double>(last - first);
    return h;
}

}  // namespace

// Through the engine: each setting's level against velocity, volume and
// expression at 127, on the GM curve within 3 dB down to 16, silent at 0;
// a held note bent to +8191 and -8192 sounds 2 semitones away.
TEST(GmScore, TheEngineSoundsTheGmCurveAndTheBend) {
    const double full = hear({}, 127).rmsDb;
    struct Setting {
        uint8_t velocity, volume, expression;
    };
    const Setting table[] = {{100, 127, 127}, {64, 127, 127}, {32, 127, 127}, {16, 127, 127},  {127, 100, 127},
                             {127, 64, 127},  {127, 32, 127}, {127, 16, 127}, {127, 127, 100}, {127, 127, 64},
                             {127, 127, 32},  {127, 127, 16}, {127, 64, 64},  {127, 0, 127},   {127, 127, 0}};
    for (const Setting& s : table) {
        const double got = hear({ev(0, 0xB0, 7, s.volume), ev(0, 0xB0, 11, s.expression)}, s.velocity).rmsDb - full;
        const double gm = 40 * std::log10(std::max(s.velocity * s.volume * s.expression / (127.0 * 127 * 127), 1e-9));
        std::printf("dynamics: velocity %3d volume %3d expression %3d: %7.2f dB (GM %7.2f)\n", s.velocity, s.volume,
                    s.expression, got, gm);
        if (s.volume == 0 || s.expression == 0) {
            EXPECT_LT(got, -60.0) << "silent";
        } else {
            EXPECT_NEAR(got, gm, 3.0) << int(s.velocity) << " " << int(s.volume) << " " << int(s.expression);
        }
    }
    const double centre = hear({}, 100).hz;
    ASSERT_GT(centre, 0);
    for (const auto& [lsb, msb, cents] :
         {std::tuple{0x7F, 0x7F, 200.0}, std::tuple{0, 0, -200.0}, std::tuple{0, 0x60, 100.0}}) {
        const double hz = hear({ev(0, 0xE0, static_cast<uint8_t>(lsb), static_cast<uint8_t>(msb))}, 100).hz;
        const double got = 1200 * std::log2(hz / centre);
        std::printf("bend %02X %02X: %.2f cents (%.0f wanted)\n", msb, lsb, got, cents);
        EXPECT_NEAR(got, cents, 15.0);
    }
}
