# One folder is one library. Its CMakeLists.txt names only what the folder depends on:
#
#   tovak_library(DEPS base/os backend/pkg/db lib::re2 TEST_DEPS base/http/testing)
#
# The target is the folder's path with underscores (backend_pkg_db). It takes every .cc file of the
# folder and of those sub-folders that have no CMakeLists.txt of their own. Files named *_test.cc
# become the program build/<preset>/test/<target>_test, which also gets base/testing.

# Adds every folder below the given roots that has a CMakeLists.txt.
function(tovak_add_folders)
  foreach(root IN LISTS ARGN)
    if(root STREQUAL "frontend") # Not searched: node_modules is large.
      file(GLOB lists CONFIGURE_DEPENDS ${root}/CMakeLists.txt)
    else()
      file(GLOB_RECURSE lists CONFIGURE_DEPENDS ${root}/CMakeLists.txt)
    endif()
    foreach(list IN LISTS lists)
      cmake_path(GET list PARENT_PATH folder)
      add_subdirectory(${folder})
    endforeach()
  endforeach()
endfunction()

function(tovak_own_sources out)
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} *.cc)
  file(GLOB_RECURSE nested RELATIVE ${CMAKE_CURRENT_SOURCE_DIR} CMakeLists.txt)
  list(REMOVE_ITEM nested CMakeLists.txt)
  foreach(list IN LISTS nested)
    cmake_path(GET list PARENT_PATH folder)
    list(FILTER sources EXCLUDE REGEX "^${folder}/")
  endforeach()
  set(${out} ${sources} PARENT_SCOPE)
endfunction()

function(tovak_link target scope)
  list(TRANSFORM ARGN REPLACE "/" "_" OUTPUT_VARIABLE targets)
  target_link_libraries(${target} ${scope} ${targets})
endfunction()

# vozida idles in memory on every appliance, where the pages of code it has run count against it.
# With TOVAK_VOZIDA_FOR_SIZE its own folders are optimised for size, and so is a second build of
# each library of base/ and core/ that it uses (the target with "_lean" appended, built only when
# something links it). Function attributes do this rather than -Oz, which would change the
# predefined macros and so no longer fit the precompiled header.
if(TOVAK_VOZIDA_FOR_SIZE)
  set(TOVAK_SIZE_OPTIONS "SHELL:-mllvm -force-attribute=optsize"
                         "SHELL:-mllvm -force-attribute=minsize")
endif()

# Names the lean build of each library of base/ and core/ in the list `var`.
function(tovak_leaner var)
  list(TRANSFORM ${var} REPLACE "^((base|core)/.+)$" "\\1_lean")
  set(${var} ${${var}} PARENT_SCOPE)
endfunction()

# The library `target` from `sources`; `suffix` is "" or "_lean".
function(tovak_add_library target suffix folder sources deps)
  if(sources)
    add_library(${target}${suffix} STATIC ${sources})
    tovak_link(${target}${suffix} PUBLIC ${deps} lib::fmt)
    if(folder MATCHES "/testing$")
      target_precompile_headers(${target}${suffix} REUSE_FROM pch_test)
    else()
      target_precompile_headers(${target}${suffix} REUSE_FROM pch)
    endif()
  else()
    add_library(${target}${suffix} INTERFACE)
    tovak_link(${target}${suffix} INTERFACE ${deps} lib::fmt)
  endif()
endfunction()

# Sets TOVAK_TARGET to the library's name, for a folder that has more to say about it.
function(tovak_library)
  cmake_parse_arguments(arg "" "" "DEPS;TEST_DEPS" ${ARGN})
  file(RELATIVE_PATH folder ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(REPLACE "/" "_" target ${folder})
  set(TOVAK_TARGET ${target} PARENT_SCOPE)

  tovak_own_sources(sources)
  set(tests ${sources})
  list(FILTER tests INCLUDE REGEX "_test\\.cc$")
  list(FILTER sources EXCLUDE REGEX "(_test|^main)\\.cc$")

  set(lean_deps ${arg_DEPS})
  tovak_leaner(lean_deps)
  set(test_deps ${arg_TEST_DEPS} base/testing)
  if(TOVAK_VOZIDA_FOR_SIZE AND folder MATCHES "^vozida/")
    set(arg_DEPS ${lean_deps})
    tovak_leaner(test_deps)
  endif()
  tovak_add_library(${target} "" "${folder}" "${sources}" "${arg_DEPS}")
  if(TOVAK_VOZIDA_FOR_SIZE AND folder MATCHES "^vozida/" AND sources)
    target_compile_options(${target} PRIVATE ${TOVAK_SIZE_OPTIONS})
  elseif(TOVAK_VOZIDA_FOR_SIZE AND folder MATCHES "^(base|core)/")
    tovak_add_library(${target} _lean "${folder}" "${sources}" "${lean_deps}")
    if(sources)
      set_target_properties(${target}_lean PROPERTIES EXCLUDE_FROM_ALL ON)
      target_compile_options(${target}_lean PRIVATE ${TOVAK_SIZE_OPTIONS})
    endif()
  endif()

  if(tests)
    add_executable(${target}_test ${tests})
    tovak_link(${target}_test PRIVATE ${target} ${test_deps} GTest::gmock_main)
    target_precompile_headers(${target}_test REUSE_FROM pch_test)
    set_target_properties(${target}_test PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/test)
    add_test(NAME ${folder} COMMAND ${target}_test --gtest_brief=1
             WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    set_tests_properties(${folder} PROPERTIES TIMEOUT 600)
  endif()
endfunction()

# A program in build/<preset>/<dir> from one source file and the given folders.
function(tovak_executable name dir source)
  add_executable(${name} ${source})
  tovak_link(${name} PRIVATE ${ARGN} lib::fmt)
  target_precompile_headers(${name} REUSE_FROM pch)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/${dir})
endfunction()

# The folder's library, and the program build/<preset>/bin/<name> from its main.cc.
macro(tovak_program name)
  tovak_library(${ARGN})
  tovak_executable(${name} bin main.cc ${TOVAK_TARGET})
endmacro()
