# Builds the Debian packages of the build tree with CPack and checks them as
# a Debian user would meet them: what each package holds and declares, and
# that they install, serve and remove cleanly with dpkg in a root folder of
# the test's own (never on this machine's system).
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CXX VERSION LIBDIR)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "package_test: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY ${BUILD_DIR}
    RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "package_test: '${ARGN}' failed (${result}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()
function(fail)
  string(JOIN "" message ${ARGN})
  message(FATAL_ERROR "package_test: ${message}")
endfunction()

run(cpack -G DEB -B ${WORK_DIR})

set(lib usr/${LIBDIR})
set(runtime libtarquenlistener1)
set(dev libtarquenlistener-dev)
set(tools tarquen-listener-tools)
set(packages ${runtime} ${dev} ${tools} ${runtime}-dbgsym ${tools}-dbgsym)
set(runtime_dependency "${runtime} (= ${VERSION})")

# What each package holds; "!" before a path: what it must not hold.
set(runtime_files ${lib}/libTarquenListener.so.1 ${lib}/libTarquenListener.so.${VERSION}
  ${lib}/libTarquenPlatform.so.1 ${lib}/libTarquenPlatform.so.${VERSION}
  !${lib}/libTarquenListener.so !usr/include/ !usr/bin/)
set(dev_files ${lib}/libTarquenListener.so ${lib}/libTarquenPlatform.so
  usr/include/tarquen/tq_data.h usr/include/tarquen/basic_socket.h
  usr/include/tarquen/tq_listener.h usr/include/tarquen/tq_listener_object.h
  usr/include/tarquen/platform/variant.h usr/include/tarquen/platform/object_creation.h
  usr/include/tarquen/platform/server_module.h
  ${lib}/cmake/TarquenListener/TarquenListenerConfig.cmake ${lib}/pkgconfig/TarquenListener.pc
  !${lib}/libTarquenListener.so.1 !usr/bin/)
set(tools_files)
foreach(tool tqserve tqclient tqbench tqregsvr)
  list(APPEND tools_files usr/bin/${tool} usr/share/man/man1/${tool}.1.gz)
endforeach()
list(APPEND tools_files !usr/lib/ !usr/include/)

