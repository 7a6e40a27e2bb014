# The player's floors, one static library each, every one seeing only its
# own headers and those of the floors below it:
#
#   pianola_dsp     engine/ (with units/, lanes/,     nothing outside the C++ library
#                   math/), speech/
#   pianola_player  player/                           pianola_dsp
#   pianola_audio   audio_out/                        pianola_dsp, SDL2, threads
#   pianola_host    host/ (without the programs)      pianola_player, pianola_audio, SDL2
#
# and above the player, for the tools, the plugin and the browser:
#
#   pianola_files   files/                            nothing outside the C++ library
#   pianola_songs   songs/                            pianola_player, pianola_files, toml++
#   pianola_lv2     plugin/ (Lv2Plugin.cmake)         pianola_songs, lv2
#
# Headers are named from the source root ("engine/voice.h"), so each floor's
# include folder holds links to its own source folders only: an include
# across the floors upwards does not compile.
#
# libpianola.a, the library for other people's programs, is the C API
# (include/pianola.h) over those floors as one object whose only global
# symbols are the API's functions (pianola_capi below).

set(PIANOLA_FLOORS_INCLUDE ${CMAKE_BINARY_DIR}/floors)

# An include folder for a floor: links named after the source folders.
function(pianola_floor_includes floor)
  set(dir ${PIANOLA_FLOORS_INCLUDE}/${floor})
  file(MAKE_DIRECTORY ${dir})
  foreach(folder ${ARGN})
    if(NOT EXISTS ${dir}/${folder})
      file(CREATE_LINK ${CMAKE_SOURCE_DIR}/${folder} ${dir}/${folder} SYMBOLIC)
    endif()
  endforeach()
endfunction()

