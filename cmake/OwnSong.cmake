# A program of one's own song, built beside the project's:
#
#   cmake -B build -DPIANOLA_SONG=tune.mid [-DPIANOLA_SONG_BANK=bank.toml]
#         [-DPIANOLA_CREDIT="..."] [-DPIANOLA_CAPTION="..."] [-DPIANOLA_PROGRAM=name]
#         [-DPIANOLA_TOOL=path/to/pianola-tool]
#
# PIANOLA_SONG is a song image or a standard MIDI file. The build packs it
# with `pianola-tool pack`, so it gets the tool's checks and messages
# (warnings stay warnings), into build/NAME (default: the song's file name
# without its extension). Nothing but that program and its temporary file is
# written, and only into the build folder. The tool is the one this build
# makes, or PIANOLA_TOOL, one built already (the target pianola-own-song then
# compiles nothing).
set(PIANOLA_SONG "" CACHE FILEPATH "song image or MIDI file for a program of one's own")
set(PIANOLA_SONG_BANK "" CACHE FILEPATH "patch bank for a MIDI file in PIANOLA_SONG")
set(PIANOLA_CREDIT "" CACHE STRING "credit text of that program (default: the built-in song's)")
set(PIANOLA_CAPTION "" CACHE STRING "credit box title of that program (default: the credit's first line)")
set(PIANOLA_PROGRAM "" CACHE STRING "file name of that program in the build folder")
set(PIANOLA_TOOL "" CACHE FILEPATH "a pianola-tool built already, to pack that program with")
# The name people reach for first.
if(NOT PIANOLA_SONG AND PIANOLA_SONG_SCORE)
  set(PIANOLA_SONG ${PIANOLA_SONG_SCORE})
endif()

if(PIANOLA_SONG)
  foreach(input PIANOLA_SONG PIANOLA_SONG_BANK PIANOLA_TOOL)
    if(${input})
      get_filename_component(path "${${input}}" ABSOLUTE)
      if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
        message(FATAL_ERROR "${input}: ${${input}} is not a file")
      endif()
      set(${input}_PATH "${path}")
    endif()
  endforeach()
  set(name "${PIANOLA_PROGRAM}")
  if(NOT name)
    get_filename_component(name "${PIANOLA_SONG_PATH}" NAME_WE)
  endif()
  if(NOT name MATCHES "^[A-Za-z0-9._+-]+$" OR name MATCHES "^\\.")
    message(FATAL_ERROR "PIANOLA_PROGRAM: \"${name}\" is not a plain file name; set PIANOLA_PROGRAM")
  endif()
  if(TARGET ${name} OR name MATCHES "^(build\\.ninja|CMakeCache\\.txt|CMakeFiles|song)$")
    message(FATAL_ERROR "PIANOLA_PROGRAM: \"${name}\" is taken by the build; set PIANOLA_PROGRAM to another name")
  endif()

  set(args ${PIANOLA_SONG_PATH})
  if(PIANOLA_SONG_BANK_PATH)
    list(APPEND args ${PIANOLA_SONG_BANK_PATH})
  endif()
  if(NOT PIANOLA_CREDIT STREQUAL "")
    list(APPEND args --credit ${PIANOLA_CREDIT})
  endif()
  if(NOT PIANOLA_CAPTION STREQUAL "")
    list(APPEND args --caption ${PIANOLA_CAPTION})
  endif()
  set(tool pianola-tool)
  if(PIANOLA_TOOL_PATH)
    set(tool ${PIANOLA_TOOL_PATH})
  endif()
  set(PIANOLA_OWN_PROGRAM ${CMAKE_BINARY_DIR}/${name})
  add_custom_command(
    OUTPUT ${PIANOLA_OWN_PROGRAM}
    COMMAND ${tool} pack ${args} -o ${PIANOLA_OWN_PROGRAM}
    DEPENDS ${tool} ${PIANOLA_SONG_PATH} ${PIANOLA_SONG_BANK_PATH}
    COMMENT "Packing ${PIANOLA_SONG} into ${name}"
    VERBATIM)
  add_custom_target(pianola-own-song ALL DEPENDS ${PIANOLA_OWN_PROGRAM})
  message(STATUS "Own song: ${PIANOLA_SONG} -> ${PIANOLA_OWN_PROGRAM}")
endif()
