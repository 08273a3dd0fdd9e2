# Compiler settings, the compiler cache and the precompiled header.

set(CMAKE_CXX_STANDARD 23)
set(CMAKE_CXX_STANDARD_REQUIRED ON)
set(CMAKE_CXX_EXTENSIONS ON) # TRY is a statement expression.
set(CMAKE_EXPORT_COMPILE_COMMANDS ON)

add_compile_options(-Wall -Wextra -Werror -Wimplicit-fallthrough -Wnon-virtual-dtor
                    -Wno-missing-designated-field-initializers -pthread)
add_link_options(-fuse-ld=mold -Wl,--as-needed -pthread)
include_directories(${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR}/generated)
option(TOVAK_VOZIDA_FOR_SIZE "Optimise vozida and what it links for size (cmake/tovak.cmake)" OFF)
add_compile_definitions(FMT_SHARED JSON_USE_IMPLICIT_CONVERSIONS=0 GTEST_HAS_PTHREAD=1)

# Builds the header cmake/<name>.h once, for other targets to reuse.
#
# A precompiled header records its own path, so it differs in every checkout and would make every
# cache look-up miss. ccache is therefore given a checksum of what goes into it instead.
function(tovak_precompile name)
  set(header ${PROJECT_SOURCE_DIR}/cmake/${name}.h)
  file(CONFIGURE OUTPUT ${name}.cc CONTENT "")
  add_library(${name} OBJECT ${PROJECT_BINARY_DIR}/${name}.cc)
  file(STRINGS ${header} includes REGEX "^#include <")
  list(TRANSFORM includes REPLACE "^#include " "")
  target_precompile_headers(${name} PRIVATE ${includes})

  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${header})
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -std=gnu++2b -E -P -x c++ ${header}
                  OUTPUT_VARIABLE text COMMAND_ERROR_IS_FATAL ANY)
  string(SHA256 sum "${text}")
  file(CONFIGURE OUTPUT CMakeFiles/${name}.dir/cmake_pch.hxx.pch.sum CONTENT "${sum}\n")
endfunction()

# CMake would also name the header's source, by a path that ccache leaves absolute.
set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -Xclang -include-pch -Xclang <PCH_FILE>)

tovak_precompile(pch)
tovak_precompile(pch_test)

find_program(CCACHE ccache)
if(CCACHE)
  set(CMAKE_CXX_COMPILER_LAUNCHER
      env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 CCACHE_PCH_EXTSUM=1 CCACHE_DEPEND=1
      CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime ${CCACHE})
endif()
