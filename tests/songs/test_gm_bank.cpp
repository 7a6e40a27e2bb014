// The General MIDI starter bank: real MIDI files written by others compile
// with it alone, render without clipping, and every channel that plays notes
// is heard; the score adaptation moves drums, controllers and programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <tuple>

#include "files/input_file.h"
#include "player/playback.h"
#include "player/player.h"
#include "song_tools_helpers.h"
#include "songs/gm_bank.h"
#include "songs/gm_score.h"
#include "support/band_energy.h"
#include "support/fixtures.h"
#include "support/gm_balance.h"
#include "tools/lib/song_file.h"

namespace {

struct Figures {
    double peak = 0, sumSquares = 0;
    uint64_t frames = 0;
    std::array<float, 16> channelPeak{};
    std::array<bool, 16> played{};  // the channel's notes reached the engine
};

// Plays the song through the player to its end (at most `limitSeconds`),
// measuring the output and every channel's meter.
Figures measure(const std::vector<uint8_t>& image, double limitSeconds) {
    Figures f;
    SeedSequence seq{1};
    std::string error;
    const LoadedSong song{image, "song"};
    EXPECT_TRUE(playbackOpen(song, 44100, 1000, &seq, error)) << error;
    playerPlay(0);
    engineSetMeterMode(&playerInstance().engine, 0);
    std::vector<float> buffer(2 * 1024);
    const uint64_t limit = static_cast<uint64_t>(limitSeconds * 44100);
    while (f.frames < limit && playerInstance().playState.load() == kPlayPlaying) {
        playerRender(buffer.data(), 1024, 0);
        for (float s : buffer) {
            f.peak = std::max(f.peak, static_cast<double>(std::fabs(s)));
            f.sumSquares += static_cast<double>(s) * s;
        }
        for (int ch = 0; ch < 16; ++ch) {
            float l = 0, r = 0;
            engineGetChannelLevel(&playerInstance().engine, ch, &l, &r);
            f.channelPeak[static_cast<size_t>(ch)] =
                std::max({f.channelPeak[static_cast<size_t>(ch)], std::fabs(l), std::fabs(r)});
        }
        f.frames += 1024;
    }
    for (int ch = 0; ch < 16; ++ch)
        f.played[static_cast<size_t>(ch)] = playerInstance().walk.channels[ch].notes.index > 0;
    return f;
}

double db(double x) { return 20.0 * std::log10(std::max(x, 1e-12)); }

MidiEvent ev(uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2 = 0) {
    MidiEvent e;
    e.tick = tick, e.status = status, e.data1 = d1, e.data2 = d2;
    return e;
}

}  // namespace

TEST(GmBank, RealMidiFilesCompileWithItAloneAndRenderWithoutClipping) {
    int found = 0;
    for (int i = 0; i < 10; ++i) {
        char path[96];
        std::snprintf(path, sizeof path, "/usr/share/planetblupi/music/music%03d.mid", i);
        if (access(path, R_OK) != 0) continue;
        ++found;
        std::vector<uint8_t> midi, image;
        std::string error;
        ASSERT_TRUE(inputRead(path, kMidiFileInput, midi, error)) << error;
        std::vector<std::string> errors, warnings;
        ASSERT_TRUE(compileGmSong(midi, path, image, errors, warnings)) << path << ": " << errors.front();
        // The first minute: these files run for many minutes.
        const Figures f = measure(image, 60.0);
        const double rms = std::sqrt(f.sumSquares / std::max<double>(1, 2.0 * f.frames));
        std::printf("%s: %.1f s, peak %.2f dBFS, RMS %.1f dBFS\n", path, f.frames / 44100.0, db(f.peak), db(rms));
        EXPECT_LT(f.peak, 1.0) << path << ": peak " << db(f.peak) << " dBFS";
        for (int ch = 0; ch < 16; ++ch) {
            if (!f.played[static_cast<size_t>(ch)]) continue;
            // Heard: the channel's meter rises above -40 dBFS at some point.
            EXPECT_GT(f.channelPeak[static_cast<size_t>(ch)], 0.01f)
                << path << ": channel " << ch + 1 << " plays notes but is not heard";
        }
    }
    if (found == 0) GTEST_SKIP() << "planetblupi-music-midi is not installed";
}

