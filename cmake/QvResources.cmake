# qv_resources(TARGET <t> RC <script.rc> [INCLUDE_DIRS <folder>...])
#
# Gives a program or shared library the resources of a resource script (string tables, dialog
# templates, typed binaries such as "PNG"): the resource compiler qvrc (platform/rc) turns the
# script into a generated source holding the bytes in the ELF section ".qvrsrc" and a table that
# registers itself with the platform when the module loads, so that FindResourceW, LoadStringW
# and their kin find them. Headers and files the script names are found beside it or in the
# include folders; a change to any of them recompiles the resources.
function(qv_resources)
  cmake_parse_arguments(ARG "" "TARGET;RC" "INCLUDE_DIRS" ${ARGN})
  if(NOT ARG_TARGET OR NOT TARGET ${ARG_TARGET})
    message(FATAL_ERROR "qv_resources: TARGET must name an existing target")
  endif()
  if(NOT ARG_RC)
    message(FATAL_ERROR "qv_resources: RC is required")
  endif()
  get_target_property(type ${ARG_TARGET} TYPE)
  if(NOT type STREQUAL "EXECUTABLE" AND NOT type STREQUAL "SHARED_LIBRARY" AND NOT type STREQUAL "MODULE_LIBRARY")
    message(FATAL_ERROR "qv_resources: ${ARG_TARGET} is neither a program nor a shared library")
  endif()
  get_filename_component(script ${ARG_RC} ABSOLUTE)
  get_filename_component(base ${ARG_RC} NAME_WE)
  set(includes "")
  foreach(folder IN LISTS ARG_INCLUDE_DIRS)
    get_filename_component(folder ${folder} ABSOLUTE)
    list(APPEND includes -I ${folder})
  endforeach()
  set(output ${CMAKE_CURRENT_BINARY_DIR}/${ARG_TARGET}_${base}_rc.cpp)
  add_custom_command(OUTPUT ${output}
    COMMAND qvrc ${includes} -o ${output} --depfile ${output}.d ${script}
    DEPENDS qvrc ${script}
    DEPFILE ${output}.d
    COMMENT "Compiling the resources of ${ARG_TARGET} (${base}.rc)"
    VERBATIM)
  target_sources(${ARG_TARGET} PRIVATE ${output})
endfunction()
