# Installs the shared module, the platform library, the public headers, the
# tools with their man pages, a CMake package TarquenListener (target
# TarquenListener::TarquenListener) and a pkg-config file TarquenListener.pc.
# Each file belongs to one component, which TqPackage.cmake makes a Debian
# package of: runtime (the libraries), development (headers, the link-time
# names of the libraries, the CMake and pkg-config files) and tools.

# On a multiarch system (Debian and those built from it) libraries go to
# lib/<triplet> under every prefix, as the system's own do; the dynamic
# linker, pkg-config and CMake look there, /usr/local included. A project
# that adds this one keeps its own choice.
if(PROJECT_IS_TOP_LEVEL AND CMAKE_LIBRARY_ARCHITECTURE AND NOT DEFINED CACHE{CMAKE_INSTALL_LIBDIR})
  set(CMAKE_INSTALL_LIBDIR lib/${CMAKE_LIBRARY_ARCHITECTURE} CACHE PATH
    "Object code libraries (LIBDIR)")
endif()
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The module finds the platform library beside itself, the tools find both in
# the library folder next to theirs.
set_target_properties(TarquenListener PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS TarquenListener tq_platform EXPORT TarquenListenerTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    COMPONENT runtime NAMELINK_COMPONENT development)
install(DIRECTORY include/tarquen DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}
  COMPONENT development)
install(EXPORT TarquenListenerTargets NAMESPACE TarquenListener::
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TarquenListener COMPONENT development)
configure_package_config_file(cmake/TarquenListenerConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfig.cmake
  INSTALL_DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TarquenListener)
write_basic_package_version_file(
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/TarquenListenerConfigVersion.cmake
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/TarquenListener COMPONENT development)

# The file finds its prefix from where it lies, so an install can be moved.
file(RELATIVE_PATH TQ_PC_PREFIX_FROM_PCDIR /prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig /prefix)
configure_file(cmake/TarquenListener.pc.in ${CMAKE_CURRENT_BINARY_DIR}/TarquenListener.pc @ONLY)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/TarquenListener.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig COMPONENT development)

if(TQ_BUILD_TOOLS)
  set(tq_installed_tools tqserve tqclient tqbench tqregsvr)
  set_target_properties(${tq_installed_tools} PROPERTIES
    INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
  install(TARGETS ${tq_installed_tools} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
    COMPONENT tools)
  include(cmake/TqManPages.cmake)
  tq_add_man_pages(COMPONENT tools
    tqserve "run a listener with an embedded echo host"
    tqclient "send requests to a listener and print its answers as JSON"
    tqbench "put closed-loop load on a listener and measure it"
    tqregsvr "register, unregister or list server modules in the class registry")
endif()
