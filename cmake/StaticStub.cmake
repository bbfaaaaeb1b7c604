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
# one thread but for the envelope check's (plain pthreads, which touch no
# local static), so the static module is built from a copy of its code
# (SOURCES, with the include directories and definitions of LIBRARY, the same
# code the tests link) compiled without exceptions, RTTI and locks around
# the first use of a local static, each function and object in a section of
# its own for the linker to drop when unused.  Nothing in it then draws in
# the C++ runtime's exception objects and personality routine, type
# information or the terminate handler that demangles: some 66 KB less.
# The dynamic module links LIBRARY itself.
#
# The C library is musl where it is installed (Debian's musl-tools and
# musl-dev), glibc otherwise: a static glibc program carries glibc's start-up,
# stdio and locale code, some 680 KB, into every self-extractor; musl's come
# to some 20 KB.  There is no C++ library built for musl on Debian, so g++
# compiles the module through musl's specs file, with libstdc++'s headers put
# back in front of musl's.  The module and the format code it takes use only
# the parts of the C++ library that are headers alone and need neither the
# C++ runtime nor a locale (<cstdint>, <cstring>, <array>, <bit>, <span>,
# <string_view>, <limits>, <algorithm>); <memory> is out of bounds, since it
# brings the streams and with them libstdc++'s locale headers, written against
# glibc's internals.  Nothing of libstdc++.a is linked.  The kernel's headers
# (linux/, asm/), which musl leaves to the system, are the system's.
#
#   -DDEVADE_STUB_LIBC=auto    musl where found, else glibc (the default)
#   -DDEVADE_STUB_LIBC=musl    musl, or the configuration stops
#   -DDEVADE_STUB_LIBC=glibc   glibc
#
# Libraries the static module links beyond its own code (the security
# envelope's cryptography) are given as CRYPTO_LIBS, static archives by full
# path, and the headers of theirs the module includes as CRYPTO_HEADERS
# (names below the system's include directory, such as sodium.h and
# sodium/, shown to the musl build, which doesn't search the system's glibc
# headers).  Their part of the module is counted apart from the rest.
option(DEVADE_STATIC_STUB "Link the module statically and strip it" ON)
set(DEVADE_STUB_LIBC auto CACHE STRING "C library of the static module: auto (musl where found), musl or glibc")
set_property(CACHE DEVADE_STUB_LIBC PROPERTY STRINGS auto musl glibc)

# What a static module may weigh, stripped, in bytes: the figures
# scripts/stub-size.sh holds every module to (the build's test StubSize and
# scripts/stub-check.sh run it).  The module's own part (its code, the C
# library, libgcc) has one budget for each C library; what the cryptography
# libraries add has its own.
set(DEVADE_STUB_BUDGET_MUSL 204800)     # 200 KiB
set(DEVADE_STUB_BUDGET_GLIBC 1048576)   # 1 MiB; glibc's static part alone is 680 KB
set(DEVADE_STUB_CRYPTO_BUDGET 256000)   # 250 KiB

