# tq_debian_changelog(MARKDOWN file OUTPUT file SOURCE name MAINTAINER text):
# writes the changes of CHANGELOG.md as a Debian changelog, compressed as
# Debian packages ship it (gzip -9n), one entry per version:
#
#   ## 1.0.0 (2027-01-02)          tarquen-listener (1.0.0) unstable; urgency=medium
#   ### Added                   ->
#   - A change that goes             Added:
#     on here.                       * A change that goes
#                                      on here.
#
#                                   -- MAINTAINER  Sat, 02 Jan 2027 00:00:00 +0000
#
# The lines above the first version are left out, and so, with a warning,
# are the changes under a heading of another form ("## Unreleased"): every
# entry needs its version and date.
function(tq_debian_changelog)
  cmake_parse_arguments(PARSE_ARGV 0 arg "" "MARKDOWN;OUTPUT;SOURCE;MAINTAINER" "")
  file(READ ${arg_MARKDOWN} text)
  # A list of lines. What would split or join list elements (semicolons,
  # brackets, backslashes) is kept aside meanwhile.
  string(REPLACE "\\" "<backslash>" text "${text}")
  string(REPLACE ";" "<semicolon>" text "${text}")
  string(REPLACE "[" "<open>" text "${text}")
  string(REPLACE "]" "<close>" text "${text}")
  string(REPLACE "\n" ";" lines "${text}")
  list(APPEND lines "")  # ends the last item

  set(out "")
  set(item "")  # the change being read, its lines joined
  set(trailer "")
  set(skipping FALSE)
  foreach(line IN LISTS lines)
    if(NOT item STREQUAL "" AND NOT line MATCHES "^  +[^ ]")
      tq_wrap_change("${item}" wrapped)
      string(APPEND out "${wrapped}")
      set(item "")
    endif()
    if(line MATCHES "^## ")
      set(skipping TRUE)
      if(line MATCHES "^## ([0-9][0-9A-Za-z.+~-]*) \\(([0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9])\\)$")
        set(skipping FALSE)
        set(version ${CMAKE_MATCH_1})
        execute_process(COMMAND date -u -R -d "${CMAKE_MATCH_2} 00:00:00"
          OUTPUT_VARIABLE date OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
        string(APPEND out "${trailer}${arg_SOURCE} (${version}) unstable; urgency=medium\n\n")
        set(trailer "\n -- ${arg_MAINTAINER}  ${date}\n\n")
      else()
        message(WARNING "${arg_MARKDOWN}: \"${line}\" is not a version heading "
          "(\"## VERSION (YYYY-MM-DD)\"): the Debian changelog leaves its changes out")
      endif()
    elseif(trailer STREQUAL "" OR skipping)
      # Above the first version, or under a heading that is not one.
    elseif(line MATCHES "^### (.+)$")
      set(heading "${CMAKE_MATCH_1}")
      if(NOT out MATCHES "\n\n$")
        string(APPEND out "\n")
      endif()
      string(APPEND out "  ${heading}:\n")
    elseif(line MATCHES "^- (.+)$")
      set(item "${CMAKE_MATCH_1}")
    elseif(NOT item STREQUAL "" AND line MATCHES "^ +(.+)$")
      string(APPEND item " ${CMAKE_MATCH_1}")
    endif()
  endforeach()
  if(trailer STREQUAL "")
    message(FATAL_ERROR "${arg_MARKDOWN} has no version heading (## VERSION (YYYY-MM-DD))")
  endif()
  string(APPEND out "${trailer}")
  string(REGEX REPLACE "\n\n$" "\n" out "${out}")
  string(REPLACE "<close>" "]" out "${out}")
  string(REPLACE "<open>" "[" out "${out}")
  string(REPLACE "<semicolon>" ";" out "${out}")
  string(REPLACE "<backslash>" "\\" out "${out}")

  get_filename_component(name ${arg_OUTPUT} NAME_WLE)
  get_filename_component(folder ${arg_OUTPUT} DIRECTORY)
  file(WRITE ${folder}/${name} "${out}")
  execute_process(COMMAND gzip -9 -n -f ${folder}/${name} COMMAND_ERROR_IS_FATAL ANY)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${arg_MARKDOWN})
endfunction()

# One change as "  * text", its words wrapped at 78 columns under "    ".
function(tq_wrap_change text out_var)
  string(REGEX REPLACE " +" ";" words "${text}")
  set(result "")
  set(line "  *")
  foreach(word IN LISTS words)
    # A character kept aside is one column.
    string(REGEX REPLACE "<(backslash|semicolon|open|close)>" "x" plain "${line} ${word}")
    string(LENGTH "${plain}" length)
    if(length GREATER 78 AND NOT line MATCHES "^ +\\*?$")
      string(APPEND result "${line}\n")
      set(line "   ")
    endif()
    string(APPEND line " ${word}")
  endforeach()
  set(${out_var} "${result}${line}\n" PARENT_SCOPE)
endfunction()
