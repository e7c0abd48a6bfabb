# Install rules of the library, split into the components that become packages (cmake/packaging.cmake):
#   lib    the shared library with its SONAME link
#   dev    the header, the .so link, the pkg-config file, the CMake package and libtessera(3)
#   tools  the tessera program, its private module and tessera(1) (tools/cli/CMakeLists.txt)
# Every installed path is relative to the prefix, so one tree serves `cmake --install --prefix P`,
# DESTDIR staging and the packages alike.

install(TARGETS tessera EXPORT TesseraTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT lib NAMELINK_COMPONENT dev
        PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT dev)
install(EXPORT TesseraTargets NAMESPACE Tessera:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessera COMPONENT dev)
include(CMakePackageConfigHelpers)
configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/TesseraConfig.cmake.in
  ${CMAKE_BINARY_DIR}/TesseraConfig.cmake INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessera)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/TesseraConfigVersion.cmake COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/TesseraConfig.cmake ${CMAKE_BINARY_DIR}/TesseraConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/Tessera COMPONENT dev)

# The pkg-config file finds its prefix from its own folder (${pcfiledir}), as many levels up as the
# library folder is deep, so it stays right wherever the tree is installed or unpacked. A library
# folder given as an absolute path cannot move with the prefix; the file then names it as it is.
if(IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}")
  set(TESSERA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(TESSERA_PC_LIBDIR "${CMAKE_INSTALL_LIBDIR}")
else()
  file(RELATIVE_PATH pc_up "/root/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/root")
  string(REGEX REPLACE "/$" "" pc_up "${pc_up}")
  set(TESSERA_PC_PREFIX "\${pcfiledir}/${pc_up}")
  set(TESSERA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
if(IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(TESSERA_PC_INCLUDEDIR "${CMAKE_INSTALL_INCLUDEDIR}")
else()
  set(TESSERA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file(${CMAKE_SOURCE_DIR}/cmake/tessera.pc.in ${CMAKE_BINARY_DIR}/tessera.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/tessera.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT dev)

# Man pages are installed compressed (gzip -9n: no name or time stamp, so the bytes are reproducible),
# the way distributions ship them; man reads them as they are.
find_program(TESSERA_GZIP gzip REQUIRED)
function(tessera_install_man_page page section component)
  set(plain ${CMAKE_BINARY_DIR}/man/${page}.${section})
  add_custom_command(OUTPUT ${plain}.gz
                     COMMAND ${CMAKE_COMMAND} -E copy ${CMAKE_SOURCE_DIR}/docs/man/${page}.${section} ${plain}
                     COMMAND ${TESSERA_GZIP} -9nf ${plain}
                     DEPENDS ${CMAKE_SOURCE_DIR}/docs/man/${page}.${section}
                     COMMENT "Compressing ${page}(${section})" VERBATIM)
  add_custom_target(man_${page} ALL DEPENDS ${plain}.gz)
  install(FILES ${plain}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
tessera_install_man_page(libtessera 3 dev)
