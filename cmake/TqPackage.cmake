# Debian packages of the install, one per component of TqInstall.cmake, as
# Debian's own are split:
#   libtarquenlistener1      runtime: the module and the platform library
#                            (SONAMEs libTarquenListener.so.1, libTarquenPlatform.so.1)
#   libtarquenlistener-dev   development: headers, link-time names, CMake and pkg-config files
#   tarquen-listener-tools   tools: tqserve, tqclient, tqbench, tqregsvr and their man pages
# and a -dbgsym package of each that holds ELF files, with their debug
# symbols; the others' ELF files are stripped. Each package has its
# usr/share/doc/<package>/copyright and changelog.gz.
#   cmake --build --preset release && (cd build/release && cpack -G DEB)
# A project that adds this one with add_subdirectory packages itself.
if(NOT PROJECT_IS_TOP_LEVEL)
  return()
endif()
include(cmake/TqDebianChangelog.cmake)

set(TQ_PACKAGE_MAINTAINER "TarquenListener developers <developers@tarquen-listener.example>"
  CACHE STRING "The Maintainer of the Debian packages: a name and an address in <>")
set(tq_source_package tarquen-listener)
set(tq_packages runtime libtarquenlistener1 development libtarquenlistener-dev
  tools tarquen-listener-tools)

set(CPACK_PACKAGE_NAME ${tq_source_package})
set(CPACK_PACKAGE_VENDOR "TarquenListener developers")
set(CPACK_PACKAGE_CONTACT "${TQ_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_ALL runtime development)
if(TQ_BUILD_TOOLS)
  list(APPEND CPACK_COMPONENTS_ALL tools)
endif()

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${TQ_PACKAGE_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SOURCE ${tq_source_package})
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# TqDebianFinish.cmake rebuilds every package, compressed with xz as
# Debian's are; CPack's own needs none.
set(CPACK_DEBIAN_COMPRESSION_TYPE none)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_POST_BUILD_SCRIPTS ${PROJECT_SOURCE_DIR}/cmake/TqDebianFinish.cmake)
# The tools' libraries are in the runtime package, not installed yet when
# dpkg-shlibdeps looks at the tools; it finds them beside the runtime
# package's files (a folder relative to that of the package being made).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS
  ../runtime${CPACK_PACKAGING_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR})
set(tq_runtime_dependency "libtarquenlistener1 (= ${PROJECT_VERSION})")

set(tq_about "TarquenListener is a C++20 component that a host program embeds to serve
its own client programs over TCP. Clients send length-prefixed binary
messages whose payload is a tree of tagged values; the listener reads them
on one thread per connection, hands every command to a pool of worker
threads, passes it to the host through callbacks or automation events and
sends the host's answer back. The same value model, data object and socket
classes serve the client side.")

set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
# For the packages of programs built against it: ">= this version".
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
set(CPACK_COMPONENT_RUNTIME_DESCRIPTION
  "TCP listener component for programs that serve their own clients
${tq_about}

This package holds the shared libraries: the module libTarquenListener.so.1
and the platform library libTarquenPlatform.so.1 that it uses.")

set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS "${tq_runtime_dependency}")
set(CPACK_COMPONENT_DEVELOPMENT_DESCRIPTION
  "TCP listener component for programs that serve their own clients (development)
${tq_about}

This package holds what programs are built with: the headers under
tarquen/, the CMake package TarquenListener (target
TarquenListener::TarquenListener) and the pkg-config file TarquenListener.pc.")

set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION net)
set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS "${tq_runtime_dependency}")
set(CPACK_COMPONENT_TOOLS_DESCRIPTION
  "TCP listener component for programs that serve their own clients (tools)
${tq_about}

This package holds the tools: tqserve runs a listener with an embedded echo
host, tqclient sends it requests and prints the answers as JSON, tqbench puts
load on a listener and measures it, and tqregsvr registers server modules in
the class registry.")

# usr/share/doc/<package>/: copyright in Debian's machine-readable form, with
# LICENSE (the MIT license, Expat in Debian's names), and CHANGELOG.md as a
# Debian changelog. Only packages install them (EXCLUDE_FROM_ALL).
set(tq_doc_dir ${PROJECT_BINARY_DIR}/debian)
tq_debian_changelog(MARKDOWN ${PROJECT_SOURCE_DIR}/CHANGELOG.md OUTPUT ${tq_doc_dir}/changelog.gz
  SOURCE ${tq_source_package} MAINTAINER "${TQ_PACKAGE_MAINTAINER}")
file(READ ${PROJECT_SOURCE_DIR}/LICENSE tq_license)
string(REGEX MATCH "Copyright \\(c\\) ([^\n]+)\n+(.*[^\n])" tq_license "${tq_license}")
set(tq_copyright_holder ${CMAKE_MATCH_1})
string(REGEX REPLACE "\n\n" "\n.\n" tq_license_text "${CMAKE_MATCH_2}")
string(REPLACE "\n" "\n " tq_license_text " ${tq_license_text}")
file(WRITE ${tq_doc_dir}/copyright
"Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: TarquenListener
Upstream-Contact: ${TQ_PACKAGE_MAINTAINER}

Files: *
Copyright: ${tq_copyright_holder}
License: Expat
${tq_license_text}
")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/LICENSE)
set(tq_pairs ${tq_packages})
while(tq_pairs)
  list(POP_FRONT tq_pairs component package)
  string(TOUPPER ${component} upper)
  set(CPACK_DEBIAN_${upper}_PACKAGE_NAME ${package})
  install(FILES ${tq_doc_dir}/copyright ${tq_doc_dir}/changelog.gz
    DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}
    COMPONENT ${component} EXCLUDE_FROM_ALL)
endwhile()

include(CPack)
