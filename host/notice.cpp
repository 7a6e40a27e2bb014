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

namespace {

// The character set the environment's locale names for the terminal
// ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968" for C) into `codeset`, or empty
// if none.
void environmentCodeset(char* codeset, size_t size) {
    codeset[0] = '\0';
    const locale_t env = newlocale(LC_CTYPE_MASK, "", nullptr);
    if (env == nullptr) return;
    std::snprintf(codeset, size, "%s", nl_langinfo_l(CODESET, env));
    freelocale(env);
}

// Credits are UTF-8. A terminal under a locale of another 8-bit character
// set (Latin-1, say) gets them in that set, letters it lacks as their
// nearest look-alike or '?'. Under C, which names no terminal's set, and
// under UTF-8 they go out as they are. (No C++ library strings: the small
// program carries none.)
void putForTerminal(const char* utf8, const char* codeset) {
    if (!*codeset || std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "ANSI_X3.4-1968") == 0) {
        std::fputs(utf8, stdout);
        return;
    }
    char target[96];
    std::snprintf(target, sizeof target, "%s//TRANSLIT", codeset);
    const iconv_t cd = iconv_open(target, "UTF-8");
    const size_t size = std::strlen(utf8);
    char* out = cd == reinterpret_cast<iconv_t>(-1) ? nullptr : static_cast<char*>(std::malloc(4 * size + 4));
    if (out == nullptr) {
        if (cd != reinterpret_cast<iconv_t>(-1)) iconv_close(cd);
        std::fputs(utf8, stdout);
        return;
    }
    char* from = const_cast<char*>(utf8);
    char* to = out;
    size_t left = size, room = 4 * size + 4;
    while (left > 0) {
        if (iconv(cd, &from, &left, &to, &room) != static_cast<size_t>(-1)) break;
        if (errno == E2BIG || room == 0) break;
        // A byte that is no UTF-8 at all, or a letter with no look-alike.
        ++from, --left;
        *to++ = '?', --room;
    }
    iconv_close(cd);
    std::fwrite(out, 1, static_cast<size_t>(to - out), stdout);
    std::free(out);
}

// Prints the notice on the terminal and waits for a line (or the end of input).
void noticeOnTerminal(const char* caption, const char* text, const char* codeset) {
    putForTerminal(caption, codeset);
    std::fputs("\n\n", stdout);
    putForTerminal(text, codeset);
    std::fputs("\n\n[ OK ]  press Enter\n", stdout);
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
char gTerminalCodeset[64];

}  // namespace

void noticePrepare() {
    environmentCodeset(gTerminalCodeset, sizeof gTerminalCodeset);
    if (std::strcmp(gTerminalCodeset, "UTF-8") == 0) return;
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