function(expect_package_file package file)
  if(NOT EXISTS ${WORK_DIR}/${file})
    file(GLOB found RELATIVE ${WORK_DIR} ${WORK_DIR}/*deb)
    fail("no package ${file} among ${found}")
  endif()
endfunction()

# The fields of a package that Debian's tools and users read.
function(check_control package file)
  run(dpkg-deb --field ${WORK_DIR}/${file} Package Version Maintainer Description Depends)
  set(control "${run_output}")
  foreach(field "Package: ${package}\n" "Version: ${VERSION}\n")
    string(FIND "${control}" "${field}" at)
    if(at EQUAL -1)
      fail("${file} lacks \"${field}\":\n${control}")
    endif()
  endforeach()
  if(NOT control MATCHES "\nMaintainer: [^<\n]+ <[^@>\n]+@[^>\n]+>\n" OR control MATCHES "localhost")
    fail("${file} names no maintainer with an address:\n${control}")
  endif()
  if(package MATCHES "-dbgsym$")
    return()  # described as debug symbols of their package
  endif()
  # A summary line, then a description of several lines.
  if(NOT control MATCHES "\nDescription: [^\n]+\n [^\n]+\n [^\n]+\n")
    fail("${file} has no long description:\n${control}")
  endif()
endfunction()

function(check_contents package file expected)
  run(dpkg-deb --contents ${WORK_DIR}/${file})
  set(contents "${run_output}")
  foreach(path IN LISTS expected)
    string(REGEX REPLACE "^!" "" bare ${path})
    string(REGEX MATCH " \\./${bare}[\n /]" found "${contents}")
    if(path MATCHES "^!" AND found)
      fail("${file} holds ${bare}, which belongs elsewhere:\n${contents}")
    elseif(NOT path MATCHES "^!" AND NOT found)
      fail("${file} lacks ${bare}:\n${contents}")
    endif()
  endforeach()
  foreach(build_only _test tq_internal)
    string(FIND "${contents}" "${build_only}" at)
    if(NOT at EQUAL -1)
      fail("${file} holds a build-only file (${build_only})")
    endif()
  endforeach()
endfunction()

# Every package but a -dbgsym one has its copyright and changelog; the
# changelog is Debian's and names the packages' version.
function(check_documents package file)
  set(doc ${WORK_DIR}/unpacked/${package}/usr/share/doc/${package})
  if(package MATCHES "^(.+)-dbgsym$")
    if(NOT IS_SYMLINK ${doc})
      fail("${file}: usr/share/doc/${package} is not a link to ${CMAKE_MATCH_1}")
    endif()
    return()
  endif()
  foreach(name copyright changelog.gz)
    if(NOT EXISTS ${doc}/${name})
      fail("${file} lacks usr/share/doc/${package}/${name}")
    endif()
  endforeach()
  file(READ ${doc}/copyright copyright)
  if(NOT copyright MATCHES "^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
     OR NOT copyright MATCHES "\nLicense: Expat\n Permission is hereby granted")
    fail("${file}: usr/share/doc/${package}/copyright is not in Debian's form:\n${copyright}")
  endif()
  execute_process(COMMAND gzip -dc ${doc}/changelog.gz OUTPUT_FILE ${WORK_DIR}/changelog
    COMMAND_ERROR_IS_FATAL ANY)
  run(dpkg-parsechangelog -l ${WORK_DIR}/changelog -S Version)
  if(NOT run_output STREQUAL "${VERSION}\n")
    fail("the changelog of ${file} starts at version ${run_output}, the packages are ${VERSION}")
  endif()
endfunction()

# ELF files are stripped; their symbols are in the -dbgsym package, found by
# the file's build id.
function(check_stripped package file)
  file(GLOB_RECURSE elf_files ${WORK_DIR}/unpacked/${package}/usr/bin/*
    ${WORK_DIR}/unpacked/${package}/usr/lib/*.so.*)
  foreach(elf IN LISTS elf_files)
    if(IS_SYMLINK ${elf})
      continue()
    endif()
    run(readelf --sections --notes ${elf})
    if(run_output MATCHES "\\.debug_info|\\.symtab")
      fail("${elf} in ${file} is not stripped")
    endif()
    string(REGEX MATCH "Build ID: ([0-9a-f][0-9a-f])([0-9a-f]+)" id "${run_output}")
    set(symbols ${WORK_DIR}/unpacked/${package}-dbgsym/usr/lib/debug/.build-id/${CMAKE_MATCH_1}/${CMAKE_MATCH_2}.debug)
    if(NOT EXISTS ${symbols})
      fail("the symbols of ${elf} are not in ${package}-dbgsym (build id ${id})")
    endif()
  endforeach()
endfunction()

run(dpkg --print-architecture)
string(STRIP "${run_output}" architecture)
foreach(package IN LISTS packages)
  # CPack names a -dbgsym package .ddeb; dpkg takes it as any other.
  set(suffix deb)
  if(package MATCHES "-dbgsym$")
    set(suffix ddeb)
  endif()
  set(file ${package}_${VERSION}_${architecture}.${suffix})
  set(file_${package} ${file})
  expect_package_file(${package} ${file})
  check_control(${package} ${file})
  file(MAKE_DIRECTORY ${WORK_DIR}/unpacked)
  run(dpkg-deb --extract ${WORK_DIR}/${file} ${WORK_DIR}/unpacked/${package})
endforeach()
foreach(package IN LISTS packages)
  check_documents(${package} ${file_${package}})
endforeach()
check_contents(${runtime} ${file_${runtime}} "${runtime_files}")
check_contents(${dev} ${file_${dev}} "${dev_files}")
check_contents(${tools} ${file_${tools}} "${tools_files}")
check_stripped(${runtime} ${file_${runtime}})
check_stripped(${tools} ${file_${tools}})

# The runtime package is named after the libraries' SONAME, tells programs
# built against it which package they need (shlibs), and has the dynamic
# linker's cache renewed by the ldconfig trigger, not by scripts.
run(readelf --dynamic ${WORK_DIR}/unpacked/${runtime}/${lib}/libTarquenListener.so.${VERSION})
if(NOT run_output MATCHES "Library soname: \\[libTarquenListener\\.so\\.1\\]")
  fail("libTarquenListener.so.${VERSION} has not the SONAME libTarquenListener.so.1")
endif()
run(dpkg-deb --info ${WORK_DIR}/${file_${runtime}} shlibs triggers)
if(NOT run_output MATCHES "libTarquenListener 1 ${runtime} \\(>= ${VERSION}\\)\n"
   OR NOT run_output MATCHES "activate-noawait ldconfig")
  fail("${runtime} lacks its shlibs or its ldconfig trigger:\n${run_output}")
endif()
foreach(package IN LISTS packages)
  execute_process(COMMAND dpkg-deb --info ${WORK_DIR}/${file_${package}} postinst
    RESULT_VARIABLE no_script OUTPUT_QUIET ERROR_QUIET)
  if(no_script EQUAL 0)
    fail("${package} has a postinst script")
  endif()
endforeach()
# Each package depends on what it uses: the system's libraries found by
# dpkg-shlibdeps, and the runtime package of this very version.
foreach(package ${runtime} ${dev} ${tools})
  run(dpkg-deb --field ${WORK_DIR}/${file_${package}} Depends)
  string(FIND "${run_output}" "${runtime_dependency}" at)
  if(NOT package STREQUAL runtime AND at EQUAL -1)
    fail("${package} does not depend on ${runtime_dependency}: ${run_output}")
  endif()
  if(NOT package STREQUAL dev AND NOT run_output MATCHES "libc6 \\(>= ")
    fail("${package} names no dependency on the system's libraries: ${run_output}")
  endif()
endforeach()
run(gzip -dc ${WORK_DIR}/unpacked/${tools}/usr/share/man/man1/tqserve.1.gz)
if(NOT run_output MATCHES "\n\\.TH TQSERVE \"1\" [^\n]* \"tqserve ${VERSION}\"" OR
   NOT run_output MATCHES "\n\\.SH OPTIONS\n.*TCP port to listen on")
  fail("the man page of tqserve is not a page of this version with its options")
endif()

# Installed with dpkg into a root folder whose package database knows only
# the system packages that ours depend on, as installed here.
set(root ${WORK_DIR}/root)
set(admin ${root}/var/lib/dpkg)
file(MAKE_DIRECTORY ${admin}/info ${admin}/updates ${admin}/triggers)
file(WRITE ${admin}/status "")
run(dpkg-deb --field ${WORK_DIR}/${file_${tools}} Depends)
string(REGEX MATCHALL "(^|, )[a-z0-9.+-]+" system_packages "${run_output}")
list(TRANSFORM system_packages REPLACE "^, " "")
list(REMOVE_ITEM system_packages ${runtime})
foreach(system_package IN LISTS system_packages)
  run(dpkg-query --status ${system_package})
  file(APPEND ${admin}/status "${run_output}\n")
  run(dpkg-query --show --showformat=\${binary:Package} ${system_package})
  file(TOUCH ${admin}/info/${run_output}.list)
endforeach()
set(dpkg dpkg --root=${root} --log=/dev/null --force-not-root)
set(package_files)
foreach(package IN LISTS packages)
  list(APPEND package_files ${WORK_DIR}/${file_${package}})
endforeach()
run(${dpkg} --install ${package_files})

function(expect_installed package installed)
  execute_process(COMMAND dpkg-query --root=${root} --show --showformat=\${db:Status-Abbrev}
    ${package} OUTPUT_VARIABLE status ERROR_QUIET)
  if(installed AND NOT status MATCHES "^ii")
    fail("${package} is not installed after dpkg --install: \"${status}\"")
  elseif(NOT installed AND NOT status STREQUAL "")
    fail("${package} is left in dpkg's database as \"${status}\"")
  endif()
endfunction()
foreach(package IN LISTS packages)
  expect_installed(${package} TRUE)
endforeach()

# The installed tool runs and reports the packages' version, and a program
# builds and runs with what the -dev package's pkg-config file says.
run(${root}/usr/bin/tqserve --version)
if(NOT run_output MATCHES "^tqserve ${VERSION},")
  fail("the installed tqserve reports \"${run_output}\", the packages are ${VERSION}")
endif()
set(ENV{PKG_CONFIG_PATH} ${root}/${lib}/pkgconfig)
run(pkg-config --cflags --libs TarquenListener)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run(${CXX} -std=c++20 ${SOURCE_DIR}/consumer.cc ${pc_flags} -o ${WORK_DIR}/pc_consumer)
set(ENV{LD_LIBRARY_PATH} ${root}/${lib})
run(${WORK_DIR}/pc_consumer)
unset(ENV{LD_LIBRARY_PATH})

# Removed, then purged: nothing of ours is left, neither files nor records.
run(${dpkg} --remove ${tools}-dbgsym ${tools})
expect_installed(${tools} FALSE)
if(EXISTS ${root}/usr/bin/tqserve OR NOT EXISTS ${root}/${lib}/libTarquenListener.so.1)
  fail("dpkg --remove ${tools} removed other than the tools")
endif()
run(${dpkg} --purge ${runtime}-dbgsym ${dev} ${runtime})
foreach(package IN LISTS packages)
  expect_installed(${package} FALSE)
endforeach()
file(GLOB_RECURSE left LIST_DIRECTORIES true RELATIVE ${root} ${root}/*)
list(FILTER left EXCLUDE REGEX "^var($|/lib($|/dpkg))")
if(left)
  fail("after dpkg --purge the root still holds ${left}")
endif()
