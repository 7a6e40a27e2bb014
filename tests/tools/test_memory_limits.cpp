// The tool's memory: under a limit (ulimit -v) every command either does its
// work or says in one line that memory ran out, with exit status 2, and
// leaves no temporary behind (none aborts); compile and decompile take a
// small multiple of what they read; compile writes no song it cannot read.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "files/input_file.h"
#include "songs/song_compile.h"
#include "support/fixtures.h"

namespace fs = std::filesystem;

namespace {

const std::string kTool = PIANOLA_TOOL_PATH;

// A fresh folder for one test, removed with all it holds when the test ends
// (its songs and scores take tens of MB).
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const std::string& name)
        : path(fs::temp_directory_path() / "pianola-tests" / (std::to_string(getpid()) + "-memory-" + name)) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

void writeBytes(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A song of `notes` short notes over four channels.
std::vector<uint8_t> manyNotes(uint32_t notes) {
    SongData s = fixtureToneSong(3, 60, 128);
    for (int ch = 0; ch < 4; ++ch) {
        auto& list = s.channels[ch].notes;
        list.clear();
        for (uint32_t i = 0; i < notes / 4; ++i) {
            const auto note = static_cast<uint8_t>(36 + (i * 7 + ch) % 60);
            list.push_back({2 * i, note, static_cast<uint8_t>(40 + i % 80)});
            list.push_back({2 * i + 1, note, 0});
        }
        s.channels[ch].programs = {{0, 0, 0}};
    }
    return songBuild(s);
}

CommandResult limited(const fs::path& dir, long kib, const std::string& args) {
    const std::string limit = kib > 0 ? "ulimit -v " + std::to_string(kib) + "; " : "";
    return runCommand("cd " + shellQuote(dir.string()) + " && (ulimit -c 0; " + limit + "exec " + shellQuote(kTool) +
                      " " + args + ")");
}

}  // namespace

TEST(ToolMemory, UnderALimitEveryCommandWorksOrSaysMemoryRanOut) {
#if PIANOLA_SANITIZED
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit here leaves";
#endif
    const ScratchDir scratch("commands");
    const fs::path& dir = scratch.path;
    writeBytes(dir / "big.bin", manyNotes(400000));  // an image of about 2 MB
    writeBytes(dir / "small.bin", songBuild(fixtureToneSong(3, 60, 512)));
    ASSERT_EQ(limited(dir, 0, "decompile big.bin -o pair").status, 0);
    struct Command {
        std::string args;
        bool bites;  // needs more than the lowest limit leaves
    };
    const std::vector<Command> commands = {
        {"info big.bin", false},
        {"blocks small.bin >/dev/null", false},
        {"beats big.bin >/dev/null", false},
        {"render big.bin --seconds 2 -o render.wav", false},
        {"render pair/score.mid pair/bank.toml --seconds 2 -o midi.wav", true},
        {"say hheh3l5ow -o say.wav", false},
        {"compile pair/score.mid pair/bank.toml -o compiled.bin", true},
        {"compile pair/score.mid -o gm.bin", true},
        {"decompile big.bin -o back", true},
        {"audition gm --program 0 -o audition.wav", false},
        {"starter-bank -o starter.toml", false},
        {"pack big.bin -o program", false},
    };
    // From a limit where almost nothing fits to none at all.
    const std::vector<long> limits = {32 << 10,  40 << 10,  56 << 10,  80 << 10, 112 << 10,
                                      160 << 10, 224 << 10, 320 << 10, 0};
    for (const auto& [command, bites] : commands) {
        int ranOut = 0;
        for (const long kib : limits) {
            const CommandResult r = limited(dir, kib, command);
            const std::string what = command + " under " + std::to_string(kib >> 10) + " MiB: ";
            if (kib == 0) {
                EXPECT_EQ(r.status, 0) << what << r.err;
            }
            if (r.status == 0) continue;
            // Below what the system's loader needs to start the program at
            // all, no code of the tool runs.
            if (r.status == 127 && r.err.find("error while loading shared libraries") != std::string::npos) continue;
            ++ranOut;
            EXPECT_EQ(r.status, 2) << what << r.err;
            EXPECT_EQ(r.err.rfind("pianola-tool: out of memory while ", 0), 0u) << what << r.err;
            EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << what << r.err;
        }
        std::printf("%s: ran out under %d of %zu limits\n", command.c_str(), ranOut, limits.size());
        if (bites) {
            EXPECT_GT(ranOut, 0) << command << ": never ran out, so the limits test nothing";
        }
        for (const auto& e : fs::recursive_directory_iterator(dir))
            EXPECT_NE(e.path().filename().string()[0], '.') << command << " left behind " << e.path();
    }
}

