// The program that `pianola-tool pack` completes: it finds the song and the
// credit appended to its own file, checks them, and plays them as the
// executable song plays its embedded one. It reads nothing but itself.
#include <cstdio>
#include <cstring>

#include "host/host.h"
#include "host/song_payload.h"

int main(int argc, char** argv) {
    const char* slash = argc > 0 ? std::strrchr(argv[0], '/') : nullptr;
    const char* name = slash ? slash + 1 : argc > 0 && argv[0][0] ? argv[0] : "pianola";
    // The player reads the song in place for the whole run: it must outlive main.
    static SongPayload payload;
    std::string error;
    switch (payloadRead("/proc/self/exe", payload, error)) {
    case PayloadStatus::Found: break;
    case PayloadStatus::Missing:
        std::fprintf(stderr, "%s: this program carries no song; `pianola-tool pack` makes one that does\n", name);
        return 2;
    case PayloadStatus::Damaged:
        std::fprintf(stderr, "%s: the song packed into this program is damaged: %s\n", name, error.c_str());
        return 2;
    }
    hostRun(payload.song.data(), payload.caption.c_str(), payload.text.c_str());
}
