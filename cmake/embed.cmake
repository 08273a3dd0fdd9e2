# Compiles a folder into the current library (see base/os/embed.h). After tovak_library():
#
#   tovak_embed(tovak::keymaps::Files DIR data)
#   tovak_embed(tovak::frontend::Files DIR ${CMAKE_CURRENT_BINARY_DIR}/dist DEPENDS ${stamp})
#
# A folder that the build generates names, in DEPENDS, an output of the command that generates it.
# TARGET puts the files into another target than the library.

if(NOT CMAKE_SCRIPT_MODE_FILE)
  function(tovak_embed function)
    cmake_parse_arguments(arg "" "DIR;TARGET" "DEPENDS" ${ARGN})
    cmake_path(ABSOLUTE_PATH arg_DIR)
    if(NOT arg_TARGET)
      set(arg_TARGET ${TOVAK_TARGET})
    endif()
    string(MAKE_C_IDENTIFIER ${function} name)
    set(source ${CMAKE_CURRENT_BINARY_DIR}/${name}.cc)
    if(NOT arg_DEPENDS)
      # The list is a dependency of its own, so that removing a file counts as a change.
      file(GLOB_RECURSE files CONFIGURE_DEPENDS ${arg_DIR}/*)
      file(CONFIGURE OUTPUT ${name}.list CONTENT "${files}")
      set(arg_DEPENDS ${files} ${CMAKE_CURRENT_BINARY_DIR}/${name}.list)
    endif()
    add_custom_command(
      OUTPUT ${source}
      COMMAND ${CMAKE_COMMAND} -DFUNCTION=${function} -DDIR=${arg_DIR} -DOUTPUT=${source}
              -P ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      DEPENDS ${arg_DEPENDS} ${CMAKE_CURRENT_FUNCTION_LIST_FILE}
      VERBATIM)

    # A library of its own, because a folder with nothing but a header cannot take sources.
    add_library(${name} STATIC ${source})
    get_target_property(type ${arg_TARGET} TYPE)
    if(type STREQUAL "INTERFACE_LIBRARY")
      target_link_libraries(${arg_TARGET} INTERFACE ${name})
    else()
      target_link_libraries(${arg_TARGET} PUBLIC ${name})
    endif()
  endfunction()
  return()
endif()

# Run as a script, this writes the source. The assembler reads the files, which takes no time
# whatever their size; their digests are there to tell the compiler cache when they change.
string(MAKE_C_IDENTIFIER ${FUNCTION} prefix)
string(REGEX MATCH "^(.*)::([^:]+)$" matched ${FUNCTION})
set(namespace ${CMAKE_MATCH_1})
set(name ${CMAKE_MATCH_2})

file(GLOB_RECURSE files RELATIVE ${DIR} ${DIR}/*)
list(SORT files)
set(count 0)
foreach(path IN LISTS files)
  file(SIZE ${DIR}/${path} size)
  file(SHA256 ${DIR}/${path} digest)
  set(symbol ${prefix}_${count})
  string(APPEND contents
         "asm(R\"(.pushsection .rodata\n${symbol}: .incbin \"${DIR}/${path}\" /* ${digest} */\n"
         ".byte 0\n.popsection)\");\n"
         "extern \"C\" [[gnu::visibility(\"hidden\")]] const char ${symbol}[];\n")
  string(APPEND rows "      {\"${path}\", {${symbol}, ${size}}},\n")
  math(EXPR count "${count} + 1")
endforeach()

file(WRITE ${OUTPUT} "#include <array>

#include \"base/os/embed.h\"

${contents}
namespace ${namespace} {
::tovak::os::EmbeddedFiles ${name}() {
  static const std::array<::tovak::os::EmbeddedFile, ${count}> kFiles = {{
${rows}  }};
  return {kFiles.data(), kFiles.size()};
}
}
")
