# Fault injection tests: their own program, built only with the allocation failure switch
# (-DTESSERA_FAULT_INJECTION=ON; tools/sanitize.sh asan turns it on). The folder's glob also picked the
# file up for tests_frame, so it is taken out of that program first.
get_target_property(_frame_sources tests_frame SOURCES)
list(FILTER _frame_sources EXCLUDE REGEX "/fault_injection_test\\.cpp$")
set_target_properties(tests_frame PROPERTIES SOURCES "${_frame_sources}")
unset(_frame_sources)

if(TESSERA_FAULT_INJECTION)
  add_executable(tests_fault_injection ${CMAKE_CURRENT_LIST_DIR}/fault_injection_test.cpp)
  target_link_libraries(tests_fault_injection PRIVATE tessera_test_support GTest::gtest_main)
  gtest_discover_tests(tests_fault_injection DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS fault_injection ENVIRONMENT "${TESSERA_TEST_ENV}")
endif()
