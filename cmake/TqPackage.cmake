# A Debian package of what the install holds: the module, the platform
# library, the public headers, the CMake and pkg-config files and the tools.
#   cmake --build --preset release && (cd build/release && cpack -G DEB)
set(CPACK_PACKAGE_NAME tarquen-listener)
set(CPACK_PACKAGE_VENDOR "TarquenListener developers")
set(CPACK_PACKAGE_CONTACT "TarquenListener developers <tarquen-listener@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
  "TCP listener engine that serves a host program's clients, with its tools")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
include(CPack)
