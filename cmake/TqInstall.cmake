# Installs the shared module, its public headers and a CMake package
# TarquenListener with the target TarquenListener::TarquenListener.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The module finds the platform library beside itself once installed.
set_target_properties(TarquenListener PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS TarquenListener tq_platform EXPORT TarquenListenerTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY include/tarquen DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT TarquenListenerTargets NAMESPACE TarquenListener::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TarquenListener)
configure_package_config_file(cmake/TarquenListenerConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TarquenListener)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TarquenListener)
