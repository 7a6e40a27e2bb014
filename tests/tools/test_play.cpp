// pianola-tool play: bars and beats from the beat table, and the command
// driven by its keys while SDL's disk driver stands in for the sound card.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <thread>

#include "songs/bar_position.h"
#include "songs/song_tools_helpers.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

using std::chrono::milliseconds;

// Bars of 4/4 (32 steps of 100 ms each), then bars of 3/4 (24 steps).
std::vector<BeatEntry> table() {
    // The second word of an entry packs bar, step and steps in the bar, so bar 2 (counted from 0),
    // step 8 of 24 is 2 << 16 | 8 << 8 | 24 = 0x20818. The time runs on across bars, which puts
    // the bar starts at 0, 3200, 6400 and 8800 ms.
    std::vector<BeatEntry> t;
    uint32_t time = 0;
    for (uint32_t bar = 0; bar < 4; ++bar) {
        const uint32_t steps = bar < 2 ? 32 : 24;
        for (uint32_t step = 0; step < steps; ++step, time += 100) t.push_back({time, bar << 16 | step << 8 | steps});
    }
    return t;
}

// The tool with stdin from a pipe and stdout into a file.
struct PlayProcess {
    // -1 marks a process not started or already reaped, and a pipe not opened; the destructor goes
    // by both.
    pid_t pid = -1;
    int keys = -1;
    std::string outPath;

