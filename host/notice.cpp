#include "host/notice.h"

#include <SDL.h>
#include <unistd.h>

#include <fcntl.h>
#include <signal.h>

#include <cerrno>
#include <initializer_list>
#include <cstdio>

namespace {

// Prints the notice on the terminal and waits for a line (or the end of input).
void noticeOnTerminal(const char* caption, const char* text) {
    std::printf("%s\n\n%s\n\n[ OK ]  press Enter\n", caption, text);
    std::fflush(stdout);
    char c = 0;
    for (;;) {
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n == 1 && c != '\n') continue;
        if (n < 0 && errno == EINTR) continue;
        break;
    }
}

// SDL shows its X11 box from a child process. A SIGTERM, SIGINT, SIGHUP or
// SIGQUIT sent to this process alone would leave that child, and its box,
// behind: pass the signal on to our children first, then end as the signal
// does. Only async-signal-safe
// calls: open, read, close, kill, signal, raise.
void endWithChildren(int sig) {
    char path[64] = "/proc/self/task/";
    // The box is forked from the main thread, whose task id is the pid.
    char digits[16];
    int n = 0;
    for (pid_t p = getpid(); p > 0 && n < 15; p /= 10) digits[n++] = static_cast<char>('0' + p % 10);
    int at = 16;
    while (n > 0) path[at++] = digits[--n];
    const char tail[] = "/children";
    for (const char* t = tail; *t; ++t) path[at++] = *t;
    path[at] = '\0';
    const int fd = open(path, O_RDONLY);
    if (fd >= 0) {
        char buf[256];
        pid_t child = 0;
        ssize_t got;
        while ((got = read(fd, buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < got; ++i) {
                if (buf[i] >= '0' && buf[i] <= '9') {
                    child = child * 10 + (buf[i] - '0');
                } else if (child > 0) {
                    kill(child, sig);
                    child = 0;
                }
            }
        }
        if (child > 0) kill(child, sig);
        close(fd);
    }
    signal(sig, SIG_DFL);
    raise(sig);
}

}  // namespace

void noticeShow(const char* caption, const char* text) {
    // SDL's box needs no SDL_Init; it fails within milliseconds without a display.
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGQUIT}) {
        struct sigaction previous {};
        sigaction(sig, nullptr, &previous);
        if (previous.sa_handler == SIG_IGN) continue;  // as under nohup: stays ignored
        struct sigaction forward {};
        forward.sa_handler = endWithChildren;
        sigaction(sig, &forward, nullptr);
    }
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr) == 0) return;
    if (isatty(STDIN_FILENO)) noticeOnTerminal(caption, text);
}
