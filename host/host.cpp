#include "host/host.h"

#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "audio_out/audio_out.h"
#include "engine/engine.h"
#include "host/notice.h"
#include "player/player.h"

namespace {

// Keeps stderr quiet while the sound device opens: the system's sound
// libraries report a missing card in lines of their own, and the host says
// it in one line instead.
class StderrMute {
public:
    StderrMute() {
        std::fflush(stderr);
        saved_ = dup(STDERR_FILENO);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, STDERR_FILENO);
        if (null >= 0) close(null);
    }
    ~StderrMute() {
        if (saved_ < 0) return;
        dup2(saved_, STDERR_FILENO);
        close(saved_);
    }
    StderrMute(const StderrMute&) = delete;
    StderrMute& operator=(const StderrMute&) = delete;

private:
    int saved_;
};

// Descriptors 0 to 2 that the caller left closed are opened on /dev/null, so
// that no file a library opens later takes their place (and receives the
// notice meant for the terminal). open() takes the lowest free descriptor.
void openStandardDescriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int null = open("/dev/null", O_RDWR);
        if (null >= 0 && null != fd) close(null);
    }
}

uint32_t startOutput() {
    StderrMute mute;
    return audioOutStart(playerRenderCallback, 0);
}

}  // namespace

void hostStart(const uint8_t* song, int32_t sampleRate) {
    // Host times are in milliseconds.
    playerInit(1000);
    // Nothing in the program reads the level meters.
    playerSetMetersEnabled(0);
    playerOpen(song, sampleRate);
    // From here on the output thread pulls from the (stopped, so silent) player.
    if (startOutput() == 0) std::fputs("pianola: no sound device could be opened; going on without sound\n", stderr);
    engineSetMeterMode(&playerInstance().engine, 1);
}

void hostRun(const uint8_t* song, const char* caption, const char* text) {
    openStandardDescriptors();
    noticePrepare();
    // Ctrl+C and the other ending signals end the process at once (the
    // notice takes its box along); SDL would otherwise catch SIGINT and
    // SIGTERM (and swallow them while the box is up).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    hostStart(song, 44100);
    playerPlay(0);
    noticeShow(caption, text);
    playerStop(1000);

    // The fade is cut off: the process ends now, and the sound with it. No
    // destructors run, so nothing is torn down under the running output.
    std::fflush(nullptr);
    std::_Exit(1);
}
