# Modules for other processors, so that devade-pack makes self-extractors for
# machines other than the one it runs on.  -DDEVADE_CROSS_STUBS=aarch64 (a
# list) builds the module once for each processor named, with the toolchain
# file cmake/toolchain-PROCESSOR.cmake, as a build of its own below
# stubs/PROCESSOR; the result is put beside devade-pack as devade-PROCESSOR
# and installed as ${libexecdir}/devade/devade-PROCESSOR.  In both places
# `devade-pack --arch=PROCESSOR` finds it.
set(DEVADE_CROSS_STUBS "" CACHE STRING "Processors to build the module for as well (for example aarch64)")

include(ExternalProject)
foreach(arch IN LISTS DEVADE_CROSS_STUBS)
  set(toolchain ${CMAKE_CURRENT_LIST_DIR}/toolchain-${arch}.cmake)
  if(NOT EXISTS ${toolchain})
    message(FATAL_ERROR "DEVADE_CROSS_STUBS: no toolchain file for ${arch} (${toolchain})")
  endif()
  # A Makefile build hands its job slots on to the inner make.
  if(CMAKE_GENERATOR MATCHES "Makefiles")
    set(build_command $(MAKE) devade)
  else()
    set(build_command ${CMAKE_COMMAND} --build . --target devade)
  endif()
  ExternalProject_Add(devade_stub_${arch}
    SOURCE_DIR ${PROJECT_SOURCE_DIR}
    BINARY_DIR ${PROJECT_BINARY_DIR}/stubs/${arch}
    CMAKE_ARGS -DCMAKE_TOOLCHAIN_FILE=${toolchain} -DCMAKE_BUILD_TYPE=${CMAKE_BUILD_TYPE}
               -DDEVADE_TESTS=OFF -DDEVADE_SANITIZE=OFF -DDEVADE_FUZZ=OFF -DDEVADE_BENCH=OFF
               -DDEVADE_STATIC_STUB=ON -DDEVADE_WERROR=${DEVADE_WERROR} -DDEVADE_STUB_LIBC=${DEVADE_STUB_LIBC}
    BUILD_COMMAND ${build_command}
    # The module, and beside it its size budget and link map for scripts/stub-size.sh.
    INSTALL_COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/devade ${PROJECT_BINARY_DIR}/devade-${arch}
            COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/devade.budget ${PROJECT_BINARY_DIR}/devade-${arch}.budget
            COMMAND ${CMAKE_COMMAND} -E copy <BINARY_DIR>/devade.map ${PROJECT_BINARY_DIR}/devade-${arch}.map
    BUILD_ALWAYS ON
    BUILD_BYPRODUCTS ${PROJECT_BINARY_DIR}/devade-${arch}
    STEP_TARGETS build)
  install(PROGRAMS ${PROJECT_BINARY_DIR}/devade-${arch} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/devade)
endforeach()