    void start(const std::string& song, const std::string& capture) {
        // The file has to exist before the fork, as the child opens it without O_CREAT.
        outPath = writeTempFile("play-out", {});
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid = fork();
        if (pid == 0) {
            dup2(fds[0], STDIN_FILENO);
            const int out = open(outPath.c_str(), O_WRONLY | O_TRUNC);
            dup2(out, STDOUT_FILENO);
            dup2(out, STDERR_FILENO);
            // The child gives up its copy of the write end, or it would hold its own stdin open
            // and not see its end when the test closes keys.
            close(fds[1]);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", capture.c_str(), 1);
            execl(PIANOLA_TOOL_PATH, PIANOLA_TOOL_PATH, "play", song.c_str(), static_cast<char*>(nullptr));
            // Reached only if execl fails. _exit leaves without running the exit handlers or
            // flushing the stdio buffers copied from the test process.
            _exit(127);
        }
        close(fds[0]);
        keys = fds[1];
    }
    void press(const std::string& k) const {
        ASSERT_EQ(write(keys, k.data(), k.size()), static_cast<ssize_t>(k.size()));
    }
    std::string output() const {
        // cat opens the file anew, so reading from the start leaves the child's write offset
        // alone.
        const CommandResult r = runCommand("cat " + shellQuote(outPath));
        return r.out;
    }
    // Waits up to 5 s for `text` to appear after `from` in the output.
    size_t waitFor(const std::string& text, size_t from = 0) const {
        // 100 rounds of 50 ms. The result is an offset into the whole output, so it can serve as
        // `from` in a later call; npos means the time ran out.
        for (int i = 0; i < 100; ++i) {
            const std::string out = output();
            const size_t at = out.find(text, from);
            if (at != std::string::npos) return at;
            std::this_thread::sleep_for(milliseconds(50));
        }
        return std::string::npos;
    }
    ~PlayProcess() {
        if (keys >= 0) close(keys);
        // The :: picks the helper for processes, which the member waitFor hides. A wait of 0 ms
        // only asks whether the child has ended; one still running is killed and then reaped, also
        // when a failed ASSERT leaves the test early.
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
    // A beat is 8 steps, 800 ms. 8799 is 2399 ms into bar 3, so step 23 and beat 23 / 8 + 1 = 3. A
    // time past the table stays on its last entry, bar 4 beat 3.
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
    // The last argument counts bars from the one that holds the time: 4000 lies in bar 2, so 1
    // gives 6400, -1 gives 0, and 0 gives the start of bar 2 itself, 3200.
    EXPECT_EQ(barStartFrom(t.data(), n, 100, 1), 3200u);
    EXPECT_EQ(barStartFrom(t.data(), n, 4000, 1), 6400u);
    EXPECT_EQ(barStartFrom(t.data(), n, 4000, -1), 0u);
    EXPECT_EQ(barStartFrom(t.data(), n, 4000, 0), 3200u);
    EXPECT_EQ(barStartFrom(t.data(), n, 100, 4), 8800u) << "kept within the last bar";
    EXPECT_EQ(barStartFrom(t.data(), n, 7000, -4), 0u) << "kept within the first bar";
    // Without a table the position is bar 1 and a seek goes to 0.
    EXPECT_EQ(barBeatAt(nullptr, 0, 500).bar, 1u);
    EXPECT_EQ(barStartFrom(nullptr, 0, 500, 1), 0u);
}

TEST(Play, KeysPauseSeekByBarsAndQuit) {
    // 20 bars of 4/4 at 371519 us per quarter note: a bar is 1486 ms.
    SongData s = fixtureSongBase();
    // A bar is 512 ticks, so the note is held for 20 bars: 20 * 1486.076 ms = 29.72 s, shown as
    // 0:29.7. Index 2 is shown as channel 3, and index 9 as channel 10.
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
    // Later searches start from this offset, so that what was drawn before the pause cannot
    // satisfy them.
    const size_t paused = p.waitFor("paused");
    ASSERT_NE(paused, std::string::npos) << p.output();
    // While paused, seeking moves the position bar by bar: bar 3 starts at 2972 ms.
    p.press("\033[C");
    // Two cursor-right keys lead from bar 1 to bar 3, which relies on the pause falling within the
    // first 1486 ms. 2972 ms reads 0:02.9 because the tenths are cut, not rounded.
    p.press("\033[C");
    ASSERT_NE(p.waitFor("0:02.9 / 0:29.7   bar 3 beat 1   paused", paused), std::string::npos) << p.output();
    p.press("\033[D");
    ASSERT_NE(p.waitFor("bar 2 beat 1   paused", paused), std::string::npos) << p.output();
    p.press(" ");
    ASSERT_NE(p.waitFor("playing", paused), std::string::npos) << p.output();

    p.press("q");
    const int status = waitFor(p.pid, milliseconds(3000));
    ASSERT_NE(status, -1) << "still playing after q";
    // The child has been reaped, so the destructor must not wait for or kill this pid, which the
    // system may give to another process.
    p.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << p.output();
    const CommandResult size = runCommand("stat -c %s " + shellQuote(capture));
    EXPECT_GT(std::stoul(size.out), 0u) << "the output went to the sound device";
}

namespace {

// A song of 20 bars with notes on channels 3 and 10.
std::string twentyBars() {
    SongData s = fixtureSongBase();
    // The notes last 29.7 s, well beyond the few seconds the tests below let it play, so the song
    // does not end by itself before the signal.
    s.channels[2].notes = {{0, 60, 100}, {20 * 512, 60, 0}};
    s.channels[9].notes = {{0, 48, 100}, {20 * 512, 48, 0}};
    return writeTempFile("play-long.bin", songBuild(s));
}

// Reads what the terminal shows until `text` has appeared or `limit` has
// passed.
void readUntil(int fd, const std::string& text, std::string& out, milliseconds limit) {
    // A steady clock keeps the limit true when the system time is changed.
    const auto end = std::chrono::steady_clock::now() + limit;
    while (out.find(text) == std::string::npos && std::chrono::steady_clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        // The short poll lets the loop look at its deadline even when the terminal stays silent.
        if (poll(&p, 1, 20) != 1) continue;
        char buf[4096];
        const ssize_t n = read(fd, buf, sizeof buf);
        // End of file or an error, such as a terminal whose other side has closed, ends the
        // reading early; `out` keeps what came before.
        if (n <= 0) break;
        out.append(buf, static_cast<size_t>(n));
    }
}

}  // namespace

// With stdin at its end or closed and stdout a file, each pass still waits
// its 100 ms: little CPU, a few lines a second.
TEST(Play, WithoutATerminalItWaitsEachPassAndWritesLittle) {
    const std::string song = twentyBars(), out = writeTempFile("play-plain", {});
    for (const bool closed : {false, true}) {
        const pid_t pid = fork();
        if (pid == 0) {
            if (closed) close(STDIN_FILENO);
            else dup2(open("/dev/null", O_RDONLY), STDIN_FILENO);
            // Truncating empties the file both runs share, so the second run's lines are counted
            // alone.
            const int fd = open(out.c_str(), O_WRONLY | O_TRUNC);
            dup2(fd, STDOUT_FILENO);
            dup2(fd, STDERR_FILENO);
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
            execl(PIANOLA_TOOL_PATH, PIANOLA_TOOL_PATH, "play", song.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::this_thread::sleep_for(milliseconds(3000));
        ASSERT_EQ(kill(pid, SIGTERM), 0);
        int status = 0;
        rusage use{};
        // wait4 gives the CPU time of this one child, whereas getrusage would add up all children
        // reaped so far.
        ASSERT_EQ(wait4(pid, &status, 0, &use), pid);
        const double cpu = static_cast<double>(use.ru_utime.tv_sec + use.ru_stime.tv_sec) +
                           static_cast<double>(use.ru_utime.tv_usec + use.ru_stime.tv_usec) * 1e-6;
        const CommandResult written = runCommand("cat " + shellQuote(out));
        const auto lines = std::count(written.out.begin(), written.out.end(), '\n');
        EXPECT_LT(cpu, 1.0) << (closed ? "closed" : "/dev/null") << ": CPU seconds in 3 s";
        EXPECT_GE(lines, 2) << written.out;
        EXPECT_LE(lines, 8) << written.out;
        EXPECT_EQ(written.out.find('\033'), std::string::npos) << "terminal codes in a file";
        EXPECT_NE(written.out.find("output "), std::string::npos) << written.out;
    }
}

// The channels of a compiled score are named by their patches, the drums
// moved to other channels among them.
TEST(Play, NamesTheChannelsByTheirPatches) {
    MidiFile f;
    f.tracks.resize(1);
    const auto event = midiChannelEvent;
    // Program 0 and a long note on channel 1, then keys 36 and 38, kick and snare in General MIDI,
    // together on channel 10. The note held to tick 8000 keeps the song playing while the output
    // is read.
    f.tracks[0].events = {event(0, 0xC0, 0, 0),    event(0, 0x90, 60, 100), event(0, 0x99, 36, 100),
                          event(0, 0x99, 38, 100), event(96, 0x89, 36, 0),  event(96, 0x89, 38, 0),
                          event(8000, 0x80, 60, 0)};
    const std::string score = writeTempFile("play-drums.mid", midiFileWrite(f));
    PlayProcess p;
    p.start(score, "/dev/null");
    ASSERT_NE(p.waitFor("playing"), std::string::npos) << p.output();
    const std::string out = p.output();
    // The name is cut to 11 letters. The snare below is looked for without a channel number, since
    // compiling may move it.
    EXPECT_NE(out.find("ch  1 acoustic gr"), std::string::npos) << out;
    EXPECT_NE(out.find("ch 10 kick"), std::string::npos) << out;
    EXPECT_NE(out.find(" snare "), std::string::npos) << out;
    p.press("q");
}

// On a terminal smaller than the picture, play draws what fits without
// scrolling; every signal that ends it gives the terminal back.
TEST(Play, FitsASmallTerminalAndGivesItBackOnEverySignal) {
    const std::string song = twentyBars();
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGPIPE}) {
        int fd = -1;
        winsize size{};
        size.ws_row = 4, size.ws_col = 30;
        // The child gets the new terminal as stdin, stdout, stderr and controlling terminal,
        // already at 4 rows by 30 columns; fd is the test's side of it.
        const pid_t pid = forkpty(&fd, nullptr, nullptr, &size);
        if (pid == 0) {
            setenv("SDL_AUDIODRIVER", "disk", 1);
            setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
            dup2(open("/dev/null", O_WRONLY), STDERR_FILENO);  // the disk driver's notes
            execl(PIANOLA_TOOL_PATH, PIANOLA_TOOL_PATH, "play", song.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        std::string out;
        readUntil(fd, "bar 1", out, milliseconds(5000));
        // The byte 0x01 is not expected in the output, so this call normally uses up its 500 ms
        // and gathers several redraws for the checks below.
        readUntil(fd, "\x01", out, milliseconds(500));  // what comes for a while
        termios t{};
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_EQ(t.c_lflag & ECHO, 0u) << "the keys are read raw while it plays";
        ASSERT_EQ(kill(pid, sig), 0);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The process has to die of the signal itself; cleaning up and then exiting with a code
        // would fail here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << sig;
        // The test's side is still open, so the settings the dead process left behind can be read;
        // fd must not be closed before this.
        ASSERT_EQ(tcgetattr(fd, &t), 0);
        EXPECT_NE(t.c_lflag & ECHO, 0u) << "signal " << sig << " left the terminal raw";
        EXPECT_NE(t.c_lflag & ICANON, 0u) << "signal " << sig;
        // Each redraw moves up over at most the 3 lines drawn, and no line
        // is wider than 29 letters.
        for (size_t at = out.find("\033["); at != std::string::npos; at = out.find("\033[", at + 2)) {
            const size_t end = out.find_first_not_of("0123456789", at + 2);
            // ESC [ n F moves the cursor up n lines. stoi stops at the F, so "3F" gives 3, the
            // most that 4 rows allow without scrolling.
            if (end != std::string::npos && out[end] == 'F') {
                EXPECT_LE(std::stoi(out.substr(at + 2)), 3) << sig;
            }
        }
        std::string line;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\033') {
                while (i < out.size() && !std::isalpha(static_cast<unsigned char>(out[i]))) ++i;
                // The skip stops on the letter that ends the sequence and the loop's own ++i steps
                // over it, so terminal codes add nothing to the width.
                continue;
            }
            if (out[i] == '\n' || out[i] == '\r') {
                EXPECT_LE(line.size(), 29u) << "signal " << sig << ": " << line;
                line.clear();
            } else {
                line += out[i];
            }
        }
        close(fd);
    }
}
