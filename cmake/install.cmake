# Installation of the library beside the tool: the shared library's version, the exported CMake
# package tessera::osc with its version file, and the pkg-config file tessera.pc. Included by the
# top CMakeLists.txt after GNUInstallDirs and the install rules of the targets and headers.
include(CMakePackageConfigHelpers)

# Releases 0.x may break the interface with each minor version; from 1.0 on only a major one does.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(TESSERA_ABI_VERSION ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(TESSERA_PACKAGE_COMPATIBILITY SameMinorVersion)
else()
  set(TESSERA_ABI_VERSION ${PROJECT_VERSION_MAJOR})
  set(TESSERA_PACKAGE_COMPATIBILITY SameMajorVersion)
endif()
set_target_properties(tessera_osc PROPERTIES VERSION ${PROJECT_VERSION}
                                             SOVERSION ${TESSERA_ABI_VERSION})

# An installed tool linked against the shared library finds it beside its own bin/.
if(BUILD_SHARED_LIBS AND TARGET tessera)
  file(RELATIVE_PATH tessera_bin_to_lib ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR})
  # The executable's own folder is $ORIGIN to the ELF loader, @loader_path to macOS's.
  if(APPLE)
    set(tessera_origin @loader_path)
  else()
    set(tessera_origin $ORIGIN)
  endif()
  set_target_properties(tessera PROPERTIES INSTALL_RPATH "${tessera_origin}/${tessera_bin_to_lib}")
endif()

set(TESSERA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tessera)
install(EXPORT tessera-targets NAMESPACE tessera:: FILE tessera-targets.cmake
        DESTINATION ${TESSERA_CMAKE_DIR} COMPONENT development)
configure_package_config_file(cmake/tessera-config.cmake.in
                              ${PROJECT_BINARY_DIR}/tessera-config.cmake
                              INSTALL_DESTINATION ${TESSERA_CMAKE_DIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/tessera-config-version.cmake
                                 COMPATIBILITY ${TESSERA_PACKAGE_COMPATIBILITY})
install(FILES ${PROJECT_BINARY_DIR}/tessera-config.cmake
              ${PROJECT_BINARY_DIR}/tessera-config-version.cmake
        DESTINATION ${TESSERA_CMAKE_DIR} COMPONENT development)

# tessera.pc is written at install time, so that its prefix is the one installed to: the
# configured prefix, `cmake --install --prefix`, or /usr inside the Debian package.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(tessera_pc_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(tessera_pc_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
set(TESSERA_PC_FILE ${PROJECT_BINARY_DIR}/pkgconfig/tessera.pc)
install(CODE "
  set(TESSERA_PC_PREFIX \"\${CMAKE_INSTALL_PREFIX}\")
  set(TESSERA_PC_LIBDIR [[${tessera_pc_LIBDIR}]])
  set(TESSERA_PC_INCLUDEDIR [[${tessera_pc_INCLUDEDIR}]])
  set(TESSERA_PC_DESCRIPTION [[OSC 1.0 library: encode, decode, match, dispatch, frame]])
  set(TESSERA_PC_VERSION [[${PROJECT_VERSION}]])
  configure_file([[${PROJECT_SOURCE_DIR}/cmake/tessera.pc.in]] [[${TESSERA_PC_FILE}]] @ONLY)
" COMPONENT development)
install(FILES ${TESSERA_PC_FILE} DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)
