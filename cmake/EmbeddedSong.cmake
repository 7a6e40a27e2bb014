# The song inside the program is built from its sources at build time:
# a generator writes the song image, which is then turned into a byte array.
file(GLOB PIANOLA_SONGGEN_SOURCES CONFIGURE_DEPENDS assets/*.cpp)
add_executable(pianola-songgen ${PIANOLA_SONGGEN_SOURCES})
target_link_libraries(pianola-songgen PRIVATE pianola_toolkit)

set(PIANOLA_SONG_BIN ${CMAKE_BINARY_DIR}/embedded_song.bin)
set(PIANOLA_SONG_CPP ${CMAKE_BINARY_DIR}/embedded_song.cpp)
add_custom_command(
  OUTPUT ${PIANOLA_SONG_BIN}
  COMMAND pianola-songgen ${PIANOLA_SONG_BIN}
  DEPENDS pianola-songgen
  COMMENT "Generating the embedded song")
add_custom_command(
  OUTPUT ${PIANOLA_SONG_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${PIANOLA_SONG_BIN} -DOUT=${PIANOLA_SONG_CPP}
          -P ${CMAKE_SOURCE_DIR}/cmake/Bin2Cpp.cmake
  DEPENDS ${PIANOLA_SONG_BIN} ${CMAKE_SOURCE_DIR}/cmake/Bin2Cpp.cmake
  COMMENT "Embedding the song image")
add_library(pianola_song STATIC ${PIANOLA_SONG_CPP})
target_include_directories(pianola_song PUBLIC ${CMAKE_SOURCE_DIR})