TEST(GmBank, TheScoreIsAdaptedToTheEngine) {
    MidiFile f;
    f.tracks.resize(2);
    // Channel 1: a note before any program change (so GM program 0), then
    // program 33; pan, reverb, a data entry controller and portamento time
    // (GM 5, which the bank does not map). Channel 10: kick,
    // snare and a hat with a volume change. Channel 3 plays program 80.
    f.tracks[0].events = {ev(0, 0x90, 60, 100), ev(10, 0x80, 60),   ev(20, 0xC0, 33),   ev(20, 0xB0, 10, 20),
                          ev(20, 0xB0, 91, 90), ev(20, 0xB0, 6, 2), ev(20, 0xB0, 5, 9), ev(30, 0xE0, 0, 70),
                          ev(40, 0x90, 40, 90), ev(50, 0x80, 40),   ev(50, 0xC2, 80),   ev(50, 0x92, 72, 64),
                          ev(60, 0x82, 72)};
    f.tracks[1].events = {ev(0, 0xC9, 25),      ev(0, 0xB9, 7, 90), ev(0, 0x99, 36, 100), ev(5, 0x89, 36),
                          ev(8, 0x99, 38, 100), ev(9, 0x89, 38),    ev(12, 0x99, 42, 80), ev(13, 0x89, 42)};
    PatchBank bank;
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
    EXPECT_TRUE(gmAdaptScore(f, "t.mid", bank, errors, warnings));
    EXPECT_TRUE(errors.empty());

    // Patches: GM 0, 33, 80, then kick, snare, closed hat.
    ASSERT_EQ(bank.patches.size(), 6u);
    EXPECT_EQ(bank.patches[0].name, "acoustic grand piano");
    EXPECT_EQ(bank.patches[1].name, "electric bass (finger)");
    EXPECT_EQ(bank.patches[2].name, "lead 1 (square)");
    EXPECT_EQ(bank.patches[3].name, "kick");
    EXPECT_EQ(bank.patches[5].name, "closed hat");
    EXPECT_EQ(bank.patches[4].record, gmDrumRecord(DrumGroup::Snare));

    auto has = [&f](size_t track, const MidiEvent& want) {
        for (const MidiEvent& e : f.tracks[track].events)
            if (e.tick == want.tick && e.status == want.status && e.data1 == want.data1 && e.data2 == want.data2)
                return true;
        return false;
    };
    // Drum groups on channel 10, then the free channels 2 and 4; each gets
    // its program and the kit's volume.
    EXPECT_TRUE(has(1, ev(0, 0x99, 36, 100)));
    EXPECT_TRUE(has(1, ev(8, 0x91, 38, 100)));
    EXPECT_TRUE(has(1, ev(12, 0x93, 42, 80)));
    EXPECT_TRUE(has(0, ev(0, 0xC9, 3)));
    EXPECT_TRUE(has(0, ev(0, 0xC1, 4)));
    EXPECT_TRUE(has(0, ev(0, 0xC3, 5)));
    // Volume and expression go to the compiler, which folds them.
    for (uint8_t status : {0xB9, 0xB1, 0xB3}) EXPECT_TRUE(has(1, ev(0, status, 0x87, 90))) << int(status);
    // Programs renumbered; controllers mapped; GM start values first.
    EXPECT_TRUE(has(0, ev(20, 0xC0, 1)));
    EXPECT_TRUE(has(0, ev(50, 0xC2, 2)));
    EXPECT_TRUE(has(0, ev(20, 0xB0, 6, 20)));
    EXPECT_TRUE(has(0, ev(20, 0xB0, 2, 90)));
    EXPECT_FALSE(has(0, ev(20, 0xB0, 6, 2))) << "data entry is no engine controller";
    EXPECT_TRUE(has(0, ev(20, 0xB0, 0x86, 2))) << "data entry sets the bend range, which the compiler reads";
    EXPECT_TRUE(has(0, ev(0, 0xB0, 0x87, 100)));
    EXPECT_TRUE(has(0, ev(0, 0xB0, 0x8B, 127)));
    EXPECT_TRUE(has(0, ev(0, 0xB2, 6, 64)));
    EXPECT_EQ(f.tracks[0].events.front().status, 0xC9) << "the start values come before the score's own events";

    const std::string all = [&] {
        std::string s;
        for (const std::string& w : warnings) s += w + "\n";
        return s;
    }();
    EXPECT_NE(all.find("t.mid: channel 10's drums: kick on channel 10, snare on channel 2, closed hat on channel 4"),
              std::string::npos)
        << all;
    EXPECT_NE(all.find("t.mid: portamento time (controller 5) on channel 1: 1 dropped"), std::string::npos) << all;
    EXPECT_NE(all.find("drum kit changes (the drum map has one kit) on channel 10: 1 ignored"), std::string::npos)
        << all;
}

