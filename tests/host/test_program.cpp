// The program end to end: run under a virtual X server with SDL's disk audio
// driver capturing, find the credit box by its caption, dismiss it, and look
// at the exit and at what was played.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "host/programs.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr const char* kCaption = "vesk / drovenhalt - used q7/zu";
constexpr double kPlaySeconds = 3.0;
// The capture is compared with the tool's render over at least this long.
constexpr double kCompareSeconds = 5.0;

// "/tmp/pianola-STEM-PID", the process id before the extension if any.
std::string tempPath(const char* stem) {
    const std::string s = stem;
    const size_t dot = s.find('.');
    return "/tmp/pianola-" + s.substr(0, dot) + "-" + std::to_string(getpid()) +
           (dot == std::string::npos ? "" : s.substr(dot));
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool onPath(const char* tool) {
    const std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Starts argv in a process group of its own, with `env` added to the
// environment, stdin from /dev/null and stdout and stderr into `log`.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    setpgid(0, 0);
    for (const std::string& e : env) putenv(strdup(e.c_str()));
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(in, STDIN_FILENO);
    dup2(out, STDOUT_FILENO);
    dup2(out, STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

// Runs a command to its end; its stdout (and stderr), and its exit code.
std::string run(const std::vector<std::string>& argv, const std::vector<std::string>& env, int* code) {
    const std::string log = tempPath("run");
    const pid_t pid = spawn(argv, env, log);
    const int status = waitFor(pid, milliseconds(60000));
    if (status == -1) {
        kill(-pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    *code = status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::string out = readFile(log);
    std::remove(log.c_str());
    return out;
}

// A virtual X server for the length of a test: xvfb-run -a around a shell
// that reports DISPLAY and XAUTHORITY, then sleeps until it is told to end.
class VirtualDisplay {
public:
    // Tests running side by side could pick the same free server number, so
    // each try starts its search at a number of its own.
    bool start() {
        for (int attempt = 0; attempt < 3; ++attempt)
            if (startAt(100 + (getpid() * 7 + attempt * 131) % 800)) return true;
        return false;
    }
    ~VirtualDisplay() {
        stop();
        std::remove(tempPath("xvfb-log").c_str());
    }
    std::vector<std::string> env() const {
        return {"DISPLAY=" + display_, "XAUTHORITY=" + xauthority_, "LANG=C", "LC_ALL=C"};
    }

private:
    bool startAt(int server) {
        const std::string info = tempPath("display");
        const std::string script = "echo \"$$ $DISPLAY $XAUTHORITY\" > " + info + ".part && mv " + info + ".part " +
                                   info + " && exec sleep 300";
        pid_ = spawn({"xvfb-run", "-a", "-n", std::to_string(server), "sh", "-c", script}, {}, tempPath("xvfb-log"));
        const auto deadline = Clock::now() + std::chrono::seconds(15);
        while (Clock::now() < deadline) {
            std::istringstream in(readFile(info));
            if (in >> holder_ >> display_ >> xauthority_) {
                std::remove(info.c_str());
                return true;
            }
            if (waitFor(pid_, milliseconds(20)) != -1) {  // xvfb-run gave up
                pid_ = -1;
                break;
            }
        }
        stop();
        return false;
    }
    void stop() {
        if (holder_ > 0) kill(holder_, SIGTERM);  // xvfb-run then ends its server
        if (pid_ > 0 && waitFor(pid_, milliseconds(5000)) == -1) {
            kill(-pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        holder_ = pid_ = -1;
        display_.clear();
        xauthority_.clear();
    }

    pid_t pid_ = -1;
    pid_t holder_ = -1;
    std::string display_, xauthority_;
};

// The pixels of a window as xwd dumps them, without its header (which
// holds the window's name).
std::string windowPixels(const std::string& window, const std::vector<std::string>& env) {
    const std::string dump = tempPath("box.xwd");
    int code = 0;
    run({"xwd", "-silent", "-id", window, "-out", dump}, env, &code);
    const std::string bytes = readFile(dump);
    std::remove(dump.c_str());
    if (code != 0 || bytes.size() < 4) return "";
    const uint32_t header = static_cast<uint32_t>(static_cast<uint8_t>(bytes[0])) << 24 |
                            static_cast<uint32_t>(static_cast<uint8_t>(bytes[1])) << 16 |
                            static_cast<uint32_t>(static_cast<uint8_t>(bytes[2])) << 8 | static_cast<uint8_t>(bytes[3]);
    return header < bytes.size() ? bytes.substr(header) : "";
}

// Whether a window dump is one colour throughout (nothing drawn yet).
bool uniform(const std::string& pixels) {
    for (size_t i = 4; i + 4 <= pixels.size(); i += 4)
        if (pixels.compare(i, 4, pixels, 0, 4) != 0) return false;
    return true;
}

// The top-level window named `caption`, as xwininfo lists it ("0x200005
// "Name": ..."), or empty. The box's name is UTF-8 (the X property of type
// UTF8_STRING, which tools under LANG=C cannot read), so it is read as such.
std::string windowNow(const std::string& caption, std::vector<std::string> env) {
    env.push_back("LC_ALL=C.UTF-8");
    int code = 0;
    std::istringstream lines(run({"xwininfo", "-root", "-children"}, env, &code));
    for (std::string line; std::getline(lines, line);) {
        const size_t id = line.find("0x");
        if (id != std::string::npos && line.find("\"" + caption + "\"") != std::string::npos)
            return line.substr(id, line.find(' ', id) - id);
    }
    return "";
}

// The window named `caption` once it is up; empty if none came up in 30 s
// (a loaded machine may take many seconds to start the program and its box).
std::string windowNamed(const std::string& caption, const std::vector<std::string>& env) {
    for (int i = 0; i < 750; ++i) {
        const std::string w = windowNow(caption, env);
        if (!w.empty()) return w;
        std::this_thread::sleep_for(milliseconds(40));
    }
    return "";
}

// The program's process group, ended whole however the test leaves (SDL
// shows its box from a child process).
struct ProgramGroup {
    pid_t pid = -1;
    bool reaped = false;
    ~ProgramGroup() {
        if (pid <= 0) return;
        kill(-pid, SIGKILL);
        if (!reaped) waitpid(pid, nullptr, 0);
    }
};

std::vector<int16_t> samplesOf(const std::string& bytes, size_t from = 0) {
    std::vector<int16_t> s(bytes.size() > from ? (bytes.size() - from) / 2 : 0);
    if (!s.empty()) std::memcpy(s.data(), bytes.data() + from, 2 * s.size());
    return s;
}

// The 16-bit samples of a WAV file's data chunk; empty if there is none.
std::vector<int16_t> wavSamples(const std::string& wav) {
    size_t at = 12;
    while (wav.size() >= 12 && at + 8 <= wav.size()) {
        uint32_t size;
        std::memcpy(&size, wav.data() + at + 4, 4);
        if (wav.compare(at, 4, "data") == 0) return samplesOf(wav.substr(at + 8, size));
        at += 8 + size + (size & 1);
    }
    return {};
}

size_t firstSoundingFrame(const std::vector<int16_t>& s, size_t from) {
    for (size_t f = from; 2 * f + 1 < s.size(); ++f)
        if (s[2 * f] != 0 || s[2 * f + 1] != 0) return f;
    return SIZE_MAX;
}

class ProgramTest : public ::testing::TestWithParam<ProgramUnderTest> {
protected:
    void SetUp() override {
        for (const char* tool : {"xvfb-run", "xdotool", "xauth", "xwininfo"})
            if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
        ASSERT_TRUE(display.start()) << "xvfb-run did not come up";
        capturePath = tempPath("capture");
    }
    void TearDown() override { std::remove(capturePath.c_str()); }

    // Starts the program with the disk driver capturing and finds its box
    // by its caption. A program whose box has not come up in 30 s (a
    // starved machine) is ended and started once more; a box that never
    // comes up fails with what the program logged.
    void startAndFindBox(const std::string& path = GetParam().path, const std::string& caption = kCaption) {
        std::vector<std::string> env = display.env();
        env.push_back("SDL_AUDIODRIVER=disk");
        env.push_back("SDL_DISKAUDIOFILE=" + capturePath);
        log = tempPath("program-log");
        window.clear();
        std::string logged;
        for (int attempt = 0; attempt < 2 && window.empty(); ++attempt) {
            if (attempt > 0) {
                logged = readFile(log);
                kill(-program.pid, SIGKILL);
                waitpid(program.pid, nullptr, 0);
                program.pid = -1;
            }
            program.pid = spawn({path}, env, log);
            window = windowNamed(caption, display.env());
        }
        ASSERT_FALSE(window.empty()) << "no window titled with the caption " << caption
                                     << "; the program logged: " << logged << " / " << readFile(log);
    }

    // Runs the program with the disk driver capturing, dismisses its box
    // with Return after `seconds`, and records the exit.
    void playAndDismiss(double seconds, const std::string& path = GetParam().path,
                        const std::string& caption = kCaption) {
        startAndFindBox(path, caption);
        if (HasFatalFailure()) return;
        std::this_thread::sleep_for(milliseconds(static_cast<int>(seconds * 1000)));
        ASSERT_EQ(waitFor(program.pid, milliseconds(0)), -1) << "the program ended by itself";

        // Timed from when xdotool has sent the key: its own start-up, slow on
        // a loaded machine, is not the program's delay.
        int code = 0;
        run({"xdotool", "key", "--window", window, "Return"}, display.env(), &code);
        const auto pressed = Clock::now();
        ASSERT_EQ(code, 0);
        status = waitFor(program.pid, milliseconds(5000));
        exitDelay = std::chrono::duration_cast<milliseconds>(Clock::now() - pressed);
        program.reaped = status != -1;
        programLog = readFile(log);
        std::remove(log.c_str());
    }

    // The program's stream starts after the silent ring (and the silence the
    // stopped player gave before playback began); align the first sounding
    // frames and compare what the capture holds with the render.
    void expectCaptureIsRender(const std::vector<int16_t>& render, size_t renderStart) {
        const std::vector<int16_t> capture = samplesOf(readFile(capturePath));
        const size_t captureStart = firstSoundingFrame(capture, 16384);
        ASSERT_NE(captureStart, SIZE_MAX) << "the song renders sound but the program played silence";
        const size_t frames = std::min(capture.size() / 2 - captureStart, render.size() / 2 - renderStart);
        ASSERT_GE(frames, static_cast<size_t>(kCompareSeconds * 44100));
        size_t equal = 0;
        for (size_t f = 0; f < frames; ++f) {
            const size_t c = 2 * (captureStart + f), r = 2 * (renderStart + f);
            equal += capture[c] == render[r] && capture[c + 1] == render[r + 1];
        }
        if (equal == frames) return;

        // The LFOs' random waveform is seeded from a free-running counter in the
        // program and from a fixed seed in the tool, so a song whose opening uses
        // it differs in detail: then the two must still correlate above 0.99.
        double sa = 0, sb = 0, sab = 0;
        for (size_t i = 0; i < 2 * frames; ++i) {
            const double x = capture[2 * captureStart + i], y = render[2 * renderStart + i];
            sa += x * x, sb += y * y, sab += x * y;
        }
        EXPECT_GT(sab / std::sqrt(sa * sb + 1e-30), 0.99) << equal << " of " << frames << " frames equal";
    }

    VirtualDisplay display;
    ProgramGroup program;
    std::string capturePath, window, programLog, log;
    int status = -1;
    milliseconds exitDelay{0};
};

TEST_P(ProgramTest, DismissingTheBoxEndsTheProgramAtOnceWithExitCode1) {
    playAndDismiss(kPlaySeconds);
    ASSERT_NE(status, -1) << "still running 5 s after Return; log: " << programLog;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_LE(exitDelay.count(), 500) << "ms from Return to the end of the process";
    EXPECT_EQ(programLog.find("no sound device"), std::string::npos) << programLog;

    // The capture: the silent ring first, then sound at real time for as long
    // as the box was up.
    const std::string capture = readFile(capturePath);
    ASSERT_GE(capture.size(), 65536u);
    for (size_t i = 0; i < 65536; ++i) ASSERT_EQ(capture[i], 0) << "byte " << i;
    EXPECT_GT(capture.size(), static_cast<size_t>((kPlaySeconds - 0.5) * 176400));
}

TEST_P(ProgramTest, EndingSignalsEndTheProgramAndTakeTheBoxWithIt) {
    for (const int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        startAndFindBox();
        ASSERT_FALSE(HasFatalFailure());
        // The signal goes to the program alone, not to its group: the box,
        // shown from a child process, must go too.
        ASSERT_EQ(kill(program.pid, sig), 0);
        status = waitFor(program.pid, milliseconds(2000));
        ASSERT_NE(status, -1) << "still running 2 s after signal " << sig;
        program.reaped = true;
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
        bool gone = false;
        for (int i = 0; i < 50 && !gone; ++i) {
            gone = windowNow(kCaption, display.env()).empty();
            if (!gone) std::this_thread::sleep_for(milliseconds(40));
        }
        EXPECT_TRUE(gone) << "the box is still on the display after signal " << sig;
        kill(-program.pid, SIGKILL);  // whatever is left of its group
        program = ProgramGroup{};
        std::remove(log.c_str());
    }
}

TEST_P(ProgramTest, CaptureIsTheSongAsTheToolRendersIt) {
    const std::string wav = tempPath("render.wav");
    int code = 0;
    const std::string toolOut = run({PIANOLA_TOOL_PATH, "render", "--format", "pcm16", "--seconds",
                                     std::to_string(kCompareSeconds + 2.0), "-o", wav},
                                    {}, &code);
    const std::vector<int16_t> render = wavSamples(readFile(wav));
    std::remove(wav.c_str());
    if (code != 0 || render.empty())
        GTEST_SKIP() << "pianola-tool cannot render the embedded song (exit " << code << "): " << toolOut;
    const size_t renderStart = firstSoundingFrame(render, 0);
    if (renderStart == SIZE_MAX) GTEST_SKIP() << "the embedded song renders as silence";

    playAndDismiss(kCompareSeconds + 1.0);
    ASSERT_NE(status, -1);
    expectCaptureIsRender(render, renderStart);
}

// A MIDI file written by others, packed with the General MIDI starter bank
// and a credit of its own, run as its own program.
TEST_P(ProgramTest, APackedProgramPlaysItsSongUnderItsOwnCredit) {
    const std::string score = "/usr/share/planetblupi/music/music003.mid";
    if (access(score.c_str(), R_OK) != 0) GTEST_SKIP() << "planetblupi-music-midi is not installed";
    const std::string song = tempPath("song.bin"), packed = tempPath("packed"), wav = tempPath("packed.wav");
    int code = 0;
    const std::string credit = "Planet Blupi music 3 packed";
    std::vector<std::string> pack = {PIANOLA_TOOL_PATH, "pack", score, "--credit", credit, "-o", packed};
    if (*GetParam().packOption) pack.push_back(GetParam().packOption);
    std::string out = run(pack, {}, &code);
    ASSERT_EQ(code, 0) << out;
    out = run({PIANOLA_TOOL_PATH, "compile", score, "-o", song}, {}, &code);
    ASSERT_EQ(code, 0) << out;
    out = run({PIANOLA_TOOL_PATH, "render", song, "--format", "pcm16", "--seconds",
               std::to_string(kCompareSeconds + 2.0), "-o", wav},
              {}, &code);
    ASSERT_EQ(code, 0) << out;
    const std::vector<int16_t> render = wavSamples(readFile(wav));
    for (const std::string& f : {song, wav}) std::remove(f.c_str());
    const size_t renderStart = firstSoundingFrame(render, 0);
    ASSERT_NE(renderStart, SIZE_MAX) << "the song renders as silence";

    playAndDismiss(kCompareSeconds + 1.0, packed, credit);
    std::remove(packed.c_str());
    ASSERT_NE(status, -1) << "still running 5 s after Return; log: " << programLog;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 1) << programLog;
    EXPECT_LE(exitDelay.count(), 500) << "ms from Return to the end of the process";
    expectCaptureIsRender(render, renderStart);
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramTest, ::testing::ValuesIn(kProgramsUnderTest), programTestName);

}  // namespace

// A credit beyond ASCII is drawn whole whatever locale the program starts
// under: the box under C and under Latin-1 shows exactly the pixels it shows
// under UTF-8, and its title is the caption. The box as it used to be drawn
// under C (the text cut at its first such letter) looks otherwise.
TEST_P(ProgramTest, ACreditBeyondAsciiIsDrawnWholeUnderAnyLocale) {
    for (const char* tool : {"xwd", "xwininfo", "localedef"})
        if (!onPath(tool)) GTEST_SKIP() << tool << " is not installed (scripts/install-deps.sh)";
    const std::string caption = "Für Elise – Dvořák", credit = caption + "\nzweite Zeile: ½ µs";
    // A Latin-1 locale of the test's own.
    const std::string locales = tempPath("locales");
    int code = 0;
    run({"mkdir", "-p", locales}, {}, &code);
    const std::string made =
        run({"localedef", "-i", "de_DE", "-f", "ISO-8859-1", locales + "/de_DE.ISO-8859-1"}, {}, &code);
    ASSERT_EQ(code, 0) << made;

    auto boxPixels = [&](const std::string& text, const std::string& locale) {
        const std::string packed = tempPath("credit-program");
        std::vector<std::string> pack = {PIANOLA_TOOL_PATH, "pack",  "--credit", text,
                                         "--caption",       caption, "-o",       packed};
        if (*GetParam().packOption) pack.push_back(GetParam().packOption);
        const std::string out = run(pack, {}, &code);
        EXPECT_EQ(code, 0) << out;
        std::vector<std::string> env = display.env();
        env.insert(env.end(), {"LANG=" + locale, "LC_ALL=" + locale, "LOCPATH=" + locales, "SDL_AUDIODRIVER=dummy"});
        ProgramGroup group;
        group.pid = spawn({packed}, env, tempPath("locale-log"));
        const std::string window = windowNamed(caption, display.env());
        EXPECT_FALSE(window.empty()) << "no window titled \"" << caption << "\" under " << locale
                                     << "; the program's log: " << readFile(tempPath("locale-log"));
        // The box is drawn once it holds more than one colour and three dumps
        // in a row, 150 ms apart, agree (a loaded machine may show a window
        // still blank, or half drawn, for longer than one interval).
        std::string pixels;
        for (int i = 0, same = 0; i < 60 && !window.empty() && same < 2; ++i) {
            std::this_thread::sleep_for(milliseconds(150));
            const std::string now = windowPixels(window, display.env());
            same = (!now.empty() && now == pixels && !uniform(now)) ? same + 1 : 0;
            pixels = now;
        }
        std::remove(packed.c_str());
        std::remove(tempPath("locale-log").c_str());
        return pixels;
    };
    const std::string utf8 = boxPixels(credit, "C.UTF-8");
    ASSERT_FALSE(utf8.empty());
    for (const char* locale : {"C", "de_DE.ISO-8859-1"})
        EXPECT_TRUE(boxPixels(credit, locale) == utf8) << "the box under " << locale << " differs from UTF-8's";
    EXPECT_FALSE(boxPixels("F\nzweite Zeile: ", "C.UTF-8") == utf8) << "a cut credit looks the same";
    run({"rm", "-rf", locales}, {}, &code);
}
