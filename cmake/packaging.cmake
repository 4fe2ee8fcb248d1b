# Debian packages by `cpack -G DEB`, one per install component:
#   tessera         the tool, its manual page and, in a shared build, the shared library;
#   libtessera-dev  the headers, the static library or the shared library's link name, the CMake
#                   package and tessera.pc.
set(TESSERA_PACKAGE_CONTACT
    "tessera maintainers <maintainers@tessera.invalid>"
    CACHE STRING "Maintainer field of the Debian packages: a name and an address in <>")

set(CPACK_PACKAGE_NAME tessera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "${TESSERA_PACKAGE_CONTACT}")
# Empty, so that each package's description below gives its own synopsis line (CPack would put
# a summary before both).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_GENERATOR DEB)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)

set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME tessera)
set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION sound)
set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
    "build one OSC 1.0 message and write its bytes
tessera builds one Open Sound Control (OSC 1.0) message from its command-line
options (an address pattern, argument texts and a type letter for each) and
writes the encoded bytes to standard output, raw or SLIP-framed (RFC 1055),
for a pipe to socat, a serial device, or xxd.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessera-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "OSC 1.0 message encoder library for C++20 (development files)
The encoder behind the tessera tool: an OSC message model and the functions
that turn a message into its OSC 1.0 bytes. The package holds the headers,
the library, the CMake package tessera::osc and the pkg-config file tessera.")
if(BUILD_SHARED_LIBS)
  # The shared library itself ships in the tool's package.
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "tessera (= ${PROJECT_VERSION})")
endif()

# Depends computed from the ELF files (none for a static tool). It needs dpkg-shlibdeps and file.
find_program(TESSERA_DPKG_SHLIBDEPS dpkg-shlibdeps)
find_program(TESSERA_FILE file)
if(TESSERA_DPKG_SHLIBDEPS AND TESSERA_FILE)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  # The shared library of a shared build is the project's own, not another package's.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS ${PROJECT_BINARY_DIR})
else()
  message(STATUS "dpkg-shlibdeps or file not found: the Debian packages get no computed Depends")
endif()

# A Windows build packs one ZIP archive instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-zip.cmake)
endif()

include(CPack)
