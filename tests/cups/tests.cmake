# The CUPS raster filter, run as CUPS runs it: through cupsfilter with the test PPD (pdftopdf and
# gstoraster making the contone raster of a PDF page), and on its own on rasters the tests write with
# libcups, compared with `tessera screen` of the same contone pages. The cupsfilter test skips, saying
# why, where cups, cups-filters or ghostscript is missing; tools/install-deps.sh installs them.
if(TARGET rastertotessera AND TARGET tessera_cli)
  find_package(Cups REQUIRED)
  find_program(TESSERA_CUPSFILTER cupsfilter PATHS /usr/sbin /usr/bin)
  find_program(TESSERA_GS gs)
  find_program(TESSERA_CUPS_CONFIG cups-config)
  set(cups_serverbin /usr/lib/cups)
  if(TESSERA_CUPS_CONFIG)
    execute_process(COMMAND ${TESSERA_CUPS_CONFIG} --serverbin OUTPUT_VARIABLE cups_serverbin
                    OUTPUT_STRIP_TRAILING_WHITESPACE)
  endif()
  set(TESSERA_SOURCE_DIR ${CMAKE_SOURCE_DIR})
  configure_file(${CMAKE_CURRENT_LIST_DIR}/tessera_test.ppd.in ${CMAKE_BINARY_DIR}/tests/cups/tessera_test.ppd @ONLY)

  add_executable(tests_cups ${CMAKE_CURRENT_LIST_DIR}/rastertotessera_test.cpp
                            ${CMAKE_CURRENT_LIST_DIR}/cups_raster_io.cpp ${CMAKE_SOURCE_DIR}/tests/cli/cli_run.cpp)
  target_link_libraries(tests_cups PRIVATE tessera_test_support GTest::gtest_main Cups::Cups PNG::PNG TIFF::TIFF)
  target_include_directories(tests_cups PRIVATE ${CMAKE_CURRENT_LIST_DIR}/..)
  target_compile_definitions(tests_cups PRIVATE
    RASTERTOTESSERA="$<TARGET_FILE:rastertotessera>" TESSERA_CLI_PROGRAM="$<TARGET_FILE:tessera_cli>"
    TESSERA_CUPS_TEST_PPD="${CMAKE_BINARY_DIR}/tests/cups/tessera_test.ppd"
    TESSERA_CUPS_SERVERBIN="${cups_serverbin}"
    TESSERA_CUPSFILTER="$<$<BOOL:${TESSERA_CUPSFILTER}>:${TESSERA_CUPSFILTER}>"
    TESSERA_GS="$<$<BOOL:${TESSERA_GS}>:${TESSERA_GS}>")
  add_dependencies(tests_cups rastertotessera tessera_cli)
  gtest_discover_tests(tests_cups DISCOVERY_TIMEOUT 60 PROPERTIES LABELS cups)
endif()