// A compiled song the tool could not read back is never written.
TEST(ToolMemory, ACompiledSongLargerThanTheReaderTakesIsRefused) {
    std::vector<uint8_t> image = manyNotes(4);
    std::vector<std::string> errors;
    EXPECT_TRUE(songCheckCompiled(image, "score.mid", errors));
    image.resize(kSongImageInput.maxBytes + 1);
    EXPECT_FALSE(songCheckCompiled(image, "score.mid", errors));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0],
              "score.mid: the compiled song takes 67108865 bytes, more than the 64 MiB a song image may take");
}

namespace {

// Runs the tool in `dir` and returns its peak resident memory in bytes, or
// 0 when it did not end with status 0.
uint64_t peakMemory(const fs::path& dir, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.c_str()) != 0) _exit(127);
        std::vector<char*> argv = {const_cast<char*>("pianola-tool")};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return 0;
    return static_cast<uint64_t>(usage.ru_maxrss) * 1024;
}

}  // namespace

// Decompiling an image and compiling the score back take memory in
// proportion to what they read: beyond what the tool takes to start, less
// than 8 times the input's size.
TEST(ToolMemory, CompileAndDecompileTakeASmallMultipleOfTheirInput) {
#if PIANOLA_SANITIZED
    GTEST_SKIP() << "AddressSanitizer's own memory would be measured";
#endif
    const ScratchDir scratch("factor");
    const fs::path& dir = scratch.path;
    writeBytes(dir / "big.bin", manyNotes(2000000));  // an image of about 20 MB
    const uint64_t start = peakMemory(dir, {"info"});
    ASSERT_GT(start, 0u);
    const uint64_t decompile = peakMemory(dir, {"decompile", "big.bin", "-o", "pair"});
    const uint64_t compile = peakMemory(dir, {"compile", "pair/score.mid", "pair/bank.toml", "-o", "back.bin"});
    // The starter bank's score map (drums split onto channels of their own).
    const uint64_t gm = peakMemory(dir, {"compile", "pair/score.mid", "-o", "gm.bin"});
    ASSERT_GT(decompile, 0u);
    ASSERT_GT(compile, 0u);
    ASSERT_GT(gm, 0u);
    const double image = static_cast<double>(fs::file_size(dir / "big.bin"));
    const double score = static_cast<double>(fs::file_size(dir / "pair/score.mid"));
    const double decompileFactor = static_cast<double>(decompile - start) / image;
    const double compileFactor = static_cast<double>(compile - start) / score;
    const double gmFactor = static_cast<double>(gm - start) / score;
    std::printf(
        "decompile: %.1f times the image's %.1f MB; compile: %.1f (with the starter bank %.1f) times the "
        "score's %.1f MB\n",
        decompileFactor, image / 1e6, compileFactor, gmFactor, score / 1e6);
    EXPECT_LT(decompileFactor, 8.0);
    EXPECT_LT(compileFactor, 8.0);
    EXPECT_LT(gmFactor, 8.0);
    EXPECT_EQ(fs::file_size(dir / "back.bin"), fs::file_size(dir / "big.bin"));
}
