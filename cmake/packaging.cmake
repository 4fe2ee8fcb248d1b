# Debian packages by `cpack -G DEB` (the deb workflow preset), one per install component:
#   tessera         the tools tessera, tessera-send and tessera-dump, their manual pages and bash
#                   completions;
#   libtessera-dev  the headers, the static library, the CMake package and tessera.pc.
set(TESSERA_PACKAGE_CONTACT
    "tessera maintainers <maintainers@tessera.invalid>"
    CACHE STRING "Maintainer field of the Debian packages: a name and an address in <>")

set(CPACK_PACKAGE_NAME tessera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
# The Debian revision: the packaging's own count within one release, raised when only the
# packaging changes. Keep it equal to the version at the top of cmake/debian/changelog.in.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(TESSERA_DEBIAN_VERSION ${PROJECT_VERSION}-${CPACK_DEBIAN_PACKAGE_RELEASE})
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
for a pipe to tessera-send, socat, a serial device, or xxd.
.
tessera-send sends the OSC packets on its standard input over UDP or TCP,
each only after checking that it is OSC, so a pipeline from tessera fails,
and sends nothing, whenever tessera fails.
.
tessera-dump prints every OSC packet that arrives on standard input, over UDP
or over TCP, exactly and one line each, as text or as JSON lines, and reports
each malformed packet with its reason without stopping.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME libtessera-dev)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
    "Open Sound Control library for C++20 (development files)
The library behind the tessera commands: it encodes OSC 1.0 messages and
bundles, reads packets without allocating, matches address patterns,
dispatches messages to handlers and frames packets for a byte stream (SLIP
or a size prefix). The package holds the headers, the static library, the
CMake package tessera::osc and the pkg-config file tessera.")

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

# Builds that cpack refuses to make Debian packages of, with the reason. Debian keeps the
# library, the CMake package and tessera.pc in the multiarch folder, which GNUInstallDirs chooses
# for the prefix /usr alone. A shared library would need a package of its own (libtessera0.1,
# with its shlibs and ldconfig trigger), which this packaging does not make.
if(BUILD_SHARED_LIBS)
  set(TESSERA_DEBIAN_REFUSAL
      "Debian packages are made from the static library: configure without -DBUILD_SHARED_LIBS=ON (cmake --workflow --preset deb)")
elseif(CMAKE_LIBRARY_ARCHITECTURE AND NOT CMAKE_INSTALL_LIBDIR STREQUAL "lib/${CMAKE_LIBRARY_ARCHITECTURE}")
  set(TESSERA_DEBIAN_REFUSAL
      "Debian packages need the library folder lib/${CMAKE_LIBRARY_ARCHITECTURE}, this build has ${CMAKE_INSTALL_LIBDIR}: configure with -DCMAKE_INSTALL_PREFIX=/usr (cmake --workflow --preset deb)")
endif()
configure_file(cmake/debian/cpack-options.cmake.in ${PROJECT_BINARY_DIR}/cpack-options.cmake
               @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/cpack-options.cmake)

# What Debian wants in each package's documentation folder: the machine-readable copyright file
# made from LICENSE, the Debian changelog and the project's changelog, both compressed. They are
# installed for the packages only (EXCLUDE_FROM_ALL): a plain `cmake --install` leaves them out.
set(tessera_debian_dir ${PROJECT_BINARY_DIR}/debian)
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tessera_license)
string(FIND "${tessera_license}" "Permission is hereby granted" tessera_license_start)
string(SUBSTRING "${tessera_license}" ${tessera_license_start} -1 tessera_license)
string(STRIP "${tessera_license}" tessera_license)
# Continuation lines of a copyright field start with a space, and an empty one is " .".
string(REPLACE "\n\n" "\n.\n" tessera_license "${tessera_license}")
string(REPLACE "\n" "\n " TESSERA_DEBIAN_LICENSE_TEXT " ${tessera_license}")
configure_file(cmake/debian/copyright.in ${tessera_debian_dir}/copyright @ONLY)
configure_file(cmake/debian/changelog.in ${tessera_debian_dir}/text/changelog.Debian @ONLY)
configure_file(CHANGELOG.md ${tessera_debian_dir}/text/changelog COPYONLY)

set(tessera_debian_docs ${tessera_debian_dir}/copyright)
find_program(TESSERA_GZIP gzip)
if(TESSERA_GZIP)
  foreach(changelog changelog changelog.Debian)
    # -n leaves out the file's name and time, so that the same text gives the same bytes.
    add_custom_command(
      OUTPUT ${tessera_debian_dir}/${changelog}.gz
      COMMAND ${TESSERA_GZIP} -9 -n -c text/${changelog} > ${changelog}.gz
      DEPENDS ${tessera_debian_dir}/text/${changelog}
      WORKING_DIRECTORY ${tessera_debian_dir}
      COMMENT "Compressing ${changelog} for the Debian packages")
    list(APPEND tessera_debian_docs ${tessera_debian_dir}/${changelog}.gz)
  endforeach()
  add_custom_target(tessera_debian_changelogs ALL DEPENDS ${tessera_debian_docs})
else()
  message(STATUS "gzip not found: the Debian packages get no changelogs")
endif()
# Lintian's overrides, each with its reason in a comment: those of every package, and for each
# statically linked command the one that says so.
set(tessera_overrides_file ${PROJECT_SOURCE_DIR}/cmake/debian/lintian-overrides)
set(tessera_static_overrides_file ${PROJECT_SOURCE_DIR}/cmake/debian/static-tool.lintian-overrides)
set(tessera_static_send_overrides_file
    ${PROJECT_SOURCE_DIR}/cmake/debian/static-send.lintian-overrides)
file(READ ${tessera_overrides_file} tessera_overrides)
file(READ ${tessera_static_overrides_file} tessera_static_overrides)
file(READ ${tessera_static_send_overrides_file} tessera_static_send_overrides)
set_property(
  DIRECTORY APPEND
  PROPERTY CMAKE_CONFIGURE_DEPENDS ${tessera_overrides_file} ${tessera_static_overrides_file}
           ${tessera_static_send_overrides_file})

set(tessera_debian_packages ${CPACK_DEBIAN_RUNTIME_PACKAGE_NAME}
                            ${CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME})
foreach(component package IN ZIP_LISTS CPACK_COMPONENTS_ALL tessera_debian_packages)
  set(overrides "${tessera_overrides}")
  if(component STREQUAL "runtime" AND TESSERA_STATIC_TOOL)
    string(APPEND overrides "\n${tessera_static_overrides}")
  endif()
  if(component STREQUAL "runtime" AND TESSERA_STATIC_SEND)
    string(APPEND overrides "\n${tessera_static_send_overrides}")
  endif()
  file(CONFIGURE OUTPUT ${tessera_debian_dir}/${package}/lintian-overrides CONTENT "${overrides}")
  install(FILES ${tessera_debian_docs} DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
  install(FILES ${tessera_debian_dir}/${package}/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides RENAME ${package}
          COMPONENT ${component} EXCLUDE_FROM_ALL)
endforeach()

# A Windows build packs one ZIP archive instead.
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-zip.cmake)
endif()

include(CPack)
