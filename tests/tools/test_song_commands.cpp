#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "files/input_file.h"
#include "songs/midi_file.h"
#include "support/fixtures.h"
#include "tools/lib/song_file.h"

namespace {

const std::string kTool = PIANOLA_TOOL_PATH;

// The arguments reach the shell as they are, so callers quote their paths.
CommandResult tool(const std::string& args) { return runCommand(shellQuote(kTool) + " " + args); }

std::string freshDir(const std::string& name) {
    const auto dir =
        std::filesystem::temp_directory_path() / "pianola-tests" / (std::to_string(::getpid()) + "-" + name);
    std::filesystem::remove_all(dir);
    return dir.string();
}

}  // namespace

TEST(SongCommands, DecompileThenCompileGivesTheSameImage) {
    SongData s = fixtureWorkedExample();
    // Programs 6 to 10 repeat the first five patches, so the round trip also has to bring back
    // entries that are equal to each other.
    s.patchMap = patchMapBuild({fixtureTonePatch(1), fixtureTonePatch(2), fixtureTonePatch(3), fixtureTonePatch(4),
                                fixtureTonePatch(5), fixtureTonePatch(1), fixtureTonePatch(2), fixtureTonePatch(3),
                                fixtureTonePatch(4), fixtureTonePatch(5)});
    s.texts = {"hh eh l ow!"};
    const auto image = songBuild(s);
    const std::string in = writeTempFile("roundtrip.bin", image);
    const std::string dir = freshDir("roundtrip");
    const CommandResult d = tool("decompile " + shellQuote(in) + " -o " + shellQuote(dir));
    ASSERT_EQ(d.status, 0) << d.err;
    const std::string out = writeTempFile("recompiled.bin", {});
    const CommandResult c = tool("compile " + shellQuote(dir + "/score.mid") + " " + shellQuote(dir + "/bank.toml") +
                                 " -o " + shellQuote(out));
    ASSERT_EQ(c.status, 0) << c.err;
    std::vector<uint8_t> back;
    std::string error;
    ASSERT_TRUE(inputRead(out, kSongImageInput, back, error)) << error;
    // The whole image is compared byte for byte, so a difference in order or layout fails as much
    // as a changed note.
    EXPECT_EQ(back, image);

    // The patch can be heard alone with the bank's settings.
    const std::string wav = writeTempFile("audition.wav", {});
    const CommandResult a = tool("audition " + shellQuote(dir + "/bank.toml") +
                                 " --program 2 --notes 48,60 --length 0.5 "
                                 "--format float -o " +
                                 shellQuote(wav));
    ASSERT_EQ(a.status, 0) << a.err;
    const auto samples = readWav(wav);
    // Note 60 sounds at 130.8128 Hz in this engine, so note 48, an octave lower, is at 65.4064.
    // The range up to 20000 ends before 0.5 s (22050 frames), where note 60 would come in.
    EXPECT_NEAR(measureFrequency(samples, 44100, 2000, 20000), 65.4064, 0.05);  // note 48, a square
}

TEST(SongCommands, CompileErrorsAreLocatedAndWriteNothing) {
    const std::string dir = freshDir("badbank");
    const std::string song = writeTempFile("bank-source.bin", songBuild(fixtureToneSong(3, 60, 128)));
    ASSERT_EQ(tool("decompile " + shellQuote(song) + " -o " + shellQuote(dir)).status, 0);
    std::ifstream in(dir + "/bank.toml");
    std::string bank((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t at = bank.find("osc1-level = 127");
    ASSERT_NE(at, std::string::npos) << bank;
    bank.replace(at, 16, "osc1-level = 128");
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // compile reads it.
    std::ofstream(dir + "/bad.toml") << bank;
    // Line numbers start at 1, hence the newlines before the match plus one. The replacement comes
    // after those newlines and leaves the count alone.
    const int line = static_cast<int>(std::count(bank.begin(), bank.begin() + static_cast<long>(at), '\n')) + 1;

    const std::string out = dir + "/never.bin";
    const CommandResult r = tool("compile " + shellQuote(dir + "/score.mid") + " " + shellQuote(dir + "/bad.toml") +
                                 " -o " + shellQuote(out));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(dir + "/bad.toml:" + std::to_string(line) + ":"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("128"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(out));

    // The score and the bank the wrong way round: one line that says so.
    const CommandResult swapped = tool("compile " + shellQuote(dir + "/bank.toml") + " " +
                                       shellQuote(dir + "/score.mid") + " -o " + shellQuote(out));
    EXPECT_EQ(swapped.status, 2);
    // Comparing the complete error text also rules out further messages, such as parse errors from
    // reading either file as the wrong kind.
    EXPECT_EQ(swapped.err, "pianola-tool: " + dir + "/score.mid is the MIDI file and " + dir +
                               "/bank.toml the bank: give the score first, then the bank (" + dir + "/score.mid " +
                               dir + "/bank.toml)\n");
    EXPECT_FALSE(std::filesystem::exists(out));

    const CommandResult missing =
        tool("audition " + shellQuote(dir + "/bank.toml") + " --program 9 -o " + shellQuote(out + ".wav"));
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("no patch for program 9; the bank's patches play program"), std::string::npos)
        << missing.err;
    EXPECT_FALSE(std::filesystem::exists(out + ".wav"));
}

TEST(SongCommands, PitchBendsThatLeaveTheCentreAreReportedPerChannel) {
    MidiFile f;
    f.tracks.resize(1);
    // Events are given as tick, status and two data bytes; the low half of the status is the
    // channel counted from 0, so 0xE1 is a bend on channel 2.
    auto ev = [](uint64_t tick, uint8_t status, uint8_t d1, uint8_t d2) {
        MidiEvent e;
        e.tick = tick, e.status = status, e.data1 = d1, e.data2 = d2;
        return e;
    };
    // Channel 1 bends up and back (three bends, two off centre); channel 2
    // only centres its bend.
    f.tracks[0].events = {ev(0, 0x90, 60, 100), ev(0, 0x91, 62, 100), ev(0, 0xE1, 0, 64),  ev(10, 0xE0, 0, 80),
                          ev(20, 0xE0, 0, 96),  ev(30, 0xE0, 0, 64),  ev(40, 0x80, 60, 0), ev(40, 0x81, 62, 0)};
    const std::string score = writeTempFile("bends.mid", midiFileWrite(f));
    const std::string out = writeTempFile("bends.bin", {});
    // A bank that plays the score as it stands keeps the bends; the starter
    // bank plays them through its bend controllers, without a warning.
    const CommandResult r = tool("compile " + shellQuote(score) + " " +
                                 shellQuote(PIANOLA_SOURCE_DIR "/assets/song/bank.toml") + " -o " + shellQuote(out));
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string line =
        "bends.mid: channel 1: 3 pitch bends (2 off centre) are kept in the song, but the "
        "engine does not play pitch bends";
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
    // Searching from the end of the expected line shows that no second warning follows, for
    // channel 2 or as a repeat.
    EXPECT_EQ(r.err.find("pitch bends", r.err.find(line) + line.size()), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("channel 2: 1 pitch bends"), std::string::npos) << r.err;
    // With no bank named, compile takes the starter bank.
    const CommandResult gm = tool("compile " + shellQuote(score) + " -o " + shellQuote(out));
    ASSERT_EQ(gm.status, 0) << gm.err;
    EXPECT_EQ(gm.err.find("pitch bends"), std::string::npos) << gm.err;
}
