# The module is the stub of every self-extractor, and a self-extractor is
# carried to other machines: it must start wherever Linux runs, with no
# libraries of the machine that built it, and carry no debug information
# into every archive made with it.  So the module is linked statically and
# stripped in every build type.  A sanitizer build can't be static (the
# sanitizer runtimes are shared libraries); there it stays as it is, fit for
# the tests but not for handing out, and devade-pack warns when given it.
#
# In build types with debug information the debug part is kept beside the
# module as devade.debug, found by gdb through the module's debug link.
#
# The module's code throws nothing, asks for no type at run time and runs on
# one thread, so the static module is built from a copy of its code
# (SOURCES, with the include directories and definitions of LIBRARY, the same
# code the tests link) compiled without exceptions, RTTI and locks around
# the first use of a local static, each function and object in a section of
# its own for the linker to drop when unused.  Nothing in it then draws in
# the C++ runtime's exception objects and personality routine, type
# information or the terminate handler that demangles: some 66 KB less.
# The dynamic module links LIBRARY itself.
option(DEVADE_STATIC_STUB "Link the module statically and strip it" ON)

# Static libraries the static module links beside its own code (a list;
# the security envelope's check brings libsodium.a).
set(DEVADE_STUB_EXTRA_LIBS "" CACHE STRING "Static libraries linked into the static module")

function(devade_static_stub target)
  cmake_parse_arguments(PARSE_ARGV 1 stub "" "LIBRARY" "SOURCES")
  if(DEVADE_SANITIZE OR DEVADE_FUZZ OR NOT DEVADE_STATIC_STUB)
    message(STATUS "devade: the module ${target} is linked dynamically and keeps its symbols")
    set_property(TARGET ${target} PROPERTY DEVADE_STATIC_STUB OFF)
    target_link_libraries(${target} PRIVATE ${stub_LIBRARY})
    return()
  endif()
  set_property(TARGET ${target} PROPERTY DEVADE_STATIC_STUB ON)
  set(code ${target}_static_code)
  add_library(${code} STATIC ${stub_SOURCES})
  target_include_directories(${code} PUBLIC
    $<TARGET_PROPERTY:${stub_LIBRARY},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${code} PUBLIC
    $<TARGET_PROPERTY:${stub_LIBRARY},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(${code} PUBLIC
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffunction-sections -fdata-sections)
  target_link_libraries(${target} PRIVATE ${code} ${DEVADE_STUB_EXTRA_LIBS})
  target_link_options(${target} PRIVATE -static -Wl,--gc-sections)
  # llvm-objcopy and llvm-strip (what CMake takes with clang) refuse a static
  # glibc program; binutils' tools handle it.
  set(objcopy ${CMAKE_OBJCOPY})
  set(strip ${CMAKE_STRIP})
  if(objcopy MATCHES "llvm-" OR strip MATCHES "llvm-")
    find_program(DEVADE_GNU_OBJCOPY objcopy)
    find_program(DEVADE_GNU_STRIP strip)
    set(objcopy ${DEVADE_GNU_OBJCOPY})
    set(strip ${DEVADE_GNU_STRIP})
  endif()
  if(CMAKE_BUILD_TYPE MATCHES "^(Debug|RelWithDebInfo)$" AND objcopy AND strip)
    add_custom_command(TARGET ${target} POST_BUILD
      COMMAND ${objcopy} --only-keep-debug $<TARGET_FILE:${target}> $<TARGET_FILE:${target}>.debug
      COMMAND ${strip} --strip-all $<TARGET_FILE:${target}>
      COMMAND ${objcopy} --add-gnu-debuglink=$<TARGET_FILE:${target}>.debug $<TARGET_FILE:${target}>
      WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
      VERBATIM)
  else()
    target_link_options(${target} PRIVATE -s)
  endif()
endfunction()
