// The program without a display: the notice on a terminal, or none at all;
// Ctrl+C; and a machine without a sound device.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/programs.h"
#include "support/fixtures.h"
#include "support/process.h"

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Environment of the program in these tests: no display, and sound to
// /dev/null through SDL's disk driver, or through no driver at all.
void programEnvironment(const char* driver) {
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    setenv("SDL_AUDIODRIVER", driver, 1);
    setenv("SDL_DISKAUDIOFILE", "/dev/null", 1);
}

// Reads from the terminal until `text` has appeared or `limit` has passed.
std::string readUntil(int fd, const std::string& text, milliseconds limit) {
    std::string out;
    const auto deadline = Clock::now() + limit;
    while (out.find(text) == std::string::npos && Clock::now() < deadline) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 20) == 1) {
            char buf[256];
            const ssize_t n = read(fd, buf, sizeof(buf));
            if (n <= 0) break;
            out.append(buf, static_cast<size_t>(n));
        }
    }
    return out;
}

// The program on a terminal of its own (it is the terminal's foreground
// process, as when started from a shell).
struct TerminalRun {
    pid_t pid = -1;
    int fd = -1;
    bool reaped = false;
    // closeOutputs: the program starts with descriptors 1 and 2 closed;
    // `env` is added to its environment.
    void start(bool closeOutputs, const char* program, const std::vector<std::string>& env = {}) {
        pid = forkpty(&fd, nullptr, nullptr, nullptr);
        if (pid == 0) {
            programEnvironment("disk");
            for (const std::string& e : env) putenv(strdup(e.c_str()));
            if (closeOutputs) {
                // A capture file of its own: the first file a library opens.
                setenv("SDL_DISKAUDIOFILE", ("/tmp/pianola-fds-" + std::to_string(getpid())).c_str(), 1);
                close(STDOUT_FILENO);
                close(STDERR_FILENO);
            }
            execl(program, "pianola", static_cast<char*>(nullptr));
            _exit(127);
        }
    }
    ~TerminalRun() {
        if (pid > 0 && !reaped) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (fd >= 0) close(fd);
    }
};

// Each test runs on every program.
class ProgramOnATerminal : public ::testing::TestWithParam<ProgramUnderTest> {};
class ProgramWithoutDisplayOrTerminal : public ::testing::TestWithParam<ProgramUnderTest> {};
class ProgramWithoutSoundDevice : public ::testing::TestWithParam<ProgramUnderTest> {};

