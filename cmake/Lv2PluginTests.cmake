# The plugin's tests: a host on lilv loads the bundle that `cmake --install`
# puts into a staging folder (the fixture test plugin_install) by its URI.
cmake_path(ABSOLUTE_PATH PIANOLA_LV2_DIR BASE_DIRECTORY ${CMAKE_INSTALL_PREFIX} OUTPUT_VARIABLE lv2_dir)
set(PIANOLA_LV2_STAGE ${CMAKE_BINARY_DIR}/plugin-stage)
add_test(NAME plugin_install
  COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${PIANOLA_LV2_STAGE}
          ${CMAKE_COMMAND} --install ${CMAKE_BINARY_DIR} --component lv2)
set_tests_properties(plugin_install PROPERTIES FIXTURES_SETUP plugin_installed)

file(GLOB sources CONFIGURE_DEPENDS tests/plugin/*.cpp)
add_executable(test_plugin ${sources})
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
