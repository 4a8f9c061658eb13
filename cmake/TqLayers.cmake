# The module's layers. Each folder is an OBJECT library that sees only its own
# headers and those of the layers it uses: its include root is a directory of
# the build tree that holds links to exactly those folders and public headers.
# An include that reaches up or sideways then fails to build ("No such file").
#
#   tq_layer(<target> FOLDER <folder> [USES <target>...] [PUBLIC_HEADERS <header>...]
#            SOURCES <source>...)
#
# PUBLIC_HEADERS are the installed headers that belong to this layer, named
# relative to include/tarquen (for example basic_socket.h or platform). The
# module and the internal static library are both made of the layers' objects.

set(TQ_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# Makes an empty include root for target and sets <target>_ROOT to it.
function(tq_include_root target)
  set(root ${TQ_LAYER_ROOTS}/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/tarquen)
  set(${target}_ROOT ${root} PARENT_SCOPE)
endfunction()

function(tq_link_into root name target_path)
  file(CREATE_LINK ${target_path} ${root}/${name} SYMBOLIC)
endfunction()

function(tq_layer target)
  cmake_parse_arguments(ARG "" "FOLDER" "USES;PUBLIC_HEADERS;SOURCES" ${ARGN})
  tq_include_root(${target})
  set(root ${${target}_ROOT})
  tq_link_into(${root} ${ARG_FOLDER} ${PROJECT_SOURCE_DIR}/${ARG_FOLDER})
  foreach(header IN LISTS ARG_PUBLIC_HEADERS)
    tq_link_into(${root} tarquen/${header} ${PROJECT_SOURCE_DIR}/include/tarquen/${header})
  endforeach()

  add_library(${target} OBJECT ${ARG_SOURCES})
  target_include_directories(${target} PUBLIC $<BUILD_INTERFACE:${root}>)
  target_link_libraries(${target} PUBLIC ${ARG_USES})
  set_target_properties(${target} PROPERTIES
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON TQ_FOLDER ${ARG_FOLDER})
  set_property(GLOBAL APPEND PROPERTY TQ_LAYERS ${target})
endfunction()
