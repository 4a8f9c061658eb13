# Compiles every header of one layer on its own with only the include roots
# that the layer may see, so that a header that reaches up, or one that does
# not include what it needs, fails here.
#   cmake -DCOMPILER=... -DINCLUDES=<dir;dir...> -DHEADERS=<file;file...> -P check_headers.cmake
foreach(var COMPILER INCLUDES HEADERS)
  if(NOT DEFINED ${var})
    message(FATAL_ERROR "check_headers: ${var} is not set")
  endif()
endforeach()

set(flags -std=c++20 -fsyntax-only -x c++)
foreach(dir IN LISTS INCLUDES)
  if(dir)
    list(APPEND flags -I${dir})
  endif()
endforeach()

set(failed 0)
foreach(header IN LISTS HEADERS)
  execute_process(COMMAND ${COMPILER} ${flags} ${header}
    RESULT_VARIABLE result ERROR_VARIABLE errors OUTPUT_QUIET)
  if(NOT result EQUAL 0)
    message("${header} does not compile on its own within its layer:\n${errors}")
    set(failed 1)
  endif()
endforeach()
if(failed)
  message(FATAL_ERROR "check_headers: some headers reach outside their layer")
endif()
