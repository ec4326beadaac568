# Where the programs a person installs and what they run go: the commands, the emulator and the
# spooler host in bin/; the deliverable libraries and programs, the platform's libraries, the hosts
# the platform starts and the outside components' stand-ins in lib/<project>/; the emulator's
# profiles in share/<project>/ (GNUInstallDirs). The build tree is laid out the same way, so that
# a program finds what it needs relative to its own executable wherever it runs from: the build
# tree, an installation or a moved copy of one.
include(GNUInstallDirs)
string(TOLOWER "${PROJECT_NAME}" QV_INSTALL_NAME)
set(QV_PRIVATE_DIR "${CMAKE_INSTALL_LIBDIR}/${QV_INSTALL_NAME}")
set(QV_DATA_DIR "${CMAKE_INSTALL_DATADIR}/${QV_INSTALL_NAME}")
foreach(dir CMAKE_INSTALL_BINDIR CMAKE_INSTALL_LIBDIR CMAKE_INSTALL_DATADIR)
  if(IS_ABSOLUTE "${${dir}}")
    message(FATAL_ERROR "${dir} must be relative to the prefix: the programs find their files relative to themselves")
  endif()
endforeach()
# The private and data folders as seen from bin/ ("../lib/quorvelhost" and "../share/quorvelhost").
file(RELATIVE_PATH QV_BIN_TO_PRIVATE "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${QV_PRIVATE_DIR}")
file(RELATIVE_PATH QV_BIN_TO_DATA "/prefix/${CMAKE_INSTALL_BINDIR}" "/prefix/${QV_DATA_DIR}")

# The targets installed are listed in the global property QV_INSTALLED_TARGETS.
# qv_install_program(TARGET...): a program a person runs, in bin/.
function(qv_install_program)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${CMAKE_INSTALL_BINDIR}
                          INSTALL_RPATH "$ORIGIN/${QV_BIN_TO_PRIVATE}")
    install(TARGETS ${target} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    set_property(GLOBAL APPEND PROPERTY QV_INSTALLED_TARGETS ${target})
  endforeach()
endfunction()

# qv_install_private(TARGET...): a library or program that the programs load or start, in
# lib/<project>/.
function(qv_install_private)
  foreach(target ${ARGN})
    set_target_properties(${target} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${QV_PRIVATE_DIR}
                          LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${QV_PRIVATE_DIR} INSTALL_RPATH "$ORIGIN")
    install(TARGETS ${target} RUNTIME DESTINATION ${QV_PRIVATE_DIR} LIBRARY DESTINATION ${QV_PRIVATE_DIR})
    set_property(GLOBAL APPEND PROPERTY QV_INSTALLED_TARGETS ${target})
  endforeach()
endfunction()
