#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>

#include "files/input_file.h"
#include "songs/song_tools_helpers.h"
#include "support/fixtures.h"
#include "tools/lib/song_file.h"

namespace {

const std::string kTool = PIANOLA_TOOL_PATH;

std::vector<float> renderSong(const SongData& song, const std::string& name, const std::string& extra = "") {
    const std::string in = writeTempFile(name + ".bin", songBuild(song));
    const std::string out = writeTempFile(name + ".wav", {});
    const CommandResult r = runCommand(shellQuote(kTool) + " render " + shellQuote(in) + " -o " + shellQuote(out) +
                                       " --format float " + extra);
    EXPECT_EQ(r.status, 0) << r.err;
    return readWav(out);
}

// Gain at f of the DC blockers in the path (voice, channel input and after
// the distortion, master): y = x - x1 + R y1 with R = 1 - 126 / 44100, four
// times over.
double dcGain(double f) {
    const double w = 2 * M_PI * f / 44100, r = 1.0 - 126.0 / 44100;
    const double num = std::hypot(1 - std::cos(w), std::sin(w));
    const double den = std::hypot(1 - r * std::cos(w), r * std::sin(w));
    return std::pow(num / den, 4);
}

// The exact step mean of the saw is a one-sample moving average: sinc(f/fs).
double stepMeanGain(double f) {
    const double x = M_PI * f / 44100;
    return std::sin(x) / x;
}

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::vector<uint8_t> b;
    std::string error;
    inputRead(path, kSongImageInput, b, error);
    return b;
}

}  // namespace

TEST(Render, SineAtNote60SoundsAt130Hz) {
    // 128 ticks of 371519 us: about 0.37 s per quarter; 8 quarters of tone.
    const auto samples = renderSong(fixtureToneSong(3, 60, 1024), "sine", "--seconds 2");
    ASSERT_EQ(samples.size(), 2u * 88200u);
    EXPECT_NEAR(measureFrequency(samples, 44100, 4410, 70000), 130.81, 0.05);
    // Left and right are equal at centre pan, and the level is sane.
    EXPECT_EQ(samples[2 * 5000], samples[2 * 5000 + 1]);
    // Oscillator level 127/128, envelope 127 * 127/128 on the 0..128 scale,
    // centre pan 0.7071, channel gain 100/128 * 0.6, and the DC blockers.
    const double expected =
        127.0 / 128 * (127.0 * 127 / 128 / 128) * std::sqrt(0.5) * (100.0 / 128 * 0.6) * dcGain(130.8128);
    EXPECT_NEAR(toneMagnitude(samples, 44100, 130.8128, 4410, 70000), expected, 0.002);
}

TEST(Render, SawAtNote72HasASawsHarmonics) {
    const auto s = renderSong(fixtureToneSong(1, 72, 1024, 0), "saw", "--seconds 2");
    ASSERT_FALSE(s.empty());
    const double f0 = 261.6256;
    EXPECT_NEAR(measureFrequency(s, 44100, 4410, 70000), 261.63, 0.05);
    const double h1 = toneMagnitude(s, 44100, f0, 4410, 70000);
    for (int k = 2; k <= 6; ++k) {
        const double hk = toneMagnitude(s, 44100, k * f0, 4410, 70000);
        const double shape = dcGain(k * f0) * stepMeanGain(k * f0) / (dcGain(f0) * stepMeanGain(f0));
        EXPECT_NEAR(hk / h1, shape / k, 0.003 / k) << "harmonic " << k;
    }
}

TEST(Render, ChunkSizesAndRepeatsGiveIdenticalFiles) {
    const std::string in = writeTempFile("chunks.bin", songBuild(fixtureToneSong(2, 48, 300, 40)));
    std::vector<uint8_t> first;
    for (const char* chunk : {"1", "127", "4096", "4096"}) {
        const std::string out = writeTempFile(std::string("chunk") + chunk + ".wav", {});
        const CommandResult r = runCommand(shellQuote(kTool) + " render " + shellQuote(in) + " -o " + shellQuote(out) +
                                           " --format float --chunk " + chunk);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto bytes = fileBytes(out);
        if (first.empty()) {
            first = bytes;
            // Until the song has ended and two seconds of silence have passed.
            EXPECT_GT(bytes.size(), 2u * 4 * 44100 * 2);
        }
        EXPECT_EQ(bytes, first) << "chunk " << chunk;
    }
}

