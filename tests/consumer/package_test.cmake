# Builds the Debian package of the build tree with CPack, checks that it holds
# what a user installs, and runs a tool from the unpacked package.
foreach(var BUILD_DIR WORK_DIR)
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

run(cpack -G DEB -B ${WORK_DIR})
file(GLOB package ${WORK_DIR}/*.deb)
run(dpkg-deb --contents ${package})
set(contents "${run_output}")
foreach(expected
    usr/lib/libTarquenListener.so.1 usr/lib/libTarquenPlatform.so.1
    usr/include/tarquen/tq_data.h usr/include/tarquen/basic_socket.h
    usr/include/tarquen/tq_listener.h usr/include/tarquen/tq_listener_object.h
    usr/include/tarquen/platform/variant.h usr/include/tarquen/platform/object_creation.h
    usr/include/tarquen/platform/server_module.h
    usr/lib/cmake/TarquenListener/TarquenListenerConfig.cmake
    usr/lib/pkgconfig/TarquenListener.pc
    usr/bin/tqserve usr/bin/tqclient usr/bin/tqbench usr/bin/tqregsvr)
  string(REGEX MATCH "\\./${expected}[\n ]" found "${contents}")
  if(NOT found)
    message(FATAL_ERROR "package_test: the package lacks ${expected}:\n${contents}")
  endif()
endforeach()
foreach(unexpected _test tq_internal)
  string(FIND "${contents}" "${unexpected}" at)
  if(NOT at EQUAL -1)
    message(FATAL_ERROR "package_test: the package holds a build-only file (${unexpected})")
  endif()
endforeach()
run(dpkg-deb --field ${package} Depends)
if(NOT run_output MATCHES "libc6")
  message(FATAL_ERROR "package_test: the package names no dependencies: ${run_output}")
endif()

run(dpkg-deb --extract ${package} ${WORK_DIR}/root)
run(${WORK_DIR}/root/usr/bin/tqserve --help)
run(${WORK_DIR}/root/usr/bin/tqregsvr --help)