TEST_P(ProgramOnATerminal, ShowsTheNoticeAndEndsWithExitCode1OnEnter) {
    TerminalRun t;
    t.start(false, GetParam().path);
    ASSERT_GT(t.pid, 0);
    // The terminal turns "\n" into "\r\n".
    const std::string out = readUntil(t.fd, "Enter", milliseconds(5000));
    EXPECT_NE(out.find("vesk / drovenhalt - used q7/zu\r\n"), std::string::npos) << out;
    EXPECT_NE(out.find("vesk / drovenhalt - used q7/zu \r\n"), std::string::npos) << out;
    std::this_thread::sleep_for(milliseconds(300));
    ASSERT_EQ(waitFor(t.pid, milliseconds(0)), -1) << "did not wait for Enter";

    ASSERT_EQ(write(t.fd, "\r", 1), 1);
    const int status = waitFor(t.pid, milliseconds(500));
    t.reaped = status != -1;
    ASSERT_NE(status, -1) << "still running half a second after Enter";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// A credit in UTF-8 reaches the terminal whole: as it is under C and UTF-8
// locales, in Latin-1 under a Latin-1 locale.
TEST_P(ProgramOnATerminal, ShowsACreditBeyondAsciiWholeUnderAnyLocale) {
    const std::string dir = "/tmp/pianola-terminal-locale-" + std::to_string(getpid());
    const std::string program = dir + "/program", locales = dir + "/locales";
    const std::string credit = "F\u00fcr Elise \u2013 Dvo\u0159\u00e1k\nzweite Zeile: \u00bd \u00b5s";
    const std::string setup = "mkdir -p '" + locales + "' && localedef -i de_DE -f ISO-8859-1 '" + locales +
                              "/de_DE.ISO-8859-1' && '" PIANOLA_TOOL_PATH "' pack " + GetParam().packOption +
                              " --credit '" + credit + "' -o '" + program + "' 2>/dev/null";
    ASSERT_EQ(std::system(setup.c_str()), 0) << setup;
    struct Case {
        const char* locale;
        std::string first, second;
    };
    const Case cases[] = {
        {"C", "F\u00fcr Elise \u2013 Dvo\u0159\u00e1k\r\n", "zweite Zeile: \u00bd \u00b5s\r\n"},
        {"C.UTF-8", "F\u00fcr Elise \u2013 Dvo\u0159\u00e1k\r\n", "zweite Zeile: \u00bd \u00b5s\r\n"},
        {"de_DE.ISO-8859-1", "F\xfcr Elise ", "zweite Zeile: \xbd \xb5s\r\n"},
    };
    for (const Case& c : cases) {
        TerminalRun t;
        const std::string locale = c.locale;
        t.start(false, program.c_str(), {"LANG=" + locale, "LC_ALL=" + locale, "LOCPATH=" + locales});
        ASSERT_GT(t.pid, 0);
        const std::string out = readUntil(t.fd, "Enter", milliseconds(5000));
        EXPECT_NE(out.find(c.first), std::string::npos) << c.locale << ": " << out;
        EXPECT_NE(out.find(c.second), std::string::npos) << c.locale << ": " << out;
        if (locale != "C" && locale != "C.UTF-8") {  // nothing of UTF-8 left for Latin-1
            EXPECT_EQ(out.find('\xc3'), std::string::npos) << c.locale << ": " << out;
        }
    }
    EXPECT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_P(ProgramOnATerminal, CtrlCEndsItAtOnce) {
    TerminalRun t;
    t.start(false, GetParam().path);
    ASSERT_GT(t.pid, 0);
    readUntil(t.fd, "Enter", milliseconds(5000));
    ASSERT_EQ(write(t.fd, "\x03", 1), 1);  // the terminal sends SIGINT
    const int status = waitFor(t.pid, milliseconds(500));
    t.reaped = status != -1;
    ASSERT_NE(status, -1) << "Ctrl+C did not end the program";
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGINT);
}

TEST_P(ProgramOnATerminal, ClosedOutputDescriptorsAreOpenedOnDevNull) {
    TerminalRun t;
    t.start(true, GetParam().path);
    ASSERT_GT(t.pid, 0);
    // The program waits for Enter with its notice written to descriptor 1,
    // which must be /dev/null and not a file some library opened.
    const std::string fds = "/proc/" + std::to_string(t.pid) + "/fd/";
    std::string out, err;
    const auto deadline = Clock::now() + milliseconds(5000);
    while (Clock::now() < deadline && (out != "/dev/null" || err != "/dev/null")) {
        std::this_thread::sleep_for(milliseconds(20));
        char link[256] = {};
        out = readlink((fds + "1").c_str(), link, sizeof link - 1) > 0 ? link : "";
        std::fill(link, link + sizeof link, 0);
        err = readlink((fds + "2").c_str(), link, sizeof link - 1) > 0 ? link : "";
    }
    EXPECT_EQ(out, "/dev/null");
    EXPECT_EQ(err, "/dev/null");
    std::this_thread::sleep_for(milliseconds(300));  // the sound device is open by now
    char link[256] = {};
    EXPECT_GT(readlink((fds + "1").c_str(), link, sizeof link - 1), 0);
    EXPECT_STREQ(link, "/dev/null");
    ASSERT_EQ(write(t.fd, "\r", 1), 1);
    const int status = waitFor(t.pid, milliseconds(2000));
    t.reaped = status != -1;
    std::remove(("/tmp/pianola-fds-" + std::to_string(t.pid)).c_str());
    ASSERT_NE(status, -1);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1);
}

