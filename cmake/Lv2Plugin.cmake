# The LV2 instrument bundle pianola.lv2: the plugin's sources over the song
# library and the floors below it, which are built as position-independent
# code with hidden symbols (Libraries.cmake), linked into one shared object
# that exports nothing but lv2_descriptor, with its Turtle files. The bundle
# is staged in the build tree (lv2/pianola.lv2) and `cmake --install` copies
# it to PIANOLA_LV2_DIR.
pkg_check_modules(LV2 REQUIRED IMPORTED_TARGET lv2)
pkg_check_modules(LILV REQUIRED IMPORTED_TARGET lilv-0)  # the tests' and benchmark's host

set(PIANOLA_LV2_URI "urn:pianola:lv2")
set(PIANOLA_LV2_BINARY "pianola${CMAKE_SHARED_MODULE_SUFFIX}")
set(PIANOLA_LV2_BUNDLE ${CMAKE_BINARY_DIR}/lv2/pianola.lv2)
include(GNUInstallDirs)
set(PIANOLA_LV2_DIR "${CMAKE_INSTALL_LIBDIR}/lv2" CACHE STRING
    "Where cmake --install puts pianola.lv2 (relative to the prefix, or absolute such as $ENV{HOME}/.lv2)")

# The program's own song bank, the plugin's sound until a bank is chosen.
set(PIANOLA_LV2_BUILTIN_BANK ${CMAKE_SOURCE_DIR}/assets/song/bank.toml)
set(PIANOLA_LV2_BANK_CPP ${CMAKE_BINARY_DIR}/plugin_builtin_bank.cpp)
add_custom_command(
  OUTPUT ${PIANOLA_LV2_BANK_CPP}
  COMMAND ${CMAKE_COMMAND} -DIN=${PIANOLA_LV2_BUILTIN_BANK} -DOUT=${PIANOLA_LV2_BANK_CPP} -DNAME=kPluginBuiltInBank
          -P ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  DEPENDS ${PIANOLA_LV2_BUILTIN_BANK} ${CMAKE_SOURCE_DIR}/cmake/EmbedText.cmake
  COMMENT "Embedding the song's bank in the plugin")