# Sets devade_musl_options (compile options) and devade_musl_specs in the
# caller when musl can build the module here; else devade_musl_missing to
# the reason.
function(devade_find_musl)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(devade_musl_missing "musl's specs file needs g++, not ${CMAKE_CXX_COMPILER_ID}" PARENT_SCOPE)
    return()
  endif()
  find_file(DEVADE_MUSL_SPECS musl-gcc.specs
    PATHS /usr/lib/${CMAKE_SYSTEM_PROCESSOR}-linux-musl /usr/lib/musl/lib /usr/local/musl/lib
    NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
  if(NOT DEVADE_MUSL_SPECS)
    set(devade_musl_missing "no musl for ${CMAKE_SYSTEM_PROCESSOR} here (Debian: apt-get install musl-tools musl-dev)" PARENT_SCOPE)
    return()
  endif()
  # The specs file drops every system include directory; libstdc++'s come
  # back first, so that <cstring> finds musl's <string.h> behind it.
  set(options -specs=${DEVADE_MUSL_SPECS})
  set(flags -specs=${DEVADE_MUSL_SPECS})
  foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
    if(dir MATCHES "/c\\+\\+/")
      list(APPEND options "SHELL:-isystem ${dir}")
      list(APPEND flags -isystem ${dir})
    endif()
  endforeach()
  # The kernel's headers, and the cryptography libraries' headers, linked
  # into a directory of their own, searched after musl's.
  find_path(DEVADE_KERNEL_HEADERS linux/openat2.h)
  find_path(DEVADE_KERNEL_ASM_HEADERS asm/unistd.h)
  set(include_dir ${PROJECT_BINARY_DIR}/musl-include)
  file(MAKE_DIRECTORY ${include_dir})
  foreach(link linux asm-generic)
    file(CREATE_LINK ${DEVADE_KERNEL_HEADERS}/${link} ${include_dir}/${link} SYMBOLIC)
  endforeach()
  file(CREATE_LINK ${DEVADE_KERNEL_ASM_HEADERS}/asm ${include_dir}/asm SYMBOLIC)
  foreach(header IN LISTS stub_CRYPTO_HEADERS)
    set(found "")
    foreach(dir IN LISTS CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES)
      if(NOT found AND EXISTS ${dir}/${header})
        set(found ${dir}/${header})
      endif()
    endforeach()
    if(NOT found)
      message(FATAL_ERROR "devade: CRYPTO_HEADERS: no ${header} in ${CMAKE_CXX_IMPLICIT_INCLUDE_DIRECTORIES}")
    endif()
    get_filename_component(parent ${include_dir}/${header} DIRECTORY)
    file(MAKE_DIRECTORY ${parent})
    file(CREATE_LINK ${found} ${include_dir}/${header} SYMBOLIC)
  endforeach()
  # libstdc++'s configuration header asks __GLIBC_PREREQ, which musl lacks.
  set(prelude ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/musl-prelude.h)
  list(APPEND options "SHELL:-idirafter ${include_dir}" "SHELL:-include ${prelude}")
  list(APPEND flags -idirafter ${include_dir} -include ${prelude})

  # Once per specs file: a static C++ program built so must link.
  if(NOT DEVADE_MUSL_CHECKED STREQUAL DEVADE_MUSL_SPECS)
    set(probe ${PROJECT_BINARY_DIR}/CMakeFiles/devade_musl_probe.cpp)
    file(WRITE ${probe} [=[
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <span>
#include <linux/openat2.h>
int main() {
    std::array<std::uint32_t, 2> words{1, RESOLVE_BENEATH};
    return std::popcount(words[0]) == 1 && std::strlen("") == 0 ? 0 : 1;
}
]=])
    list(JOIN flags " " flag_text)
    try_compile(works ${PROJECT_BINARY_DIR}/CMakeFiles/devade_musl_probe ${probe}
      CMAKE_FLAGS "-DCMAKE_CXX_FLAGS=${flag_text} -fno-exceptions -fno-rtti"
      LINK_OPTIONS -specs=${DEVADE_MUSL_SPECS} -static
      CXX_STANDARD 20
      OUTPUT_VARIABLE log)
    if(NOT works)
      set(devade_musl_missing "a static C++ program doesn't build with ${DEVADE_MUSL_SPECS}:\n${log}" PARENT_SCOPE)
      return()
    endif()
    set(DEVADE_MUSL_CHECKED ${DEVADE_MUSL_SPECS} CACHE INTERNAL "")
  endif()
  set(devade_musl_options ${options} PARENT_SCOPE)
  set(devade_musl_specs ${DEVADE_MUSL_SPECS} PARENT_SCOPE)
endfunction()


function(devade_static_stub target)
  cmake_parse_arguments(PARSE_ARGV 1 stub "" "LIBRARY" "SOURCES;CRYPTO_LIBS;CRYPTO_HEADERS")
  if(DEVADE_SANITIZE OR DEVADE_FUZZ OR NOT DEVADE_STATIC_STUB)
    message(STATUS "devade: the module ${target} is linked dynamically and keeps its symbols")
    set_property(TARGET ${target} PROPERTY DEVADE_STATIC_STUB OFF)
    target_link_libraries(${target} PRIVATE ${stub_LIBRARY} ${stub_CRYPTO_LIBS})
    return()
  endif()
  set_property(TARGET ${target} PROPERTY DEVADE_STATIC_STUB ON)

  set(libc glibc)
  if(NOT DEVADE_STUB_LIBC STREQUAL "glibc")
    if(NOT DEVADE_STUB_LIBC MATCHES "^(auto|musl)$")
      message(FATAL_ERROR "DEVADE_STUB_LIBC is auto, musl or glibc, not ${DEVADE_STUB_LIBC}")
    endif()
    devade_find_musl()
    if(devade_musl_specs)
      set(libc musl)
    elseif(DEVADE_STUB_LIBC STREQUAL "musl")
      message(FATAL_ERROR "devade: DEVADE_STUB_LIBC=musl, but ${devade_musl_missing}")
    else()
      message(NOTICE "devade: the module ${target} is linked with glibc (some 700 KB larger): ${devade_musl_missing}")
    endif()
  endif()
  message(STATUS "devade: the module ${target} is linked statically with ${libc}")
  set_property(TARGET ${target} PROPERTY DEVADE_STUB_LIBC ${libc})

  set(code ${target}_static_code)
  add_library(${code} STATIC ${stub_SOURCES})
  target_include_directories(${code} PUBLIC
    $<TARGET_PROPERTY:${stub_LIBRARY},INTERFACE_INCLUDE_DIRECTORIES>)
  target_compile_definitions(${code} PUBLIC
    $<TARGET_PROPERTY:${stub_LIBRARY},INTERFACE_COMPILE_DEFINITIONS>)
  target_compile_options(${code} PUBLIC
    -fno-exceptions -fno-rtti -fno-threadsafe-statics -ffunction-sections -fdata-sections)
  target_link_libraries(${target} PRIVATE ${code} ${stub_CRYPTO_LIBS})
  target_link_options(${target} PRIVATE -static -Wl,--gc-sections -Wl,-Map,$<TARGET_FILE:${target}>.map)
  if(libc STREQUAL "musl")
    target_compile_options(${code} PUBLIC ${devade_musl_options})
    target_link_options(${target} PRIVATE -specs=${devade_musl_specs})
    # What libraries built for glibc ask of the C library beyond musl; an
    # object of the program's own, so that it is there for the archives
    # linked after the module's code, and each definition dropped unless used.
    target_sources(${target} PRIVATE ${PROJECT_SOURCE_DIR}/platform/musl/glibc_symbols.cpp)
  endif()
  # The budget scripts/stub-size.sh holds this module to, and the libraries
  # whose part of it (read from the link map) is counted apart.
  set(budget ${DEVADE_STUB_BUDGET_GLIBC})
  if(libc STREQUAL "musl")
    set(budget ${DEVADE_STUB_BUDGET_MUSL})
  endif()
  list(JOIN stub_CRYPTO_LIBS " " crypto_libs)
  file(GENERATE OUTPUT $<TARGET_FILE:${target}>.budget CONTENT
"# The size budget of ${target} (cmake/StaticStub.cmake), read by scripts/stub-size.sh
libc=${libc}
budget=${budget}
crypto_budget=${DEVADE_STUB_CRYPTO_BUDGET}
crypto_libs=${crypto_libs}
")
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
