// The executable song: plays its embedded song while the credit notice is
// up, then asks for a fade-out and ends the process at once with exit code 1.
#include <SDL.h>

#include <cstdio>
#include <cstdlib>

#include "host/embedded_song.h"
#include "host/host.h"
#include "host/notice.h"
#include "player/player.h"

int main() {
    // Ctrl+C and SIGTERM end the process at once; SDL would otherwise catch
    // them (and swallow them while the box is up).
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");

    hostStart(embeddedSongData(), 44100);
    playerPlay(0);
    noticeShow(kNoticeCaption, kNoticeText);
    playerStop(1000);

    // The fade is cut off: the process ends now, and the sound with it. No
    // destructors run, so nothing is torn down under the running output.
    std::fflush(nullptr);
    std::_Exit(1);
}
