# Installs the build tree into a scratch prefix and uses the install as a
# user would: the consumer built through the CMake package and through
# pkg-config, the installed module registered with the installed tqregsvr in a
# registry of the test's own and the object created by its name, and an
# installed tool started from the prefix.
foreach(var BUILD_DIR SOURCE_DIR WORK_DIR CXX)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "install_test: ${var} is not set")
  endif()
endforeach()

file(REMOVE_RECURSE ${WORK_DIR})
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "install_test: '${ARGN}' failed (${result}):\n${out}\n${err}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

# Through the CMake package.
run(${CMAKE_COMMAND} -S ${SOURCE_DIR}/project -B ${WORK_DIR}/build -G Ninja
    -DCMAKE_PREFIX_PATH=${prefix})
run(${CMAKE_COMMAND} --build ${WORK_DIR}/build)
run(${WORK_DIR}/build/consumer)

# The object made by its program identifier.
file(GLOB_RECURSE module ${prefix}/*/libTarquenListener.so)
set(registry ${WORK_DIR}/registry.db)
run(${prefix}/bin/tqregsvr --registry ${registry} ${module})
set(ENV{TARQUEN_REGISTRY} ${registry})
run(${WORK_DIR}/build/consumer --create-by-name)
unset(ENV{TARQUEN_REGISTRY})

# Through pkg-config, with only what the .pc file says.
file(GLOB_RECURSE pc_files ${prefix}/*/TarquenListener.pc)
get_filename_component(pc_dir "${pc_files}" DIRECTORY)
set(ENV{PKG_CONFIG_PATH} ${pc_dir})
run(pkg-config --cflags --libs TarquenListener)
separate_arguments(pc_flags UNIX_COMMAND "${run_output}")
run(${CXX} -std=c++20 ${SOURCE_DIR}/consumer.cc ${pc_flags} -o ${WORK_DIR}/pc_consumer)
get_filename_component(lib_dir ${pc_dir} DIRECTORY)
set(ENV{LD_LIBRARY_PATH} ${lib_dir})
run(${WORK_DIR}/pc_consumer)
unset(ENV{LD_LIBRARY_PATH})

# An installed tool finds the libraries beside it.
run(${prefix}/bin/tqserve --help)
