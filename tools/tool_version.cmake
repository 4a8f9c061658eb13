# Writes OUTPUT from TEMPLATE with the project's VERSION and the commit of the
# checkout at SOURCE_DIR. Run at every build (cmake -P), so that a new commit
# shows without configuring again; OUTPUT is rewritten only when its text
# changes, so an unchanged commit rebuilds nothing.
#   -DGIT=<git or empty> -DSOURCE_DIR=... -DVERSION=... -DTEMPLATE=... -DOUTPUT=...
set(TQ_COMMIT "unknown (not built from a git checkout)")
if(GIT)
  execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --show-toplevel
    OUTPUT_VARIABLE top RESULT_VARIABLE top_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
  # A source tree unpacked inside some other checkout is not built from it.
  if(NOT top_failed)
    file(REAL_PATH "${top}" top)
    file(REAL_PATH "${SOURCE_DIR}" source)
  endif()
  if(NOT top_failed AND top STREQUAL source)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} rev-parse --short=12 HEAD
      OUTPUT_VARIABLE hash RESULT_VARIABLE hash_failed OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    execute_process(COMMAND ${GIT} -C ${SOURCE_DIR} diff --quiet HEAD --
      RESULT_VARIABLE modified OUTPUT_QUIET ERROR_QUIET)
    if(NOT hash_failed)
      set(TQ_COMMIT "${hash}")
      if(modified EQUAL 1)
        string(APPEND TQ_COMMIT " with local changes")
      endif()
    endif()
  endif()
endif()
set(TQ_VERSION "${VERSION}")
configure_file(${TEMPLATE} ${OUTPUT} @ONLY)
