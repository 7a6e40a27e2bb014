#include "host/notice.h"

#include <SDL.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

void noticeShow(const char* caption, const char* text) {
    // SDL's box needs no SDL_Init; it fails within milliseconds without a display.
    if (SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_INFORMATION, caption, text, nullptr) == 0) return;
    if (isatty(STDIN_FILENO)) noticeOnTerminal(caption, text);
}
