# The tools' man pages, section 1, made at build time by help2man from each
# tool's own --help, so that a page says what its tool does; the sections
# that --help lacks (exit status, see also) come from tools/man_page.h2m.
# Installed compressed under share/man/man1.
find_program(TQ_HELP2MAN help2man)
if(NOT TQ_HELP2MAN)
  message(FATAL_ERROR "help2man makes the tools' man pages and is missing: install it "
    "(scripts/setup.sh build), or configure with -DTQ_BUILD_TOOLS=OFF")
endif()
find_program(TQ_GZIP gzip REQUIRED)

# tq_add_man_pages(COMPONENT component tool summary [tool summary]...): a page
# for each tool target, whose NAME line is "tool - summary".
function(tq_add_man_pages)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" COMPONENT "")
  set(pages_dir ${PROJECT_BINARY_DIR}/man)
  set(include_file ${PROJECT_SOURCE_DIR}/tools/man_page.h2m)
  set(pages)
  set(pairs ${arg_UNPARSED_ARGUMENTS})
  while(pairs)
    list(POP_FRONT pairs tool summary)
    set(page ${pages_dir}/${tool}.1)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${pages_dir}
      COMMAND ${TQ_HELP2MAN} --no-info --section=1 --version-string=${PROJECT_VERSION}
        --name=${summary} --include=${include_file} --output=${page} $<TARGET_FILE:${tool}>
      COMMAND ${TQ_GZIP} -9 -n -f ${page}
      DEPENDS ${tool} ${include_file}
      COMMENT "Making the man page of ${tool}"
      VERBATIM)
    list(APPEND pages ${page}.gz)
  endwhile()
  add_custom_target(tq_man_pages ALL DEPENDS ${pages})
  install(FILES ${pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1 COMPONENT ${arg_COMPONENT})
endfunction()
