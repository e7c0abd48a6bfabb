# Fault injection tests of requests and page sessions: their own program, built only with the allocation
# failure switch (-DTESSERA_FAULT_INJECTION=ON; tools/sanitize.sh asan turns it on). The folder's glob
# also picked the files up for tests_frame, so they are taken out of that program first.
get_target_property(_frame_sources tests_frame SOURCES)
list(FILTER _frame_sources EXCLUDE REGEX "/(fault_injection|page_fault)_test\\.cpp$")
set_target_properties(tests_frame PROPERTIES SOURCES "${_frame_sources}")
unset(_frame_sources)

# The heap-call counter (heap_counter.h): operator new replaced, and the C allocation functions of the
# program's own objects redirected by the linker, in every program that links it.
add_library(tessera_heap_counter STATIC ${CMAKE_CURRENT_LIST_DIR}/heap_counter.cpp)
target_link_libraries(tessera_heap_counter PUBLIC tessera_test_support)
target_link_options(tessera_heap_counter INTERFACE -Wl,--wrap=malloc -Wl,--wrap=calloc -Wl,--wrap=realloc
                    -Wl,--wrap=free -Wl,--wrap=posix_memalign -Wl,--wrap=aligned_alloc)
target_link_libraries(tests_frame PRIVATE tessera_heap_counter)

if(TESSERA_FAULT_INJECTION)
  add_executable(tests_fault_injection ${CMAKE_CURRENT_LIST_DIR}/fault_injection_test.cpp
                                       ${CMAKE_CURRENT_LIST_DIR}/page_fault_test.cpp)
  target_link_libraries(tests_fault_injection PRIVATE tessera_heap_counter GTest::gtest_main)
  gtest_discover_tests(tests_fault_injection DISCOVERY_TIMEOUT 60
                       PROPERTIES LABELS fault_injection ENVIRONMENT "${TESSERA_TEST_ENV}")
endif()
