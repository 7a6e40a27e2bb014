// pianola-tool play: bars and beats from the beat table, and the command
// driven by its keys while SDL's disk driver stands in for the sound card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/fixtures.h"
#include "support/process.h"
#include "tools/lib/bar_position.h"

namespace {

using std::chrono::milliseconds;

// Bars of 4/4 (32 steps of 100 ms each), then bars of 3/4 (24 steps).
std::vector<BeatEntry> table() {
    std::vector<BeatEntry> t;
    uint32_t time = 0;
    for (uint32_t bar = 0; bar < 4; ++bar) {
        const uint32_t steps = bar < 2 ? 32 : 24;
        // Each entry packs the bar from bit 16 up, the step in the next eight bits and the steps
        // per bar in the lowest eight: bar 2, step 5 of 24 is 0x020518. The bars start at 0, 3200,
        // 6400 and 8800 ms.
        for (uint32_t step = 0; step < steps; ++step, time += 100) t.push_back({time, bar << 16 | step << 8 | steps});
    }
    return t;
}

// The tool with stdin from a pipe and stdout into a file.
struct PlayProcess {
    pid_t pid = -1;
    int keys = -1;
    std::string outPath;

    void start(const std::string& song, const std::string& capture) {
        // The file has to exist before the fork, since the child opens it without O_CREAT.
        outPath = writeTempFile("play-out", {});
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid = fork();
        if (pid == 0) {
            dup2(fds[0], STDIN_FILENO);
            const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
            dup2(out, STDOUT_FILENO);
            // Both streams share one file offset, so neither overwrites what the other wrote.
            dup2(out, STDERR_FILENO);
            // If the child kept this write end, it would never see end of input when the test
            // closes keys.
            close(fds[1]);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
            execl(PIANOLA_TOOL_PATH, PIANOLA_TOOL_PATH, "play", song.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails; _exit leaves without flushing the buffers or running
            // the exit handlers copied from the test process.
            _exit(127);
        }
        close(fds[0]);
        keys = fds[1];
    }
    void press(const std::string& k) const {
        ASSERT_EQ(write(keys, k.data(), k.size()), static_cast<ssize_t>(k.size()));
    }
    std::string output() const {
        const CommandResult r = runCommand("cat " + shellQuote(outPath));
        return r.out;
    }
    // Waits up to 5 s for `text` to appear after `from` in the output.
    size_t waitFor(const std::string& text, size_t from = 0) const {
        for (int i = 0; i < 100; ++i) {
            const std::string out = output();
            // The search covers the whole output so far, so the offset returned can be passed as
            // `from` to a later wait.
            const size_t at = out.find(text, from);
            if (at != std::string::npos) return at;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return std::string::npos;
    }
    ~PlayProcess() {
        if (keys >= 0) close(keys);
        // A pid still set here means the test stopped early. The :: picks the free function, which
        // the member of the same name hides; -1 means the tool still runs, so it is killed and
        // reaped rather than left to outlive the test.
        if (pid > 0 && ::waitFor(pid, milliseconds(0)) == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace

TEST(BarPosition, BarsAndBeatsAndSeeksFollowTheTable) {
    const std::vector<BeatEntry> t = table();
    const uint32_t n = static_cast<uint32_t>(t.size());
    struct Case {
        uint32_t time, bar, beat;
    };
    // A beat is 8 steps or 800 ms in both metres: 8799 is 2399 ms into bar 3, and 2399 / 800 = 2
    // gives beat 3. Times past the table stay on its last entry.
    for (const Case& c : std::vector<Case>{{0, 1, 1},
                                           {799, 1, 1},
                                           {800, 1, 2},
                                           {3199, 1, 4},
                                           {3200, 2, 1},
                                           {6400, 3, 1},
                                           {8799, 3, 3},
                                           {8800, 4, 1},
                                           {999999, 4, 3}}) {
        const BarBeat b = barBeatAt(t.data(), n, c.time);
        EXPECT_EQ(b.bar, c.bar) << c.time;
        EXPECT_EQ(b.beat, c.beat) << c.time;
    }
    EXPECT_EQ(barStartFrom(t.data(), n, 100, 1), 3200u);
    EXPECT_EQ(barStartFrom(t.data(), n, 4000, 1), 6400u);
    EXPECT_EQ(barStartFrom(t.data(), n, 4000, -1), 0u);
    EXPECT_EQ(barStartFrom(t.data(), n, 4000, 0), 3200u);
    EXPECT_EQ(barStartFrom(t.data(), n, 100, 4), 8800u) << "kept within the last bar";
    EXPECT_EQ(barStartFrom(t.data(), n, 7000, -4), 0u) << "kept within the first bar";
    EXPECT_EQ(barBeatAt(nullptr, 0, 500).bar, 1u);
    EXPECT_EQ(barStartFrom(nullptr, 0, 500, 1), 0u);
}

TEST(Play, KeysPauseSeekByBarsAndQuit) {
    // 20 bars of 4/4 at 371519 us per quarter note: a bar is 1486 ms.
    SongData s = fixtureSongBase();
    // A quarter note is 128 ticks, so 20 * 512 ticks are 20 bars or 29.7 s. Indexes 2 and 9 show
    // up as channels 3 and 10.
    s.channels[2].notes = {{0, 60, 100}, {20 * 512, 60, 0}};
    s.channels[9].notes = {{0, 48, 100}, {20 * 512, 48, 0}};
    const std::string song = writeTempFile("play.bin", songBuild(s));
    const std::string capture = writeTempFile("play-capture", {});
    PlayProcess p;
    p.start(song, capture);
    ASSERT_NE(p.waitFor("playing"), std::string::npos) << p.output();
    EXPECT_NE(p.output().find(" / 0:29.7   bar 1 beat "), std::string::npos) << p.output();
    // Every channel with notes has a meter, and only those.
    EXPECT_NE(p.output().find("ch  3 "), std::string::npos);
    EXPECT_NE(p.output().find("ch 10 "), std::string::npos);
    EXPECT_EQ(p.output().find("ch  1 "), std::string::npos);

    p.press(" ");
    // Later waits start from this offset, because the first "playing" is still in the file and
    // would match at once.
    const size_t paused = p.waitFor("paused");
    ASSERT_NE(paused, std::string::npos) << p.output();
    // While paused, seeking moves the position bar by bar: bar 3 starts at 2972 ms.
    p.press("\033[C");
    p.press("\033[C");
    // From a pause in bar 1, two right arrows lead to bar 3. Its start at 2972 ms shows as 2.9
    // because the display cuts off rather than rounds.
    ASSERT_NE(p.waitFor("0:02.9 / 0:29.7   bar 3 beat 1   paused", paused), std::string::npos) << p.output();
    p.press("\033[D");
    ASSERT_NE(p.waitFor("bar 2 beat 1   paused", paused), std::string::npos) << p.output();
    p.press(" ");
    ASSERT_NE(p.waitFor("playing", paused), std::string::npos) << p.output();

    p.press("q");
    const int status = waitFor(p.pid, milliseconds(3000));
    ASSERT_NE(status, -1) << "still playing after q";
    // The tool has been reaped, so the destructor must not wait for this pid or kill it.
    p.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.output();
    // The capture file began empty, so a size above 0 means that audio was written.
    const CommandResult size = runCommand("stat -c %s " + shellQuote(capture));
    EXPECT_GT(std::stoul(size.out), 0u) << "the output went to the sound device";
}