TEST(GmBank, DrumGroupsWithoutAFreeChannelAreAnError) {
    MidiFile f;
    f.tracks.resize(1);
    // Channels 1 to 9 and 11 to 15 all play: only channel 10 is left for drums.
    for (uint8_t ch = 0; ch < 15; ++ch)
        if (ch != 9) f.tracks[0].events.push_back(ev(0, static_cast<uint8_t>(0x90 | ch), 60, 100));
    f.tracks[0].events.push_back(ev(0, 0x99, 38, 100));
    MidiFile fits = f;
    f.tracks[0].events.push_back(ev(0, 0x99, 49, 100));
    PatchBank bank;
    std::vector<std::string> errors, warnings;
    EXPECT_FALSE(gmAdaptScore(f, "full.mid", bank, errors, warnings));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "full.mid: channel 10's drums: no free channel left for crash (every other channel but 16 plays notes); "
              "join groups in a bank's [drums] table or leave a channel free");
    // One group has channel 10 to itself.
    errors.clear();
    warnings.clear();
    EXPECT_TRUE(gmAdaptScore(fits, "full.mid", bank, errors, warnings));
    EXPECT_TRUE(errors.empty());
    std::string all;
    for (const std::string& w : warnings) all += w + "\n";
    EXPECT_NE(all.find("channel 10's drums: snare on channel 10"), std::string::npos) << all;
}

TEST(GmBank, EveryProgramSoundsAtItsWrittenPitch) {
    // Each program auditioned on note 60 (C4, 261.6 Hz in General MIDI): its
    // first 0.5 s above -50 dBFS RMS, and for programs 0 to 79 no partial
    // within 12 dB of the strongest below 200 Hz: nothing sounds an octave
    // low. The drawbar, rock and church organs carry a 16-foot stop.
    const std::string wav = testTempDir("audition").string() + ".wav";
    for (int program = 0; program < 128; ++program) {
        const CommandResult r =
            runCommand(std::string(PIANOLA_TOOL_PATH) + " audition gm --program " + std::to_string(program) +
                       " --notes 60 --length 1 --format float -o " + shellQuote(wav));
        ASSERT_EQ(r.status, 0) << r.err;
        int rate = 0;
        const std::vector<float> s = readWav(wav, &rate);
        ASSERT_EQ(rate, 44100);
        ASSERT_GE(s.size(), 2u * 44100);
        double squares = 0;
        for (size_t i = 0; i < 44100; ++i) squares += static_cast<double>(s[i]) * s[i];
        EXPECT_GT(10.0 * std::log10(squares / 44100 + 1e-300), -50.0)
            << "program " << program << " (" << gmProgramName(program) << ") is barely heard";
        if (program >= 80 || program == 16 || program == 18 || program == 19) continue;
        const std::vector<double> spectrum = meanPowerSpectrum(s, 0, 44100);
        const double binHz = 44100.0 / 4096;
        double strongest = 0, below = 0, at = 0;
        for (size_t k = 1; k < spectrum.size(); ++k) {
            if (spectrum[k] > strongest) strongest = spectrum[k], at = k * binHz;
            if (k * binHz < 200.0) below = std::max(below, spectrum[k]);
        }
        EXPECT_LT(10.0 * std::log10(below / strongest), -12.0)
            << "program " << program << " (" << gmProgramName(program) << ") has a partial below 200 Hz; "
            << "its strongest is at " << at << " Hz";
    }
    std::remove(wav.c_str());
}

namespace {

MidiFile oneChannelScore(std::vector<MidiEvent> events) {
    MidiFile f;
    f.division = 480;
    f.tracks.resize(1);
    f.tracks[0].events = std::move(events);
    return f;
}

std::vector<float> renderGm(const MidiFile& score, double seconds) {
    std::string error;
    std::vector<float> s = balanceRenderPianola(score, static_cast<size_t>(seconds * 44100), error);
    EXPECT_FALSE(s.empty()) << error;
    return s;
}

double rmsDb(const std::vector<float>& s, size_t from, size_t to) {
    double squares = 0;
    for (size_t i = 2 * from; i < 2 * to && i < s.size(); ++i) squares += static_cast<double>(s[i]) * s[i];
    return 10.0 * std::log10(squares / (2.0 * (to - from)) + 1e-300);
}

// The frequency of the strongest partial of frames 0.2 s to 1.2 s, between
// the bins around the peak (a parabola through the log powers).
double strongestPartialHz(const std::vector<float>& s) {
    const std::vector<double> spectrum = meanPowerSpectrum(s, 8820, 52920);
    size_t k = 1;
    for (size_t i = 2; i + 1 < spectrum.size(); ++i)
        if (spectrum[i] > spectrum[k]) k = i;
    const double a = std::log(spectrum[k - 1]), b = std::log(spectrum[k]), c = std::log(spectrum[k + 1]);
    return (static_cast<double>(k) + 0.5 * (a - c) / (a - 2 * b + c)) * 44100.0 / 4096;
}

}  // namespace

