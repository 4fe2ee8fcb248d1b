# The Windows archive made by `cpack -G ZIP` in a Windows build: tessera-<version>-win64.zip with
# one folder that holds tessera.exe, tessera-send.exe, tessera-dump.exe, the licence and the
# README. Its own install component, so that nothing installed for other packages (the manual
# page, the library) ends up in it.
# Included by cmake/packaging.cmake just before CPack.
install(TARGETS tessera tessera-send tessera-dump RUNTIME DESTINATION . COMPONENT windows_zip
        EXCLUDE_FROM_ALL)
install(FILES ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION .
        COMPONENT windows_zip EXCLUDE_FROM_ALL)

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_FILE_NAME tessera-${PROJECT_VERSION}-win64)
set(CPACK_ARCHIVE_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL windows_zip)
set(CPACK_COMPONENT_INCLUDE_TOPLEVEL_DIRECTORY ON)
