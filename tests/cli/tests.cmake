# The tessera command line, run as a user runs it on temporary files.
if(TARGET tessera_cli)
  find_package(PNG REQUIRED)
  add_executable(tests_cli
    ${CMAKE_CURRENT_LIST_DIR}/cli_run.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen_command_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen_inputs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screen_outputs_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/screenset_commands_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/tool_commands_test.cpp)
  target_link_libraries(tests_cli PRIVATE tessera_test_support GTest::gtest_main PNG::PNG TIFF::TIFF)
  target_compile_definitions(tests_cli PRIVATE TESSERA_CLI_PROGRAM="$<TARGET_FILE:tessera_cli>")
  add_dependencies(tests_cli tessera_cli)
  gtest_discover_tests(tests_cli DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cli)
endif()
