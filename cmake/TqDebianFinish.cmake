# Run by CPack after it made the Debian packages (CPACK_POST_BUILD_SCRIPTS),
# with CPACK_PACKAGE_FILES: rebuilds each package, compressed with xz, and
# mends where CPack's form is not what Debian's tools make.
#  - A package of shared libraries activates the ldconfig trigger instead of
#    calling ldconfig from postinst and postrm.
#  - A -dbgsym package gets debug files that are compressed (as Debian's
#    are) and not executable, a list of their checksums (CPack writes its own
#    paths there), and its usr/share/doc folder as a link to that of the
#    package it serves.
foreach(package IN LISTS CPACK_PACKAGE_FILES)
  get_filename_component(name ${package} NAME)
  if(NOT name MATCHES "\\.d?deb$")
    continue()  # another generator's
  endif()
  set(tree ${CPACK_TOPLEVEL_DIRECTORY}/finish/${name})
  file(REMOVE_RECURSE ${tree})
  file(MAKE_DIRECTORY ${CPACK_TOPLEVEL_DIRECTORY}/finish)
  execute_process(COMMAND dpkg-deb --raw-extract ${package} ${tree} COMMAND_ERROR_IS_FATAL ANY)
  set(control ${tree}/DEBIAN)

  if(EXISTS ${control}/shlibs)
    file(REMOVE ${control}/postinst ${control}/postrm)
    file(WRITE ${control}/triggers "activate-noawait ldconfig\n")
  endif()

  file(STRINGS ${control}/control package_name REGEX "^Package: ")
  string(REGEX REPLACE "^Package: " "" package_name "${package_name}")
  if(package_name MATCHES "^(.+)-dbgsym$")
    file(MAKE_DIRECTORY ${tree}/usr/share/doc)
    file(CREATE_LINK ${CMAKE_MATCH_1} ${tree}/usr/share/doc/${package_name} SYMBOLIC)
    file(GLOB_RECURSE debug_files RELATIVE ${tree} ${tree}/usr/lib/debug/*)
    set(sums "")
    foreach(file IN LISTS debug_files)
      execute_process(COMMAND objcopy --compress-debug-sections ${tree}/${file}
        COMMAND_ERROR_IS_FATAL ANY)
      file(CHMOD ${tree}/${file} PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
      file(MD5 ${tree}/${file} sum)
      string(APPEND sums "${sum}  ${file}\n")
    endforeach()
    file(WRITE ${control}/md5sums "${sums}")
  endif()

  execute_process(COMMAND dpkg-deb --root-owner-group -Zxz --threads-max=4 --build ${tree} ${package}
    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  file(REMOVE_RECURSE ${tree})
endforeach()
