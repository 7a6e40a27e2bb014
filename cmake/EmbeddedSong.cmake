# The song inside the program is built from its sources in assets/ at build
# time: pianola-compose writes the score (a standard MIDI file), pianola-songc
# compiles it with the patch bank assets/song/bank.toml into the song image,
# and the image is turned into a byte array (Bin2Cpp.cmake). A song of one's
# own does not go through here: see OwnSong.cmake.
add_executable(pianola-compose assets/compose.cpp)
target_link_libraries(pianola-compose PRIVATE pianola_toolkit)
add_executable(pianola-songc assets/compile_song.cpp)
target_link_libraries(pianola-songc PRIVATE pianola_toolkit)

set(PIANOLA_BUILTIN_SCORE ${CMAKE_BINARY_DIR}/song/score.mid)
set(PIANOLA_BUILTIN_BANK ${CMAKE_SOURCE_DIR}/assets/song/bank.toml)
set(PIANOLA_BUILTIN_BIN ${CMAKE_BINARY_DIR}/embedded_song.bin)
set(PIANOLA_BUILTIN_CPP ${CMAKE_BINARY_DIR}/embedded_song.cpp)
add_custom_command(
  OUTPUT ${PIANOLA_BUILTIN_SCORE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/song
  COMMAND pianola-compose ${PIANOLA_BUILTIN_SCORE}
  DEPENDS pianola-compose
  COMMENT "Writing the song's score")
add_custom_command(
  OUTPUT ${PIANOLA_BUILTIN_BIN}
  COMMAND pianola-songc ${PIANOLA_BUILTIN_SCORE} ${PIANOLA_BUILTIN_BANK} ${PIANOLA_BUILTIN_BIN}
  DEPENDS pianola-songc ${PIANOLA_BUILTIN_SCORE} ${PIANOLA_BUILTIN_BANK}
  COMMENT "Compiling the song image")
add_custom_command(
  OUTPUT ${PIANOLA_BUILTIN_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${PIANOLA_BUILTIN_BIN} -DOUT=${PIANOLA_BUILTIN_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/Bin2Cpp.cmake
  DEPENDS ${PIANOLA_BUILTIN_BIN} ${CMAKE_SOURCE_DIR}/cmake/Bin2Cpp.cmake
  COMMENT "Embedding the song image")
add_library(pianola_song STATIC ${PIANOLA_BUILTIN_CPP})
target_include_directories(pianola_song PUBLIC ${PIANOLA_FLOORS_INCLUDE}/host)