TEST(GmBank, DynamicsFollowTheGmCurveThroughTheBank) {
    // A held organ chord (no velocity in its timbre) compiled and played with
    // the starter bank: the level against full velocity, volume and
    // expression follows 40 log10(v / 127) for each, and 0 is silent.
    struct Setting {
        uint8_t velocity, volume, expression;
    };
    const Setting table[] = {{127, 127, 127}, {96, 127, 127}, {64, 127, 127}, {32, 127, 127}, {16, 127, 127},
                             {127, 96, 127},  {127, 64, 127}, {127, 32, 127}, {127, 16, 127}, {127, 127, 64},
                             {127, 127, 16},  {127, 64, 64},  {64, 100, 80},  {127, 0, 127},  {127, 127, 0}};
    double reference = 0;
    for (const Setting& s : table) {
        const std::vector<float> out =
            renderGm(oneChannelScore({ev(0, 0xC0, 16), ev(0, 0xB0, 7, s.volume), ev(0, 0xB0, 11, s.expression),
                                      ev(0, 0xB0, 91, 0), ev(1, 0x90, 60, s.velocity), ev(1, 0x90, 64, s.velocity),
                                      ev(960, 0x80, 60), ev(960, 0x80, 64)}),
                     1.0);
        const double level = rmsDb(out, 11025, 22050);
        if (&s == table) {
            reference = level;
            continue;
        }
        const std::string what = "velocity " + std::to_string(s.velocity) + ", volume " + std::to_string(s.volume) +
                                 ", expression " + std::to_string(s.expression);
        if (s.volume == 0 || s.expression == 0) {
            EXPECT_LT(level - reference, -60.0) << what;
            continue;
        }
        const double gm =
            40 * (std::log10(s.velocity / 127.0) + std::log10(s.volume / 127.0) + std::log10(s.expression / 127.0));
        std::printf("%s: %+.1f dB (GM %+.1f)\n", what.c_str(), level - reference, gm);
        EXPECT_NEAR(level - reference, gm, 3.0) << what;
    }
}

TEST(GmBank, PitchBendMovesAHeldNote) {
    // A held note of the square lead bent to the ends of the default range
    // sounds two semitones up or down (steps of 1/32 semitone), and bent back
    // to the centre sounds as written.
    const auto bent = [](uint8_t lsb, uint8_t msb) {
        return strongestPartialHz(renderGm(
            oneChannelScore({ev(0, 0xC0, 80), ev(0, 0x90, 69, 100), ev(1, 0xE0, lsb, msb), ev(1400, 0x80, 69)}), 1.3));
    };
    const double a440 = bent(0, 0x40);
    for (const auto& [lsb, msb, name] :
         {std::tuple<uint8_t, uint8_t, const char*>{0x7F, 0x7F, "+8191"}, {0, 0, "-8192"}, {0, 0x50, "+2048"}})
        std::printf("bend %s: %+.1f cents\n", name, 1200 * std::log2(bent(lsb, msb) / a440));
    EXPECT_NEAR(1200 * std::log2(a440 / 440.0), 0.0, 15.0) << a440 << " Hz";
    EXPECT_NEAR(1200 * std::log2(bent(0x7F, 0x7F) / a440), 200.0, 15.0);
    EXPECT_NEAR(1200 * std::log2(bent(0, 0) / a440), -200.0, 15.0);
    EXPECT_NEAR(1200 * std::log2(bent(0, 0x50) / a440), 50.0, 15.0);  // +2048: a quarter of the range
}

TEST(GmBank, BalanceMatchesTheGmReferenceRenderer) {
    // A drum groove with a bass and a piano, rendered by the starter bank and
    // by FluidSynth with FluidR3 GM: each channel's and each kit piece's
    // share of the mix within 6 dB, and each octave band's share of the
    // energy. scripts/gm-balance.sh measures the whole corpus.
    if (!balanceReferenceAvailable()) GTEST_SKIP() << "fluidsynth or " << kFluidSoundFont << " is missing";
    std::string error;
    const BalanceReport r = balanceMeasure(balanceDrumScore(), "drum kit", 16.0, error);
    ASSERT_FALSE(r.name.empty()) << error;
    EXPECT_EQ(r.channels.size(), 3u);
    EXPECT_EQ(r.kit.size(), 8u);  // all but the open hat, once in two bars: below -30 dB
    for (const auto* parts : {&r.channels, &r.kit})
        for (const BalancePart& p : *parts) EXPECT_NEAR(p.pianolaDb, p.fluidDb, 6.0) << p.name;
    double centre = 0;
    EXPECT_LT(std::fabs(balanceLargestBand(r, &centre)), 6.0) << "the octave around " << centre << " Hz";
}
