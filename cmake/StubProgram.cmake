# pianola-stub is the executable song without a song of its own: it plays
# the song that `pianola-tool pack --fast` appends to a copy of it. The tool
# carries the stub's bytes (assembled in with .incbin), so packing needs no
# compiler and no file besides the tool.
add_executable(pianola-stub host/packed_main.cpp)
target_link_libraries(pianola-stub PRIVATE libpianola)
# Symbols and debug information would only grow every packed copy.
target_link_options(pianola-stub PRIVATE -s)
set_target_properties(pianola-stub PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# The small program's stub and loader (SmallProgram.cmake) go in beside it.
set(PIANOLA_STUB_FILE ${CMAKE_BINARY_DIR}/pianola-stub)
set(PIANOLA_SMALL_STUB_FILE ${CMAKE_BINARY_DIR}/pianola-small-stub)
set(PIANOLA_UNPACK_FILE ${CMAKE_BINARY_DIR}/pianola-unpack)
set(PIANOLA_STUB_CPP ${CMAKE_BINARY_DIR}/stub_program.cpp)
configure_file(${CMAKE_SOURCE_DIR}/cmake/stub_program.cpp.in ${PIANOLA_STUB_CPP} @ONLY)
set_source_files_properties(${PIANOLA_STUB_CPP} PROPERTIES OBJECT_DEPENDS
                            "${PIANOLA_STUB_FILE};${PIANOLA_SMALL_STUB_FILE};${PIANOLA_UNPACK_FILE}")