TEST(Render, ReportsLevelsAndScalesByGainOrToAPeak) {
    const std::string in = writeTempFile("levels.bin", songBuild(fixtureToneSong(3, 60, 1024)));
    const std::string out = writeTempFile("levels.wav", {});
    const auto render = [&](const std::string& extra, std::vector<float>& samples) {
        const CommandResult r = runCommand(shellQuote(kTool) + " render " + shellQuote(in) + " -o " + shellQuote(out) +
                                           " --format float --seconds 2 " + extra);
        EXPECT_EQ(r.status, 0) << r.err;
        samples = readWav(out);
        return r.err;
    };
    const auto peakOf = [](const std::vector<float>& s) {
        float p = 0;
        for (float x : s) p = std::max(p, std::fabs(x));
        return p;
    };
    std::vector<float> plain, louder, normal;
    const std::string report = render("", plain);
    char expected[96];
    std::snprintf(expected, sizeof expected, "2 s rendered: peak %.2f dBFS, RMS ", 20 * std::log10(peakOf(plain)));
    EXPECT_NE(report.find(expected), std::string::npos) << report;
    EXPECT_EQ(report.find("warning"), std::string::npos) << report;

    // +20 dB drives it over full scale: counted, and the first one located.
    const std::string over = render("--gain 20", louder);
    ASSERT_EQ(louder.size(), plain.size());
    size_t count = 0, first = SIZE_MAX;
    for (size_t i = 0; i < louder.size(); ++i) {
        EXPECT_EQ(louder[i], plain[i] * 10.0f) << i;
        if (std::fabs(louder[i]) > 1.0f && count++ == 0) first = i / 2;
    }
    ASSERT_GT(count, 0u);
    std::snprintf(expected, sizeof expected, "warning: %zu samples over full scale, the first at %.3f s (frame %zu)",
                  count, first / 44100.0, first);
    EXPECT_NE(over.find(expected), std::string::npos) << over;

    // Normalised: the peak lands on the target.
    render("--normalize -3", normal);
    EXPECT_NEAR(20 * std::log10(peakOf(normal)), -3.0, 1e-4);
    EXPECT_EQ(runCommand(shellQuote(kTool) + " render " + shellQuote(in) + " -o " + shellQuote(out) +
                         " --gain 1 --normalize -1")
                  .status,
              2);
}

// A MIDI file renders in one step, compiled in memory as `compile` compiles
// it: the warnings compile prints and the bytes of compile-then-render.
TEST(Render, AMidiFileRendersAsCompileThenRenderWithTheSameWarnings) {
    MidiFile f;
    f.tracks.resize(1);
    const auto event = midiChannelEvent;
    // A controller no bank plays: dropped, with a warning.
    f.tracks[0].events = {event(0, 0x90, 60, 100), event(64, 0xB0, 74, 80), event(128, 0x80, 60, 0)};
    const std::string score = shellQuote(writeTempFile("one-step.mid", midiFileWrite(f)));
    const std::string bank = shellQuote(PIANOLA_SOURCE_DIR "/assets/song/bank.toml");
    const std::string tool = shellQuote(kTool), render = " --format float --seconds 1.5 -o ";
    // The lines before render's own level report.
    auto warningsOf = [](std::string err) {
        const size_t levels = err.find("pianola-tool: 1.5 s rendered");
        return levels == std::string::npos ? err : err.substr(0, levels);
    };
    for (const std::string& inputs : {score, score + " gm", score + " " + bank}) {
        const std::string image = shellQuote(writeTempFile("two-steps.bin", {}));
        const std::string oneStep = writeTempFile("one-step.wav", {}), twoSteps = writeTempFile("two-steps.wav", {});
        const CommandResult compiled = runCommand(tool + " compile " + inputs + " -o " + image);
        ASSERT_EQ(compiled.status, 0) << inputs << ": " << compiled.err;
        ASSERT_NE(compiled.err.find("controller 74"), std::string::npos) << compiled.err;
        ASSERT_EQ(runCommand(tool + " render " + image + render + shellQuote(twoSteps)).status, 0);
        const CommandResult direct = runCommand(tool + " render " + inputs + render + shellQuote(oneStep));
        ASSERT_EQ(direct.status, 0) << inputs << ": " << direct.err;
        EXPECT_EQ(warningsOf(direct.err), compiled.err) << inputs;
        const std::vector<uint8_t> a = fileBytes(oneStep), b = fileBytes(twoSteps);
        EXPECT_GT(a.size(), 44100u * 8) << inputs;
        EXPECT_TRUE(a == b) << inputs << ": the one-step render differs from compile-then-render";
    }
    // A damaged score is refused with compile's message, and nothing is written.
    const std::string broken = shellQuote(writeTempFile("broken.mid", {'M', 'T', 'h', 'd', 0, 0}));
    const std::string out = PIANOLA_SOURCE_DIR "/build-never-written.wav";
    const CommandResult bad = runCommand(tool + " render " + broken + render + shellQuote(out));
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("broken.mid"), std::string::npos) << bad.err;
    EXPECT_FALSE(std::filesystem::exists(out));
}