TEST_P(ProgramOnATerminal, EndingSignalsEndItAtOnce) {
    for (const int sig : {SIGTERM, SIGHUP, SIGQUIT}) {
        TerminalRun t;
        t.start(false, GetParam().path);
        ASSERT_GT(t.pid, 0);
        readUntil(t.fd, "Enter", milliseconds(5000));
        ASSERT_EQ(kill(t.pid, sig), 0);
        const int status = waitFor(t.pid, milliseconds(1000));
        t.reaped = status != -1;
        ASSERT_NE(status, -1) << "signal " << sig << " did not end the program";
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig;
    }
}

// Runs the program with stdin from /dev/null and returns its wait status
// (or -1 after 5 s) and its stderr.
int runDetached(const char* program, const char* driver, std::string* err) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
        programEnvironment(driver);
        const int in = open("/dev/null", O_RDONLY);
        dup2(in, STDIN_FILENO);
        dup2(pipeFds[1], STDERR_FILENO);
        close(pipeFds[0]);
        execl(program, "pianola", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(pipeFds[1]);
    const int status = waitFor(pid, milliseconds(5000));
    if (status == -1) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
    char buf[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buf, sizeof(buf))) > 0) err->append(buf, static_cast<size_t>(n));
    close(pipeFds[0]);
    return status;
}

TEST_P(ProgramWithoutDisplayOrTerminal, EndsAtOnceWithExitCode1) {
    std::string err;
    const auto t0 = Clock::now();
    const int status = runDetached(GetParam().path, "disk", &err);
    ASSERT_NE(status, -1);
    EXPECT_LT(Clock::now() - t0, milliseconds(2000));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST_P(ProgramWithoutSoundDevice, SaysSoInOneLineAndGoesOn) {
    std::string err;
    const int status = runDetached(GetParam().path, "no-such-driver", &err);
    ASSERT_NE(status, -1);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(err.find("no sound device could be opened"), std::string::npos) << err;
    EXPECT_EQ(err.find('\n'), err.size() - 1) << "one line only: " << err;
}

// Without SDL2's runtime library (hidden here behind an empty file in a
// mount namespace of the test's own) the small program, which opens it at
// run time, names the package to install in one line and ends with exit
// code 2, before any loader error could appear.
TEST(SmallProgramWithoutSdl, NamesThePackageInOneLineAndEndsWithExitCode2) {
    const std::string hide =
        "lib=$(ldconfig -p | awk '/libSDL2-2.0.so.0 .*x86-64/ {print $NF; exit}') && lib=$(readlink -f \"$lib\") && "
        "[ -f \"$lib\" ] && mount --bind /dev/null \"$lib\"";
    if (std::system(
            ("unshare -m sh -c '" + std::string("mount --make-rprivate / && true") + "' 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no mount namespace to hide SDL2 in (unshare -m needs root)";
    const CommandResult r =
        runCommand("unshare -m sh -c " + shellQuote("mount --make-rprivate / && " + hide + " && exec env DISPLAY= " +
                                                    shellQuote(PIANOLA_SMALL_PROGRAM_PATH) + " </dev/null"));
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find("install the package libsdl2-2.0-0"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << "one line only: " << r.err;
    EXPECT_EQ(r.err.find("error while loading"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(Programs, ProgramOnATerminal, ::testing::ValuesIn(kProgramsUnderTest), programTestName);
INSTANTIATE_TEST_SUITE_P(Programs, ProgramWithoutDisplayOrTerminal, ::testing::ValuesIn(kProgramsUnderTest),
                         programTestName);
INSTANTIATE_TEST_SUITE_P(Programs, ProgramWithoutSoundDevice, ::testing::ValuesIn(kProgramsUnderTest), programTestName);

}  // namespace