file(GLOB PIANOLA_DSP_SOURCES CONFIGURE_DEPENDS engine/*.cpp engine/units/*.cpp engine/lanes/*.cpp
     engine/math/*.cpp speech/*.cpp)
file(GLOB PIANOLA_PLAYER_SOURCES CONFIGURE_DEPENDS player/*.cpp)
file(GLOB PIANOLA_AUDIO_SOURCES CONFIGURE_DEPENDS audio_out/*.cpp)
file(GLOB PIANOLA_HOST_SOURCES CONFIGURE_DEPENDS host/*.cpp)
list(FILTER PIANOLA_HOST_SOURCES EXCLUDE REGEX ".*/host/[a-z_]*main\\.cpp$")
file(GLOB PIANOLA_FILES_SOURCES CONFIGURE_DEPENDS files/*.cpp)
file(GLOB PIANOLA_SONGS_SOURCES CONFIGURE_DEPENDS songs/*.cpp)

pianola_floor_includes(dsp engine speech)
add_library(pianola_dsp STATIC ${PIANOLA_DSP_SOURCES})
target_include_directories(pianola_dsp PUBLIC ${PIANOLA_FLOORS_INCLUDE}/dsp)

pianola_floor_includes(player player)
add_library(pianola_player STATIC ${PIANOLA_PLAYER_SOURCES})
target_include_directories(pianola_player PUBLIC ${PIANOLA_FLOORS_INCLUDE}/player)
target_link_libraries(pianola_player PUBLIC pianola_dsp)

pianola_floor_includes(audio audio_out)
add_library(pianola_audio STATIC ${PIANOLA_AUDIO_SOURCES})
target_include_directories(pianola_audio PUBLIC ${PIANOLA_FLOORS_INCLUDE}/audio)
target_link_libraries(pianola_audio PUBLIC pianola_dsp PkgConfig::SDL2 Threads::Threads)

pianola_floor_includes(host host)
# With the small program's decoder, which the tool reads small programs back with.
add_library(pianola_host STATIC ${PIANOLA_HOST_SOURCES} ${CMAKE_SOURCE_DIR}/host/small/lzma_decoder.cpp)
target_include_directories(pianola_host PUBLIC ${PIANOLA_FLOORS_INCLUDE}/host ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(pianola_host PUBLIC pianola_player pianola_audio PkgConfig::SDL2)

# Input and output files with their size caps and bounds, and the stage a
# command is busy with: the tool's plumbing that the song library shares.
pianola_floor_includes(files files)
add_library(pianola_files STATIC ${PIANOLA_FILES_SOURCES})
target_include_directories(pianola_files PUBLIC ${PIANOLA_FLOORS_INCLUDE}/files)

# The song library: MIDI files, the bank language, the starter bank, the
# score map, the compiler and the decompiler.
pianola_floor_includes(songs songs)
add_library(pianola_songs STATIC ${PIANOLA_SONGS_SOURCES})
target_include_directories(pianola_songs PUBLIC ${PIANOLA_FLOORS_INCLUDE}/songs)
target_link_libraries(pianola_songs PUBLIC pianola_player pianola_files)
if(tomlplusplus_FOUND)
  target_link_libraries(pianola_songs PUBLIC tomlplusplus::tomlplusplus)
endif()

# All floors with their internals, for the programs, the tools and the tests
# built here.
foreach(floor pianola_dsp pianola_player pianola_audio pianola_host)
  # Static locals of inline functions as weak symbols rather than GNU unique
  # ones, which the C API's object could not keep to itself.
  target_compile_options(${floor} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-fno-gnu-unique>)
endforeach()
# The floors the plugin's shared object links (Lv2Plugin.cmake) are built as
# position-independent code with their symbols hidden, once for the programs
# and the plugin alike: hidden, a symbol binds inside the module that holds
# it, so the code is that of the programs' default position-independent
# executables. The audio and host floors, which no shared object links, and
# the C API's functions keep their defaults.
foreach(floor pianola_dsp pianola_player pianola_files pianola_songs)
  set_target_properties(${floor} PROPERTIES
    POSITION_INDEPENDENT_CODE ON CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
endforeach()
add_library(libpianola INTERFACE)
target_link_libraries(libpianola INTERFACE pianola_host)

# libpianola.a: the C API's functions, the only names declared in the public
# header, pulled with what they need out of the floors by a relocatable link
# (section groups resolved there, so no inline or template copy is shared
# with the caller's), every other symbol then made local.
file(STRINGS ${CMAKE_SOURCE_DIR}/include/pianola.h api_lines REGEX "^[a-z_0-9 ]+[ *]pianola[A-Za-z]+\\(")
set(PIANOLA_CAPI_SYMBOLS "")
foreach(line ${api_lines})
  string(REGEX MATCH "pianola[A-Za-z]+\\(" name "${line}")
  string(REPLACE "(" "" name "${name}")
  list(APPEND PIANOLA_CAPI_SYMBOLS ${name})
endforeach()
list(REMOVE_DUPLICATES PIANOLA_CAPI_SYMBOLS)
set(PIANOLA_CAPI_SYMBOL_FILE ${CMAKE_BINARY_DIR}/pianola_capi.symbols)
list(JOIN PIANOLA_CAPI_SYMBOLS "\n" symbol_lines)
file(CONFIGURE OUTPUT ${PIANOLA_CAPI_SYMBOL_FILE} CONTENT "${symbol_lines}\n")
list(TRANSFORM PIANOLA_CAPI_SYMBOLS PREPEND "--undefined=" OUTPUT_VARIABLE undefined_args)

# GNU ld, whichever linker the compiler drives: it resolves section groups
# in a relocatable link.
find_program(PIANOLA_GNU_LD NAMES ld.bfd ld REQUIRED)
set(PIANOLA_CAPI_OBJECT ${CMAKE_BINARY_DIR}/pianola_capi.o)
add_custom_command(
  OUTPUT ${PIANOLA_CAPI_OBJECT}
  COMMAND ${PIANOLA_GNU_LD} -r --force-group-allocation ${undefined_args} -o ${PIANOLA_CAPI_OBJECT}.tmp
          --start-group $<TARGET_FILE:pianola_host> $<TARGET_FILE:pianola_player>
          $<TARGET_FILE:pianola_audio> $<TARGET_FILE:pianola_dsp> --end-group
  COMMAND ${CMAKE_OBJCOPY} --keep-global-symbols=${PIANOLA_CAPI_SYMBOL_FILE}
          ${PIANOLA_CAPI_OBJECT}.tmp ${PIANOLA_CAPI_OBJECT}
  COMMAND ${CMAKE_COMMAND} -E rm -f ${PIANOLA_CAPI_OBJECT}.tmp
  DEPENDS pianola_host pianola_player pianola_audio pianola_dsp ${PIANOLA_CAPI_SYMBOL_FILE}
  COMMENT "Linking the C API's object"
  VERBATIM)
add_library(pianola_capi STATIC ${PIANOLA_CAPI_OBJECT})
set_source_files_properties(${PIANOLA_CAPI_OBJECT} PROPERTIES EXTERNAL_OBJECT ON GENERATED ON)
set_target_properties(pianola_capi PROPERTIES OUTPUT_NAME pianola LINKER_LANGUAGE CXX)
target_include_directories(pianola_capi INTERFACE ${CMAKE_SOURCE_DIR}/include)
target_link_libraries(pianola_capi INTERFACE PkgConfig::SDL2 Threads::Threads stdc++ m)
