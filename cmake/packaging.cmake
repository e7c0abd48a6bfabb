# Debian packages made by CPack from the install rules' components (cmake/install_rules.cmake,
# tools/cli/CMakeLists.txt), one package per component:
#   libtessera2     lib    the shared library (the package name carries the SONAME's number)
#   libtessera-dev  dev    header, .so link, pkg-config file, CMake package, libtessera(3)
#   tessera-tools   tools  tessera, its private module, tessera(1)
#   tessera-cups    cups   the CUPS filter rastertotessera in the CUPS filter folder, rastertotessera(8)
#   python3-tessera python the Python package (below)
# Build them into build/packages/ with
#   cmake --build build --target package
# The packages install under /usr (the DEB generator's prefix); the library folder is the build's
# CMAKE_INSTALL_LIBDIR (lib unless configured otherwise). Binaries are stripped; dependencies on
# system libraries come from dpkg-shlibdeps, those between the packages name the exact version.

get_target_property(tessera_soversion tessera SOVERSION)
set(TESSERA_PACKAGE_MAINTAINER "Tessera developers <packages@tessera.invalid>"
    CACHE STRING "Maintainer field of the Debian packages")

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tessera)
set(CPACK_PACKAGE_VENDOR Tessera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSERA_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/packages)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_ENABLE_COMPONENT_DEPENDS ON)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The source archive (target package_source) holds the tree without build folders and history.
set(CPACK_SOURCE_GENERATOR TGZ)
# CPack writes the patterns into its own config file, which takes one more level of escapes.
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/\\\\.git$" "/build/" "/build-[^/]*/" "/out/")

# Components that become packages. Install rules outside these components are not packaged.
set(CPACK_COMPONENTS_ALL lib dev tools cups)

set(CPACK_DEBIAN_LIB_PACKAGE_NAME libtessera${tessera_soversion})
set(CPACK_DEBIAN_LIB_PACKAGE_SECTION libs)
# The shlibs file lets programs packaged against this library depend on it through dpkg-shlibdeps:
# any later version of the same SONAME serves them. (CPack's own shlibs switch would apply to every
# package, also to the tools' private module, which has no SONAME version and must not be listed.)
set(tessera_shlibs ${CMAKE_BINARY_DIR}/packaging/shlibs)
file(WRITE ${tessera_shlibs}
     "libtessera ${tessera_soversion} ${CPACK_DEBIAN_LIB_PACKAGE_NAME} (>= ${PROJECT_VERSION})\n")
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_EXTRA ${tessera_shlibs})
set(CPACK_DEBIAN_LIB_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_COMPONENT_LIB_DESCRIPTION
  "halftone screening library for multi-level inkjet printing
Tessera turns contone rasters of one ink channel at a time (8 or 16 bits) into
drop levels for print heads that fire drops of several sizes. How a channel is
screened comes from a screenset: a directory with a config.txt and the data
files it names. Seven screen types select four engines: multi-level threshold
screening with dispersed-dot tiles and calibration, a hybrid tile and
error-diffusion engine, table lookup and plain level reduction.
.
This package holds the shared library.")

set(CPACK_DEBIAN_DEV_PACKAGE_NAME libtessera-dev)
set(CPACK_DEBIAN_DEV_PACKAGE_SECTION libdevel)
set(CPACK_COMPONENT_DEV_DEPENDS lib)
set(CPACK_COMPONENT_DEV_DESCRIPTION
  "halftone screening library for multi-level inkjet printing (development files)
Tessera turns contone rasters of one ink channel at a time into drop levels for
multi-level inkjet print heads, as described by screensets.
.
This package holds what a C or C++ program needs to build against the library:
the header tessera.h, the libtessera.so link, the pkg-config file tessera.pc,
the CMake package Tessera (target Tessera::tessera) and the libtessera(3)
manual page.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME tessera-tools)
set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION graphics)
set(CPACK_COMPONENT_TOOLS_DEPENDS lib)
# dpkg-shlibdeps finds the private module through the program's RUNPATH ($ORIGIN) inside the package;
# libtessera.so.2 belongs to libtessera2, packaged beside it, so it is looked up in the build tree and
# the dependency on libtessera2 is the component dependency.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${CMAKE_BINARY_DIR}/lib)
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "halftone screening for multi-level inkjet printing (command line)
The tessera program runs the Tessera screening library from the shell: it
screens TIFF, PNG and PGM images into TIFFs of drop levels with an ink
preview, shows and checks screensets, runs QA scripts, installs calibration
packages, encrypts screenset data files, writes test patterns and counts drop
levels.")

set(CPACK_DEBIAN_CUPS_PACKAGE_NAME tessera-cups)
set(CPACK_DEBIAN_CUPS_PACKAGE_SECTION text)
set(CPACK_COMPONENT_CUPS_DEPENDS lib)
# A filter runs inside CUPS's filter chains; the contone raster it screens comes from cups-filters.
set(CPACK_DEBIAN_CUPS_PACKAGE_ENHANCES cups)
set(CPACK_DEBIAN_CUPS_PACKAGE_SUGGESTS cups-filters)
set(CPACK_COMPONENT_CUPS_DESCRIPTION
  "CUPS filter that screens raster pages with the Tessera screening library
rastertotessera takes the contone CUPS raster (or PWG raster) pages of a print
queue, 8 or 16 bits per colour in grey, K, CMY, CMYK, KCMY or DeviceN, and
screens every colour through a Tessera screenset into drop levels for
multi-level inkjet print heads, as CUPS raster of 1, 2 or 8 bits per colour.
Pages stream through in a fixed number of lines. A PPD file names the filter
and the screenset (*cupsTesseraScreenset).")

# python3-tessera  python  the Python package (python/), when it is built: the package folder under
# Debian's python3 dist-packages, for the interpreter it was built with.
if(TARGET tessera_python)
  get_target_property(tessera_python_version tessera_python TESSERA_PYTHON_VERSION)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)$" tessera_python_version "${tessera_python_version}")
  math(EXPR tessera_python_next "${CMAKE_MATCH_2} + 1")
  list(APPEND CPACK_COMPONENTS_ALL python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME python3-tessera)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_COMPONENT_PYTHON_DEPENDS lib)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS
      "python3 (>= ${tessera_python_version}), python3 (<< ${CMAKE_MATCH_1}.${tessera_python_next}), python3-numpy")
  set(CPACK_COMPONENT_PYTHON_DESCRIPTION
    "halftone screening for multi-level inkjet printing (Python 3)
The tessera package screens numpy arrays with the Tessera library: 2-D uint8 or
uint16 arrays of ink amounts become drop levels in place, without copies, and
Python threads screen in parallel. It also holds page sessions that screen a
page band by band, the library's test rasters and checksum, the QA runner and
calibration package installation, with one exception per result code.")
endif()

include(CPack)
