// The program that `pianola-tool pack` completes: it finds the song and the
// credit appended to its own file, checks them, and plays them as the
// executable song plays its embedded one. It reads nothing but itself.
//
// Built twice: as pianola-stub, linked with SDL2, and in the size profile as
// pianola-small-stub, which opens SDL2 at run time (PIANOLA_SDL_AT_RUN_TIME)
// and runs from the memory file its loader unpacked it into. Neither uses
// the C++ library's strings or containers.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "host/host.h"
#include "host/song_payload.h"

#if PIANOLA_SDL_AT_RUN_TIME
#include <sys/prctl.h>

#include "host/small/sdl_runtime.h"
#endif

int main(int argc, char** argv) {
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* name = slash ? slash + 1 : argc > 0 && argv[0][0] ? argv[0] : "pianola";
#if PIANOLA_SDL_AT_RUN_TIME
    // Run from a memory file, the process would be named after its
    // descriptor's number: it takes its program's name again.
    prctl(PR_SET_NAME, name);
#endif
    // The player reads the song in place for the whole run: the block that
    // holds it is never freed.
    PayloadView payload{};
    uint8_t* block = nullptr;
    char error[kPayloadErrorSize];
    const PayloadStatus status = payloadLoad("/proc/self/exe", payload, &block, error, sizeof error);
    if (status != PayloadStatus::Found) {
        std::free(block);
        if (status == PayloadStatus::Missing) {
            std::fprintf(stderr, "%s: this program carries no song; `pianola-tool pack` makes one that does\n", name);
        } else if (status == PayloadStatus::Unreadable) {
            // It finds itself through /proc, which a chroot or a container may lack.
            const bool noProc = access("/proc/self", F_OK) != 0;
            std::fprintf(stderr, "%s: cannot read its own file to find its song: %s%s\n", name, error,
                         noProc ? " (/proc is not mounted)" : "");
        } else {
            std::fprintf(stderr, "%s: the song packed into this program is damaged: %s\n", name, error);
        }
        return 2;
    }
#if PIANOLA_SDL_AT_RUN_TIME
    if (!sdlRuntimeLoad()) {
        std::fprintf(stderr, "%s: SDL2's runtime library is missing; install the package %s\n", name,
                     kSdlRuntimePackage);
        std::free(block);
        return 2;
    }
#endif
    // The box's texts end in a zero byte.
    static char caption[kCaptionLimit + 1], text[kTextLimit + 1];
    std::memcpy(caption, payload.caption, payload.captionSize);
    std::memcpy(text, payload.text, payload.textSize);
    hostRun(payload.song, caption, text);
}
