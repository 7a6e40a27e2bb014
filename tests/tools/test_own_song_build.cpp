// A program of one's own song from the build: cmake -DPIANOLA_SONG=... in a
// fresh build folder packs the song with its credit, writes nothing outside
// the build folder and leaves the user's files as they were. This build's
// tool does the packing (PIANOLA_TOOL), so the fresh build compiles nothing;
// that it builds its own tool without one is checked on its plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "files/input_file.h"
#include "files/output_file.h"
#include "host/song_payload.h"
#include "songs/midi_file.h"
#include "songs/song_compile.h"
#include "support/fixtures.h"
#include "tools/lib/song_file.h"

namespace fs = std::filesystem;

namespace {

// Every file under `dir` with its bytes.
std::map<std::string, std::vector<uint8_t>> snapshot(const fs::path& dir) {
    std::map<std::string, std::vector<uint8_t>> files;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (!e.is_regular_file()) continue;
        std::string error;
        inputRead(e.path().string(), kSongImageInput, files[e.path().string()], error);
    }
    return files;
}

SongPayload payloadOfFile(const std::string& path) {
    SongPayload p;
    std::string error;
    const std::vector<uint8_t> program = packedProgramBytes(path);
    EXPECT_EQ(payloadParse(program.data(), program.size(), p, error), PayloadStatus::Found) << error;
    return p;
}

}  // namespace

TEST(OwnSongBuild, PacksTheUsersSongIntoTheBuildFolderOnly) {
#if PIANOLA_SANITIZED
    GTEST_SKIP() << "the normal build runs this; it configures a build of its own";
#endif
    const fs::path root = fs::temp_directory_path() / "pianola-tests" / (std::to_string(::getpid()) + "-own-song");
    fs::remove_all(root);
    const fs::path user = root / "my music", build = root / "build";
    fs::create_directories(user);
    const std::vector<uint8_t> image = songBuild(fixtureWorkedExample());
    std::string error;
    ASSERT_TRUE(outputWriteFile((user / "tune.bin").string(), image.data(), image.size(), error)) << error;
    // A score with a pan controller, which the compiler drops with a warning.
    MidiFile f;
    f.tracks.resize(1);
    MidiEvent on, off, pan;
    on.status = 0x90, on.data1 = 60, on.data2 = 100;
    off.tick = 128, off.status = 0x80, off.data1 = 60;
    pan.tick = 128, pan.status = 0xB0, pan.data1 = 10, pan.data2 = 64;
    f.tracks[0].events = {on, off, pan};
    const std::vector<uint8_t> score = midiFileWrite(f);
    ASSERT_TRUE(outputWriteFile((user / "score.mid").string(), score.data(), score.size(), error)) << error;
    fs::copy_file(PIANOLA_SOURCE_DIR "/assets/song/bank.toml", user / "bank.toml");
    const auto userBefore = snapshot(user);
    const auto sourceBefore = snapshot(PIANOLA_SOURCE_DIR "/assets");

    const std::string configure = "cmake -S " + shellQuote(PIANOLA_SOURCE_DIR) + " -B " + shellQuote(build.string()) +
                                  " -G Ninja -DCMAKE_BUILD_TYPE=Debug -DPIANOLA_BUILD_TESTS=OFF"
                                  " -DPIANOLA_BUILD_BENCH=OFF -DPIANOLA_TOOL=" +
                                  shellQuote(PIANOLA_TOOL_PATH);
    const std::string make = "cmake --build " + shellQuote(build.string()) + " -j4 --target pianola-own-song";
    // The commands the build runs for the program, one a line.
    const std::string plan = "ninja -C " + shellQuote(build.string()) + " -t commands pianola-own-song";
    CommandResult r = runCommand(configure + " -DPIANOLA_SONG=" + shellQuote((user / "tune.bin").string()) +
                                 " '-DPIANOLA_CREDIT=My tune, by me' 2>&1 && " + make + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    const CommandResult packOnly = runCommand(plan);
    EXPECT_EQ(std::count(packOnly.out.begin(), packOnly.out.end(), '\n'), 1) << "more than the packing:\n"
                                                                             << packOnly.out;
    EXPECT_NE(packOnly.out.find(PIANOLA_TOOL_PATH " pack "), std::string::npos) << packOnly.out;
    SongPayload p = payloadOfFile((build / "tune").string());
    EXPECT_EQ(p.song, image);
    EXPECT_EQ(p.caption, "My tune, by me");
    EXPECT_EQ(p.text, "My tune, by me");
    // It runs: without a display or a terminal it plays, shows nothing and ends.
    const CommandResult run =
        runCommand("SDL_AUDIODRIVER=dummy DISPLAY= " + shellQuote((build / "tune").string()) + " </dev/null");
    EXPECT_EQ(run.status, 1) << run.err;

    // A score and a bank, under another name and caption; the compiler's
    // warnings are printed and the build goes on.
    r = runCommand(configure + " -DPIANOLA_SONG=" + shellQuote((user / "score.mid").string()) +
                   " -DPIANOLA_SONG_BANK=" + shellQuote((user / "bank.toml").string()) +
                   " -DPIANOLA_PROGRAM=scored '-DPIANOLA_CAPTION=Scored' 2>&1 && " + make + " 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("warning: "), std::string::npos) << r.out;
    p = payloadOfFile((build / "scored").string());
    std::vector<uint8_t> compiled;
    std::vector<std::string> errors, warnings;
    ASSERT_TRUE(
        compileSongFiles((user / "score.mid").string(), (user / "bank.toml").string(), compiled, errors, warnings));
    EXPECT_EQ(p.song, compiled);
    EXPECT_EQ(p.caption, "Scored");

    // A song that is not one fails the build with the tool's message.
    r = runCommand(configure + " -DPIANOLA_SONG=" + shellQuote((user / "bank.toml").string()) +
                   " -DPIANOLA_SONG_BANK= -DPIANOLA_PROGRAM= -DPIANOLA_CAPTION= 2>&1 && " + make + " 2>&1");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find("bank.toml: byte"), std::string::npos) << r.out;

    // Without PIANOLA_TOOL the build links a tool of its own and packs with it.
    r = runCommand(configure + " -DPIANOLA_TOOL= -DPIANOLA_SONG=" + shellQuote((user / "tune.bin").string()) +
                   " >/dev/null && " + plan);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(" -o pianola-tool "), std::string::npos) << r.out;
    const size_t last = r.out.rfind("\ncd ");
    ASSERT_NE(last, std::string::npos) << r.out;
    EXPECT_NE(r.out.find((build / "pianola-tool").string() + " pack ", last), std::string::npos) << r.out;

    EXPECT_EQ(snapshot(user), userBefore) << "the user's files changed";
    EXPECT_EQ(snapshot(PIANOLA_SOURCE_DIR "/assets"), sourceBefore) << "the build wrote into the sources";
    fs::remove_all(root);
}
