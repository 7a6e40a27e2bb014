#include "host/notice.h"

#include <SDL.h>
#include <fcntl.h>
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>

namespace {

// The character set the environment's locale names for the terminal
// ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968" for C), or empty if none.
std::string environmentCodeset() {
    const locale_t env = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (env == nullptr) return "";
    std::string codeset = nl_langinfo_l(CODESET, env);
    freelocale(env);
    return codeset;
}

// Credits are UTF-8. A terminal under a locale of another 8-bit character
// set (Latin-1, say) gets them in that set, letters it lacks as their
// nearest look-alike or '?'. Under C, which names no terminal's set, and
// under UTF-8 they go out as they are.
std::string forTerminal(const char* utf8, const std::string& codeset) {
    std::string in = utf8;
    if (codeset.empty() || codeset == "UTF-8" || codeset == "ANSI_X3.4-1968") return in;
    const iconv_t cd = iconv_open((codeset + "//TRANSLIT").c_str(), "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return in;
    std::string out(4 * in.size() + 4, '\0');
    char* from = in.data();
    char* to = out.data();
    size_t left = in.size(), room = out.size();
    while (left > 0) {
        if (iconv(cd, &from, &left, &to, &room) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG || room == 0) break;
        // A byte that is no UTF-8 at all, or a letter with no look-alike.
        ++from, --left;
        *to++ = '?', --room;
    }
    iconv_close(cd);
    out.resize(out.size() - room);
    return out;
}

// Prints the notice on the terminal and waits for a line (or the end of input).
void noticeOnTerminal(const char* caption, const char* text, const std::string& codeset) {
    std::printf("%s\n\n%s\n\n[ OK ]  press Enter\n", forTerminal(caption, codeset).c_str(),
                forTerminal(text, codeset).c_str());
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

// The environment's terminal character set, read before the box's locale
// was put in place.
std::string gTerminalCodeset;

}  // namespace

void noticePrepare() {
    gTerminalCodeset = environmentCodeset();
    if (gTerminalCodeset == "UTF-8") return;
    // SDL's X11 box takes its locale from the environment and draws only the
    // letters that locale's character set holds: under LANG=C a credit would
    // stop at its first letter beyond ASCII. The box gets a UTF-8 locale of
    // the same language rules as C.
    for (const char* name : {"C.UTF-8", "C.utf8", "en_US.UTF-8"}) {
        const locale_t l = newlocale(LC_CTYPE_MASK, name, nullptr);
        if (l == nullptr) continue;
        freelocale(l);
        setenv("LC_ALL", name, 1);
        return;
    }
}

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
    if (isatty(STDIN_FILENO)) noticeOnTerminal(caption, text, gTerminalCodeset);
}
