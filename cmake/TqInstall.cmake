# Installs the shared module, the platform library, the public headers, the
# tools, a CMake package TarquenListener (target
# TarquenListener::TarquenListener) and a pkg-config file TarquenListener.pc.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The module finds the platform library beside itself, the tools find both in
# the library folder next to theirs.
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

# The file finds its prefix from where it lies, so an install can be moved.
file(RELATIVE_PATH TQ_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/TarquenListener.pc.in ${CMAKE_CURRENT_BINARY_DIR}/TarquenListener.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarquenListener.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TQ_BUILD_TOOLS)
  set(tq_installed_tools tqserve tqclient tqbench tqregsvr)
  set_target_properties(${tq_installed_tools} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${tq_installed_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
