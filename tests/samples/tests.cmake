# The committed samples: they are exactly what tessera-samplegen writes, they load and screen as their
# README says, and the Quick start's job (tools/quickstart.sh) writes the library's levels.
if(TARGET tessera-samplegen)
  add_test(NAME samples_match_generator COMMAND tessera-samplegen --check ${CMAKE_SOURCE_DIR}/samples)
  set_tests_properties(samples_match_generator PROPERTIES LABELS samples)
endif()
if(TARGET tessera_cli)
  find_package(PNG REQUIRED)
  add_executable(tests_samples ${CMAKE_CURRENT_LIST_DIR}/samples_test.cpp ${CMAKE_SOURCE_DIR}/tests/cli/cli_run.cpp)
  target_include_directories(tests_samples PRIVATE ${CMAKE_SOURCE_DIR}/tests/cli)
  target_link_libraries(tests_samples PRIVATE tessera_test_support GTest::gtest_main PNG::PNG TIFF::TIFF)
  target_compile_definitions(tests_samples PRIVATE TESSERA_CLI_PROGRAM="$<TARGET_FILE:tessera_cli>"
                             TESSERA_BIN_DIR="$<TARGET_FILE_DIR:tessera_cli>")
  add_dependencies(tests_samples tessera_cli)
  gtest_discover_tests(tests_samples DISCOVERY_TIMEOUT 60 PROPERTIES LABELS samples)
endif()
