# Every top directory is a room (README, "Layout"), and each room's library
# gives its users one include root that holds that room alone, so that a
# room sees its own headers and those of the rooms it links, and the
# compiler finds no header of any other room.  Headers are included as
# "room/x.h" from the source tree; the root of a room is a directory of the
# build tree with one symbolic link in it, named like the room, to the
# room's directory:
#
#     ${PROJECT_BINARY_DIR}/include-roots/decode/decode -> ${PROJECT_SOURCE_DIR}/decode
#
# The format's decoder core gets the same (format/CMakeLists.txt).

# Makes ROOM's include root and sets OUT_VAR to it.
function(devade_include_root room out_var)
  set(root ${PROJECT_BINARY_DIR}/include-roots/${room})
  file(MAKE_DIRECTORY ${root})
  file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${room} ${root}/${room} SYMBOLIC)
  set(${out_var} ${root} PARENT_SCOPE)
endfunction()

# The module's rooms add their sources (relative to the room's directory)
# to the module's whole list, which the static module and the fuzz build
# compile once more: devade_module_sources() gives that list back as full
# paths, in the order of their names.  (The order of the static module's
# objects decides the layout of its code, so it stays put whichever room is
# read first.)
function(devade_add_module_sources)
  foreach(source IN LISTS ARGN)
    set_property(GLOBAL APPEND PROPERTY DEVADE_MODULE_SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${source})
  endforeach()
endfunction()

function(devade_module_sources out_var)
  get_property(sources GLOBAL PROPERTY DEVADE_MODULE_SOURCES)
  list(SORT sources)
  set(${out_var} ${sources} PARENT_SCOPE)
endfunction()

# A room's library: devade_room(ROOM TARGET STATIC|OBJECT SOURCES ...
# [LINKS ...] [INCLUDES ...] [MODULE]) builds TARGET from the room's
# SOURCES, gives it the room's include root (and INCLUDES, directories of
# libraries outside the project) and links LINKS, the rooms directly below
# it, so that they reach its users too.  MODULE marks a room of the module,
# whose sources the static module and the fuzz build compile once more.
function(devade_room room target kind)
  cmake_parse_arguments(PARSE_ARGV 3 arg "MODULE" "" "SOURCES;LINKS;INCLUDES")
  add_library(${target} ${kind} ${arg_SOURCES})
  devade_include_root(${room} root)
  target_include_directories(${target} PUBLIC ${root} ${arg_INCLUDES})
  target_link_libraries(${target} PUBLIC ${arg_LINKS})
  if(arg_MODULE)
    devade_add_module_sources(${arg_SOURCES})
  endif()
endfunction()
