# The halftone figures (tools/analyze) on known patterns, and tessera analyze run as a user runs it.
if(TARGET tessera_measure AND TARGET tessera_cli)
  find_package(PNG REQUIRED)
  add_executable(tests_analyze ${CMAKE_CURRENT_LIST_DIR}/measure_test.cpp ${CMAKE_CURRENT_LIST_DIR}/analyze_command_test.cpp
                 ${CMAKE_SOURCE_DIR}/tests/cli/cli_run.cpp)
  target_include_directories(tests_analyze PRIVATE ${CMAKE_SOURCE_DIR}/tests/cli ${CMAKE_SOURCE_DIR}/tools/cli
                             ${CMAKE_SOURCE_DIR}/src/frame)
  target_link_libraries(tests_analyze PRIVATE tessera_measure tessera_test_support GTest::gtest_main PNG::PNG TIFF::TIFF)
  target_compile_definitions(tests_analyze PRIVATE TESSERA_CLI_PROGRAM="$<TARGET_FILE:tessera_cli>")
  add_dependencies(tests_analyze tessera_cli)
  gtest_discover_tests(tests_analyze DISCOVERY_TIMEOUT 60 PROPERTIES LABELS analyze)
endif()
