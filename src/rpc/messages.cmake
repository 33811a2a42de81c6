# tovo_generate_messages(<target> <definition file> [INCLUDE_PREFIX <prefix>])
#
# Generates the message classes of a definition file (format: the top of msggen.py) into the
# build tree and adds them to <target>, an existing library target. The generated header is
# included as "<prefix>/<stem>.h", <stem> being the definition file's name without extension;
# the prefix defaults to the name of the calling folder (src/protocol -> "protocol"). The
# generated directory becomes a PUBLIC include directory of <target>.
#
#   tovo_generate_messages(tovo_protocol ${CMAKE_CURRENT_SOURCE_DIR}/clients.msg)
#   -> #include "protocol/clients.h"
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(TOVO_MSGGEN ${CMAKE_CURRENT_LIST_DIR}/msggen.py CACHE INTERNAL "message class generator")
# The imported Python3 target is visible in this folder only; other folders use the path.
set(TOVO_PYTHON ${Python3_EXECUTABLE} CACHE INTERNAL "python for the message class generator")

function(tovo_generate_messages target definition)
  cmake_parse_arguments(ARG "" "INCLUDE_PREFIX" "" ${ARGN})
  if(NOT IS_ABSOLUTE ${definition})
    set(definition ${CMAKE_CURRENT_SOURCE_DIR}/${definition})
  endif()
  if(ARG_INCLUDE_PREFIX)
    set(prefix ${ARG_INCLUDE_PREFIX})
  else()
    get_filename_component(prefix ${CMAKE_CURRENT_SOURCE_DIR} NAME)
  endif()
  get_filename_component(stem ${definition} NAME_WE)
  set(outdir ${CMAKE_BINARY_DIR}/generated)
  set(header ${outdir}/${prefix}/${stem}.h)
  set(source ${outdir}/${prefix}/${stem}.cpp)
  add_custom_command(
    OUTPUT ${header} ${source}
    COMMAND ${TOVO_PYTHON} ${TOVO_MSGGEN} ${definition} ${outdir} ${prefix}
    DEPENDS ${definition} ${TOVO_MSGGEN}
    COMMENT "Generating message classes ${prefix}/${stem} from ${stem}"
    VERBATIM)
  target_sources(${target} PRIVATE ${header} ${source})
  target_include_directories(${target} PUBLIC ${outdir})
endfunction()