file(GLOB PIANOLA_LV2_SOURCES CONFIGURE_DEPENDS plugin/*.cpp)
add_library(pianola_lv2 MODULE ${PIANOLA_LV2_SOURCES} ${PIANOLA_LV2_BANK_CPP})
target_compile_definitions(pianola_lv2 PRIVATE PIANOLA_LV2_URI="${PIANOLA_LV2_URI}")
pianola_floor_includes(plugin plugin)
target_include_directories(pianola_lv2 PRIVATE ${PIANOLA_FLOORS_INCLUDE}/plugin)
target_link_libraries(pianola_lv2 PRIVATE pianola_songs PkgConfig::LV2 Threads::Threads)
# The one symbol the shared object exports. A version script makes every
# other one local, also the C++ library's vague-linkage symbols (the type
# information and static locals of its templates), which its headers declare
# with default visibility.
set(PIANOLA_LV2_SYMBOL_FILE ${CMAKE_BINARY_DIR}/pianola_lv2.symbols)
file(CONFIGURE OUTPUT ${PIANOLA_LV2_SYMBOL_FILE} CONTENT "lv2_descriptor\n")
set(PIANOLA_LV2_VERSION_SCRIPT ${CMAKE_BINARY_DIR}/pianola_lv2.version)
file(CONFIGURE OUTPUT ${PIANOLA_LV2_VERSION_SCRIPT} CONTENT "{\n  global: lv2_descriptor;\n  local: *;\n};\n")
target_link_options(pianola_lv2 PRIVATE -Wl,--version-script=${PIANOLA_LV2_VERSION_SCRIPT} -Wl,--as-needed)
set_property(TARGET pianola_lv2 APPEND PROPERTY LINK_DEPENDS ${PIANOLA_LV2_VERSION_SCRIPT})
set_target_properties(pianola_lv2 PROPERTIES
  PREFIX "" OUTPUT_NAME pianola CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
  LIBRARY_OUTPUT_DIRECTORY ${PIANOLA_LV2_BUNDLE})
# The maintainer the bundle names, and its licence as a URI (such as
# http://spdx.org/licenses/ISC): the source tree states no licence, so the
# bundle names one only when the build is given it.
set(PIANOLA_LV2_MAINTAINER "The Pianola developers" CACHE STRING "The maintainer the LV2 bundle names")
set(PIANOLA_LV2_LICENSE "" CACHE STRING "The licence URI the LV2 bundle names (empty: none)")
set(PIANOLA_LV2_LICENSE_TRIPLE "")
if(PIANOLA_LV2_LICENSE)
  set(PIANOLA_LV2_LICENSE_TRIPLE " ;\n\tdoap:license <${PIANOLA_LV2_LICENSE}>")
endif()
# The control ports (plugin/pianola_lv2.cpp numbers them): the master level,
# then each channel's level and pan, then the eight macros, integers 0 to 127
# as controllers are.
function(pianola_lv2_control_port index symbol name default out)
  set(${out} "${${out}} , [
		a lv2:InputPort, lv2:ControlPort ;
		lv2:index ${index} ;
		lv2:symbol \"${symbol}\" ;
		lv2:name \"${name}\" ;
		lv2:default ${default} ;
		lv2:minimum 0 ;
		lv2:maximum 127 ;
		lv2:portProperty lv2:integer
	]" PARENT_SCOPE)
endfunction()
set(PIANOLA_LV2_CONTROL_PORTS "")
pianola_lv2_control_port(4 master "Master level" 100 PIANOLA_LV2_CONTROL_PORTS)
foreach(ch RANGE 1 16)
  math(EXPR index "4 + ${ch}")
  pianola_lv2_control_port(${index} level_${ch} "Channel ${ch} level" 100 PIANOLA_LV2_CONTROL_PORTS)
endforeach()
foreach(ch RANGE 1 16)
  math(EXPR index "20 + ${ch}")
  pianola_lv2_control_port(${index} pan_${ch} "Channel ${ch} pan" 64 PIANOLA_LV2_CONTROL_PORTS)
endforeach()
# The bank's macros, by number: the bank names them (bank_names.cpp).
foreach(i RANGE 1 8)
  math(EXPR index "36 + ${i}")
  pianola_lv2_control_port(${index} macro_${i} "Macro ${i}" 0 PIANOLA_LV2_CONTROL_PORTS)
endforeach()
configure_file(plugin/manifest.ttl.in ${PIANOLA_LV2_BUNDLE}/manifest.ttl @ONLY)
# Factory presets: the General MIDI starter bank, as the tool writes it, and
# the song's own bank.
set(PIANOLA_LV2_STARTER_BANK ${CMAKE_BINARY_DIR}/plugin_starter_bank.toml)
add_custom_command(
  OUTPUT ${PIANOLA_LV2_BUNDLE}/presets.ttl
  COMMAND pianola-tool starter-bank -o ${PIANOLA_LV2_STARTER_BANK}
  COMMAND ${CMAKE_COMMAND} -DURI=${PIANOLA_LV2_URI} -DSTARTER=${PIANOLA_LV2_STARTER_BANK}
          -DSONG=${PIANOLA_LV2_BUILTIN_BANK} -DOUT=${PIANOLA_LV2_BUNDLE}/presets.ttl
          -P ${CMAKE_SOURCE_DIR}/cmake/Lv2PluginPresets.cmake
  DEPENDS pianola-tool ${PIANOLA_LV2_BUILTIN_BANK} ${CMAKE_SOURCE_DIR}/cmake/Lv2PluginPresets.cmake
  COMMENT "Writing the plugin's factory presets")
add_custom_target(pianola_lv2_presets ALL DEPENDS ${PIANOLA_LV2_BUNDLE}/presets.ttl)
add_dependencies(pianola_lv2 pianola_lv2_presets)
configure_file(plugin/pianola.ttl.in ${PIANOLA_LV2_BUNDLE}/pianola.ttl @ONLY)

install(DIRECTORY ${PIANOLA_LV2_BUNDLE} DESTINATION ${PIANOLA_LV2_DIR} COMPONENT lv2)
