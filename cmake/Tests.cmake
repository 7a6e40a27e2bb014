find_package(GTest REQUIRED)
find_package(OpenSSL REQUIRED COMPONENTS Crypto)  # SHA-256 of the golden renders
include(GoogleTest)

# Helpers shared by every test binary (fixture songs, signal measurements).
file(GLOB PIANOLA_TEST_SUPPORT CONFIGURE_DEPENDS tests/support/*.cpp)
add_library(pianola_test_support STATIC ${PIANOLA_TEST_SUPPORT})
pkg_check_modules(FFTW3 REQUIRED IMPORTED_TARGET fftw3)
target_link_libraries(pianola_test_support PUBLIC pianola_toolkit libpianola pianola_song GTest::gtest OpenSSL::Crypto PRIVATE PkgConfig::FFTW3)
target_include_directories(pianola_test_support PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# Replaced allocation functions that count, for the binaries that check code
# allocates nothing (an object library, so no other binary gets them).
add_library(pianola_allocation_counter OBJECT tests/support/allocations/allocation_counter.cpp)
target_include_directories(pianola_allocation_counter PUBLIC ${CMAKE_SOURCE_DIR}/tests)

# The test binaries whose tests are labelled tsan: the ThreadSanitizer build
# (PIANOLA_TSAN) builds this target alone and runs `ctest -L tsan`.
add_custom_target(pianola_tsan_tests)

# A sound unit comes with its tests (docs/add-a-unit.md).
file(GLOB PIANOLA_UNIT_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/engine/units/*.cpp)
foreach(source IN LISTS PIANOLA_UNIT_SOURCES)
  get_filename_component(unit ${source} NAME_WE)
  if(NOT EXISTS ${CMAKE_SOURCE_DIR}/tests/engine/units/test_${unit}.cpp)
    message(FATAL_ERROR "engine/units/${unit}.cpp has no tests/engine/units/test_${unit}.cpp (docs/add-a-unit.md)")
  endif()
endforeach()

# One test binary per source folder, mirroring the tree; tests/threads holds
# the tests of calls made on several threads at once (label tsan).
foreach(dir player engine engine/units engine/lanes engine/math speech audio_out songs tools host threads)
  file(GLOB sources CONFIGURE_DEPENDS tests/${dir}/*.cpp)
  if(NOT sources)
    continue()
  endif()
  string(REPLACE "/" "_" name "test_${dir}")
  add_executable(${name} ${sources})
  if(dir MATCHES "^(engine/(units|lanes|math)|speech)$")
    # The units, their lanes and math and the speech synthesizer are tested on the DSP library alone.
    target_link_libraries(${name} PRIVATE pianola_dsp GTest::gtest_main)
  else()
    target_link_libraries(${name} PRIVATE pianola_test_support pianola_song GTest::gtest_main)
  endif()
  target_compile_definitions(${name} PRIVATE
    PIANOLA_TOOL_PATH="$<TARGET_FILE:pianola-tool>"
    PIANOLA_PROGRAM_PATH="$<TARGET_FILE:pianola>"
    PIANOLA_SMALL_PROGRAM_PATH="${PIANOLA_SMALL_PROGRAM}"
    PIANOLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    PIANOLA_SANITIZED=$<BOOL:${PIANOLA_SANITIZE}>)
  if(NOT dir STREQUAL "threads")
    add_dependencies(${name} pianola-tool pianola pianola-small-program)
  endif()
  # The tests' own code gains nothing from the Release -O3 (the code under
  # test is built in the libraries), and GCC 12's -O3 reports impossible
  # overlaps and overflows in inlined string and vector code there.
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O2>)
  if(dir STREQUAL "threads")
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600 LABELS tsan)
    add_dependencies(pianola_tsan_tests ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 600)
  endif()
endforeach()

target_link_libraries(test_engine PRIVATE pianola_allocation_counter)

# The golden renders once more through the size profile's player and engine
# (SmallProgram.cmake): the same bits.
add_executable(pianola-size-render tests/support/size_render/size_render.cpp)
pianola_size_profile(pianola-size-render)
target_link_libraries(pianola-size-render PRIVATE pianola_player_small)
target_link_options(pianola-size-render PRIVATE ${PIANOLA_SIZE_LINK_OPTIONS})
target_compile_definitions(test_engine PRIVATE PIANOLA_SIZE_RENDER_PATH="$<TARGET_FILE:pianola-size-render>")
add_dependencies(test_engine pianola-size-render)

if(PIANOLA_BUILD_LV2 AND NOT PIANOLA_FUZZ)
  include(cmake/Lv2PluginTests.cmake)
endif()

# The public header must stay valid C.
add_library(pianola_c_header_check OBJECT tests/host/c_header_check.c)
target_include_directories(pianola_c_header_check PRIVATE ${CMAKE_SOURCE_DIR}/include)
set_target_properties(pianola_c_header_check PROPERTIES C_STANDARD 99 C_STANDARD_REQUIRED ON C_EXTENSIONS OFF)
target_compile_options(pianola_c_header_check PRIVATE -pedantic -Werror)

# libpianola.a alone: its global symbols are the C API's, and a C program
# linked with it and nothing of the floors plays the song.
add_test(NAME CApiLibrary.ExportsOnlyTheApi
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DLIBRARY=$<TARGET_FILE:pianola_capi>
          -DSYMBOLS=${PIANOLA_CAPI_SYMBOL_FILE} -P ${CMAKE_SOURCE_DIR}/tests/support/check_exported_symbols.cmake)
add_executable(pianola_c_api_alone tests/host/c_api_alone.c)
target_link_libraries(pianola_c_api_alone PRIVATE pianola_capi)
add_test(NAME CApiLibrary.PlaysTheSongInACProgram COMMAND pianola_c_api_alone ${PIANOLA_BUILTIN_BIN})

# The kernels' results over their inputs, compared with the WebAssembly
# build's by scripts/test-web.sh.
add_executable(pianola-kernel-sweep tests/web/kernel_sweep.cpp)
target_link_libraries(pianola-kernel-sweep PRIVATE pianola_dsp)

# The kernels checked on every float input: long, so only on request.
option(PIANOLA_EXHAUSTIVE_TESTS "Build and register the exhaustive kernel checks" OFF)
if(PIANOLA_EXHAUSTIVE_TESTS)
  file(GLOB PIANOLA_EXHAUSTIVE_SOURCES CONFIGURE_DEPENDS tests/exhaustive/*.cpp)
  add_executable(test_exhaustive ${PIANOLA_EXHAUSTIVE_SOURCES})
  target_link_libraries(test_exhaustive PRIVATE pianola_test_support GTest::gtest_main)
  gtest_discover_tests(test_exhaustive PROPERTIES TIMEOUT 3600 LABELS exhaustive)
endif()

# The starter bank's balance against FluidSynth over a corpus of MIDI files
# (scripts/gm-balance.sh), a measurement run by hand.
add_executable(pianola-gm-balance tests/balance/gm_balance_main.cpp)
target_link_libraries(pianola-gm-balance PRIVATE pianola_test_support pianola_song)

# The vector code clears the upper state before it calls or returns into
# legacy SSE code (x86 builds with lanes; objdump over the engine library).
# Optimised builds without instrumentation only: a sanitizer's checks are
# calls of their own.
if(CMAKE_SYSTEM_PROCESSOR MATCHES "x86_64|AMD64" AND CMAKE_OBJDUMP AND CMAKE_BUILD_TYPE MATCHES "Release|RelWithDebInfo"
   AND NOT (PIANOLA_SANITIZE OR PIANOLA_FUZZ OR PIANOLA_TSAN))
  add_test(NAME LaneCode.ClearsTheUpperStateBeforeLegacyCode
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/check_upper_state.sh ${CMAKE_OBJDUMP} $<TARGET_FILE:pianola_dsp>)
  add_test(NAME LaneCode.HasNoFusedMultiplyAdd
    COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/check_no_fused_multiply_add.sh ${CMAKE_OBJDUMP}
            $<TARGET_FILE:pianola_dsp>)
endif()
