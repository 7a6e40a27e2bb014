# The plugin's tests: a host on lilv loads the bundle that `cmake --install`
# puts into a staging folder (the fixture test plugin_install) by its URI.
cmake_path(ABSOLUTE_PATH PIANOLA_LV2_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE lv2_dir)
set(PIANOLA_LV2_STAGE ${CMAKE_BINARY_DIR}/plugin-stage)
add_test(NAME plugin_install
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${PIANOLA_LV2_STAGE}
          ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component lv2)
set_tests_properties(plugin_install PROPERTIES FIXTURES_SETUP plugin_installed)

# The shared object exports lv2_descriptor and nothing else.
add_test(NAME PluginModule.ExportsOnlyTheDescriptor
  COMMAND ${CMAKE_COMMAND} -DNM=${CMAKE_NM} -DDYNAMIC=ON -DLIBRARY=$<TARGET_FILE:pianola_lv2>
          -DSYMBOLS=${PIANOLA_LV2_SYMBOL_FILE} -P ${CMAKE_SOURCE_DIR}/tests/support/check_exported_symbols.cmake)

file(GLOB sources CONFIGURE_DEPENDS tests/plugin/*.cpp)
add_executable(test_plugin ${sources} plugin/bank_file.cpp)  # the plugin's file reading, tested alone too
target_include_directories(test_plugin PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(test_plugin PRIVATE pianola_test_support pianola_allocation_counter PkgConfig::LILV
                      GTest::gtest_main)
target_compile_definitions(test_plugin PRIVATE
  PIANOLA_TOOL_PATH="$<TARGET_FILE:pianola-tool>"
  PIANOLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  PIANOLA_LV2_URI="${PIANOLA_LV2_URI}"
  PIANOLA_LV2_PATH="${PIANOLA_LV2_STAGE}${lv2_dir}"
  PIANOLA_TEST_CACHE="${CMAKE_BINARY_DIR}/plugin-test-cache")
add_dependencies(test_plugin pianola-tool pianola_lv2)
gtest_discover_tests(test_plugin DISCOVERY_TIMEOUT 60 PROPERTIES TIMEOUT 900 FIXTURES_REQUIRED plugin_installed)

# The plugin on several threads, on the test host alone, so that the
# ThreadSanitizer build needs no more than the plugin and this binary.
file(GLOB sources CONFIGURE_DEPENDS tests/plugin/threads/*.cpp)
add_executable(test_plugin_threads ${sources} tests/plugin/lv2_host.cpp tests/support/temp_files.cpp
               plugin/file_reader.cpp)  # the file reader's thread, tested alone too
target_include_directories(test_plugin_threads PRIVATE ${CMAKE_SOURCE_DIR}/tests ${CMAKE_SOURCE_DIR})
target_link_libraries(test_plugin_threads PRIVATE pianola_allocation_counter PkgConfig::LILV GTest::gtest_main
                      Threads::Threads)
target_compile_definitions(test_plugin_threads PRIVATE
  PIANOLA_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
  PIANOLA_LV2_URI="${PIANOLA_LV2_URI}"
  PIANOLA_LV2_PATH="${PIANOLA_LV2_STAGE}${lv2_dir}")
add_dependencies(test_plugin_threads pianola_lv2)
add_dependencies(pianola_tsan_tests test_plugin_threads)
gtest_discover_tests(test_plugin_threads DISCOVERY_TIMEOUT 60
  PROPERTIES TIMEOUT 900 LABELS tsan FIXTURES_REQUIRED plugin_installed)
