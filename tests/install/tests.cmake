# Installing and packaging, as a user or a distribution does it, from the tree already built (nothing
# is rebuilt here): a DESTDIR install into a prefix other than the configured one, programs built
# against it, the installed tessera, the Debian packages; and the man pages.
set(install_tests ${CMAKE_CURRENT_LIST_DIR})

add_test(NAME man_pages_format_without_warnings
         COMMAND bash ${install_tests}/man_lint.sh ${CMAKE_SOURCE_DIR}/docs/man/tessera.1
                 ${CMAKE_SOURCE_DIR}/docs/man/libtessera.3 ${CMAKE_SOURCE_DIR}/docs/man/rastertotessera.8)
set_tests_properties(man_pages_format_without_warnings PROPERTIES LABELS install)

# Sanitizer builds install libraries that only a sanitized program can load; multi-configuration
# generators would need a configuration named for the install.
if(TARGET tessera_cli AND NOT TESSERA_SANITIZE AND NOT CMAKE_CONFIGURATION_TYPES)
  add_test(NAME help_texts_match_man_page
           COMMAND bash ${install_tests}/help_matches_man.sh $<TARGET_FILE:tessera_cli>
                   ${CMAKE_SOURCE_DIR}/docs/man/tessera.1)
  set_tests_properties(help_texts_match_man_page PROPERTIES LABELS install)

  string(TOLOWER "${CMAKE_BUILD_TYPE}" install_config)
  if(install_config STREQUAL "")
    set(install_config noconfig)
  endif()
  set(install_env
      TESSERA_LIBDIR=${CMAKE_INSTALL_LIBDIR} TESSERA_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}
      TESSERA_BINDIR=${CMAKE_INSTALL_BINDIR} TESSERA_MANDIR=${CMAKE_INSTALL_MANDIR}
      TESSERA_CUPS_FILTER_DIR=${TESSERA_CUPS_FILTER_DIR}
      TESSERA_VERSION=${PROJECT_VERSION} TESSERA_CONFIG=${install_config}
      TESSERA_BUILD_DIR=${CMAKE_BINARY_DIR} TESSERA_SOURCE_DIR=${CMAKE_SOURCE_DIR}
      TESSERA_CC=${CMAKE_C_COMPILER})
  # The Python package (python/), when it is built: known only at generation, after every folder.
  set(python_built "$<TARGET_EXISTS:tessera_python>")
  list(APPEND install_env
       "TESSERA_PYTHON_MODULE=$<${python_built}:$<TARGET_FILE_NAME:tessera_python>>"
       "TESSERA_PYTHON_SITE_USR=$<${python_built}:$<TARGET_PROPERTY:tessera_python,TESSERA_PYTHON_SITE_USR>>"
       "TESSERA_PYTHON_SITE_OTHER=$<${python_built}:$<TARGET_PROPERTY:tessera_python,TESSERA_PYTHON_SITE_OTHER>>"
       "TESSERA_PYTHON=$<${python_built}:$<TARGET_PROPERTY:tessera_python,TESSERA_PYTHON_EXECUTABLE>>")
  # A prefix other than the configured one, under DESTDIR: nothing installed may lean on either path.
  set(install_stage ${CMAKE_BINARY_DIR}/install-tests/stage)
  set(install_prefix /opt/tessera-test)

  add_test(NAME install_stages_into_destdir
           COMMAND bash ${install_tests}/stage_install.sh ${install_stage} ${install_prefix})
  set_tests_properties(install_stages_into_destdir PROPERTIES FIXTURES_SETUP tessera_staged)
  add_test(NAME install_puts_only_the_listed_files
           COMMAND bash ${install_tests}/check_installed_files.sh ${install_stage} ${install_prefix})
  add_test(NAME installed_library_builds_pkgconfig_consumer
           COMMAND bash ${install_tests}/consumer_pkgconfig.sh ${install_stage}${install_prefix}
                   ${CMAKE_BINARY_DIR}/install-tests/pkgconfig_consumer)
  add_test(NAME installed_library_builds_cmake_consumer
           COMMAND bash ${install_tests}/consumer_cmake.sh ${install_stage}${install_prefix}
                   ${CMAKE_BINARY_DIR}/install-tests/cmake_consumer)
  add_test(NAME installed_tessera_runs_in_empty_environment
           COMMAND bash ${install_tests}/installed_tool.sh ${install_stage}${install_prefix})
  add_test(NAME installed_filter_runs_in_empty_environment
           COMMAND bash ${install_tests}/installed_filter.sh ${install_stage}${install_prefix})
  add_test(NAME installed_python_package_runs_in_empty_environment
           COMMAND bash ${install_tests}/installed_python.sh ${install_stage}${install_prefix})
  set_tests_properties(installed_python_package_runs_in_empty_environment PROPERTIES SKIP_RETURN_CODE 77)
  set_tests_properties(install_puts_only_the_listed_files installed_library_builds_pkgconfig_consumer
                       installed_library_builds_cmake_consumer installed_tessera_runs_in_empty_environment
                       installed_filter_runs_in_empty_environment installed_python_package_runs_in_empty_environment
                       PROPERTIES FIXTURES_REQUIRED tessera_staged)

  # The slower part: CPack, dpkg-shlibdeps and two more consumer builds (label packages).
  add_test(NAME debian_packages_install_and_serve_consumers
           COMMAND bash ${install_tests}/check_packages.sh ${CMAKE_BINARY_DIR}/install-tests/packages)
  set_tests_properties(debian_packages_install_and_serve_consumers PROPERTIES LABELS packages)

  set_tests_properties(install_stages_into_destdir install_puts_only_the_listed_files
                       installed_library_builds_pkgconfig_consumer installed_library_builds_cmake_consumer
                       installed_tessera_runs_in_empty_environment installed_filter_runs_in_empty_environment
                       installed_python_package_runs_in_empty_environment
                       PROPERTIES LABELS install)
  # Both installs run the build tree's install script, which writes its manifest into the build tree.
  set_tests_properties(install_stages_into_destdir debian_packages_install_and_serve_consumers
                       PROPERTIES RESOURCE_LOCK tessera_install_script)
  set_tests_properties(install_stages_into_destdir install_puts_only_the_listed_files
                       installed_library_builds_pkgconfig_consumer installed_library_builds_cmake_consumer
                       installed_tessera_runs_in_empty_environment installed_filter_runs_in_empty_environment
                       installed_python_package_runs_in_empty_environment debian_packages_install_and_serve_consumers
                       PROPERTIES ENVIRONMENT "${install_env}")
endif()
