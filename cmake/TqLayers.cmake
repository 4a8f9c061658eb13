# The layers. Each folder is a library target that sees only its own headers
# and the faces of the layers it names: include roots are directories of the
# build tree that hold links to exactly those folders and headers. An include
# that reaches up, sideways, past a layer it does not name, or into another
# folder's internal headers then fails to build ("No such file").
#
#   tq_layer(<target> [PLATFORM] FOLDER <folder> [USES <target>...]
#            [FACE <header>...] [PUBLIC_HEADERS <header>...] SOURCES <source>...)
#
# A layer has two roots. Its own root, which only its sources see, links its
# whole folder and its PUBLIC_HEADERS. Its face, which the layers that name it
# in USES see, links only the FACE headers of its folder (named relative to
# the folder) and its PUBLIC_HEADERS. USES are private: a layer sees the faces
# of the layers it names and nothing of what those name in turn, so a header
# of a face that includes another layer's header needs that layer named too.
#
# PUBLIC_HEADERS are installed headers that belong to the layer, named
# relative to include/tarquen (for example basic_socket.h or
# platform/variant.h). The module and the internal static library are both
# made of the module layers' objects; the platform's layers make the shared
# platform library.

set(TQ_LAYER_ROOTS ${CMAKE_BINARY_DIR}/layers)

# Makes an empty include root for target and sets <target>_ROOT to it.
function(tq_include_root target)
  set(root ${TQ_LAYER_ROOTS}/${target})
  file(REMOVE_RECURSE ${root})
  file(MAKE_DIRECTORY ${root}/tarquen)
  set(${target}_ROOT ${root} PARENT_SCOPE)
endfunction()

# Links root/name to target_path, making the folders of name as needed.
function(tq_link_into root name target_path)
  get_filename_component(parent ${root}/${name} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${target_path} ${root}/${name} SYMBOLIC)
endfunction()

# Gives target (made already) the two roots of folder, and sees the faces of
# uses through private links. Sets the target properties TQ_FOLDER, TQ_USES,
# TQ_FACE (the face's headers, as paths in the source tree) and TQ_OWN_ROOT.
function(tq_folder_roots target)
  cmake_parse_arguments(ARG "" "FOLDER" "USES;FACE;PUBLIC_HEADERS" ${ARGN})
  tq_include_root(${target})
  set(own ${${target}_ROOT})
  tq_include_root(${target}.face)
  set(face ${${target}.face_ROOT})

  tq_link_into(${own} ${ARG_FOLDER} ${PROJECT_SOURCE_DIR}/${ARG_FOLDER})
  set(face_files "")
  foreach(header IN LISTS ARG_FACE)
    set(file ${PROJECT_SOURCE_DIR}/${ARG_FOLDER}/${header})
    if(NOT EXISTS ${file})
      message(FATAL_ERROR "${target}: face header ${ARG_FOLDER}/${header} does not exist")
    endif()
    tq_link_into(${face} ${ARG_FOLDER}/${header} ${file})
    list(APPEND face_files ${file})
  endforeach()
  foreach(header IN LISTS ARG_PUBLIC_HEADERS)
    set(file ${PROJECT_SOURCE_DIR}/include/tarquen/${header})
    tq_link_into(${own} tarquen/${header} ${file})
    tq_link_into(${face} tarquen/${header} ${file})
    list(APPEND face_files ${file})
  endforeach()

  target_include_directories(${target}
    PRIVATE $<BUILD_INTERFACE:${own}> INTERFACE $<BUILD_INTERFACE:${face}>)
  target_link_libraries(${target} PRIVATE ${ARG_USES})
  set_target_properties(${target} PROPERTIES
    TQ_FOLDER ${ARG_FOLDER} TQ_USES "${ARG_USES}" TQ_FACE "${face_files}" TQ_OWN_ROOT ${own})
endfunction()

# One layer: an OBJECT library of the folder's sources. The module's layers
# go into the module and the internal library (TQ_LAYERS); with PLATFORM, a
# layer of the platform goes into the shared tq_platform (TQ_PLATFORM_LAYERS).
function(tq_layer target)
  cmake_parse_arguments(ARG "PLATFORM" "FOLDER" "USES;FACE;PUBLIC_HEADERS;SOURCES" ${ARGN})
  add_library(${target} OBJECT ${ARG_SOURCES})
  tq_folder_roots(${target} FOLDER ${ARG_FOLDER} USES ${ARG_USES} FACE ${ARG_FACE}
    PUBLIC_HEADERS ${ARG_PUBLIC_HEADERS})
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  if(ARG_PLATFORM)
    set_property(GLOBAL APPEND PROPERTY TQ_PLATFORM_LAYERS ${target})
  else()
    set_property(GLOBAL APPEND PROPERTY TQ_LAYERS ${target})
  endif()
endfunction()
