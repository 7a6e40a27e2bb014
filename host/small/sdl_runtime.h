#pragma once
// SDL2 opened at run time, for the small program, which links no SDL
// library: the SDL functions the host and the audio output call are defined
// in sdl_runtime.cpp and forward to the library sdlRuntimeLoad opened.

// The package that carries the library, for the message when it is missing.
constexpr const char* kSdlRuntimePackage = "libsdl2-2.0-0";

// Opens SDL2's shared library and finds its functions; false when the
// library or one of the functions is missing.
bool sdlRuntimeLoad();
