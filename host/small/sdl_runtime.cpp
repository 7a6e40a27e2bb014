#include "host/small/sdl_runtime.h"

#include <SDL.h>
#include <dlfcn.h>

// Every SDL function the program calls: its result, name, parameters and
// the names that pass them on.
#define PIANOLA_SDL_FUNCTIONS(X)                                                                                       \
    X(SDL_bool, SDL_SetHint, (const char* name, const char* value), (name, value))                                     \
    X(int, SDL_InitSubSystem, (Uint32 flags), (flags))                                                                 \
    X(void, SDL_QuitSubSystem, (Uint32 flags), (flags))                                                                \
    X(SDL_AudioDeviceID, SDL_OpenAudioDevice,                                                                          \
      (const char* device, int iscapture, const SDL_AudioSpec* desired, SDL_AudioSpec* obtained, int allowed_changes), \
      (device, iscapture, desired, obtained, allowed_changes))                                                         \
    X(void, SDL_PauseAudioDevice, (SDL_AudioDeviceID dev, int pause_on), (dev, pause_on))                              \
    X(void, SDL_CloseAudioDevice, (SDL_AudioDeviceID dev), (dev))                                                      \
    X(int, SDL_ShowSimpleMessageBox, (Uint32 flags, const char* title, const char* message, SDL_Window* window),       \
      (flags, title, message, window))

namespace {

struct SdlFunctions {
#define PIANOLA_SDL_POINTER(result, name, params, args) result(SDLCALL* name) params;
    PIANOLA_SDL_FUNCTIONS(PIANOLA_SDL_POINTER)
#undef PIANOLA_SDL_POINTER
};

SdlFunctions gSdl;

}  // namespace

bool sdlRuntimeLoad() {
    // The soname of SDL2's runtime library on Debian and elsewhere.
    void* library = dlopen("libSDL2-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return false;
    bool found = true;
#define PIANOLA_SDL_FIND(result, name, params, args)                              \
    gSdl.name = reinterpret_cast<result(SDLCALL*) params>(dlsym(library, #name)); \
    found = found && gSdl.name != nullptr;
    PIANOLA_SDL_FUNCTIONS(PIANOLA_SDL_FIND)
#undef PIANOLA_SDL_FIND
    return found;
}

extern "C" {
#define PIANOLA_SDL_FORWARD(result, name, params, args) \
    result SDLCALL name params { return gSdl.name args; }
PIANOLA_SDL_FUNCTIONS(PIANOLA_SDL_FORWARD)
#undef PIANOLA_SDL_FORWARD
}
