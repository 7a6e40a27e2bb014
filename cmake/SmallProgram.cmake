# The small program: the player, the engine and the singer built once more in
# the size profile (SizeProfile.cmake), with the host and the audio output,
# into pianola-small-stub, the program that `pianola-tool pack` completes by
# default. It opens SDL2 at run time (host/small/sdl_runtime.cpp) and needs
# nothing at run time but the C library and SDL2's runtime library.
include(cmake/SizeProfile.cmake)

set(sources ${PIANOLA_DSP_SOURCES})
list(REMOVE_ITEM sources ${PIANOLA_LANE_ONLY_SOURCES})
add_library(pianola_dsp_small STATIC ${sources})
target_include_directories(pianola_dsp_small PUBLIC ${PIANOLA_FLOORS_INCLUDE}/dsp)
add_library(pianola_player_small STATIC ${PIANOLA_PLAYER_SOURCES})
target_include_directories(pianola_player_small PUBLIC ${PIANOLA_FLOORS_INCLUDE}/player)
target_link_libraries(pianola_player_small PUBLIC pianola_dsp_small)
foreach(floor pianola_dsp_small pianola_player_small)
  pianola_size_profile(${floor})
endforeach()

# The host and the audio output against SDL's headers only.
pkg_get_variable(PIANOLA_SDL2_INCLUDE sdl2 includedir)
add_executable(pianola-small-stub host/packed_main.cpp host/host.cpp host/notice.cpp host/song_payload.cpp
               host/small/sdl_runtime.cpp host/small/cxx_runtime.cpp audio_out/audio_out.cpp audio_out/pcm_convert.cpp
               audio_out/device_sdl.cpp)
pianola_size_profile(pianola-small-stub)
target_compile_definitions(pianola-small-stub PRIVATE PIANOLA_SDL_AT_RUN_TIME=1)
target_include_directories(pianola-small-stub PRIVATE ${CMAKE_SOURCE_DIR} ${SDL2_INCLUDE_DIRS})
target_link_libraries(pianola-small-stub PRIVATE pianola_player_small Threads::Threads ${CMAKE_DL_LIBS})
target_link_options(pianola-small-stub PRIVATE ${PIANOLA_SIZE_LINK_OPTIONS})
set_target_properties(pianola-small-stub PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The loader at the front of every small program (host/small/unpack_main.cpp):
# freestanding, no C library, static, no page alignment of its one segment.
add_executable(pianola-unpack host/small/unpack_main.cpp host/small/lzma_decoder.cpp)
target_include_directories(pianola-unpack PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_options(pianola-unpack PRIVATE ${PIANOLA_SIZE_COMPILE_OPTIONS} -ffreestanding -fno-builtin
                       $<$<CXX_COMPILER_ID:GNU>:-fno-tree-loop-distribute-patterns>)
target_link_options(pianola-unpack PRIVATE -nostdlib -static -no-pie -Wl,--gc-sections -Wl,-n -Wl,--build-id=none
                    -Wl,-z,norelro -Wl,-z,noseparate-code -Wl,-z,noexecstack -Wl,--no-warn-rwx-segments -s
                    -fno-sanitize=all)
set_target_properties(pianola-unpack PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
