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

# No installed program or library links test code. The installation is built without the tests
# (scripts/run: QV_TESTS=OFF), where no test target exists, so a program that links one builds
# beside the tests and breaks there. At the end of the configure, the link dependencies of every
# installed target are followed (LINK_LIBRARIES and INTERFACE_LINK_LIBRARIES, through every target
# they name); a target defined under tests/ or GoogleTest's is test code, and the configure fails,
# naming each way from an installed target to it.
function(qv_check_installed_links)
  get_property(installed GLOBAL PROPERTY QV_INSTALLED_TARGETS)
  set(found "")
  foreach(top IN LISTS installed)
    set(queue ${top})
    set(seen ${top})
    string(MAKE_C_IDENTIFIER "${top}" key)
    set(path_${key} ${top})
    while(queue)
      list(POP_FRONT queue current)
      string(MAKE_C_IDENTIFIER "${current}" key)
      set(via "${path_${key}}")
      set(links "")
      foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES)
        get_target_property(named ${current} ${property})
        if(named)
          list(APPEND links ${named})
        endif()
      endforeach()
      foreach(link IN LISTS links)
        # A private dependency of a static library is named as $<LINK_ONLY:...>; names given from
        # another folder come between ::@(...) and ::@ markers.
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" link "${link}")
        if(link MATCHES "^::@" OR link IN_LIST seen)
          continue()
        endif()
        list(APPEND seen ${link})
        set(test FALSE)
        if(link MATCHES "^(GTest::|gtest|gmock)")
          set(test TRUE)
        elseif(TARGET ${link})
          get_target_property(aliased ${link} ALIASED_TARGET)
          if(aliased)
            set(link ${aliased})
          endif()
          get_target_property(folder ${link} SOURCE_DIR)
          cmake_path(IS_PREFIX CMAKE_SOURCE_DIR "${folder}" NORMALIZE under)
          if(under)
            file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${folder})
            if(folder MATCHES "^tests(/|$)")
              set(test TRUE)
            endif()
          endif()
          if(NOT test)
            string(MAKE_C_IDENTIFIER "${link}" key)
            set(path_${key} "${via} -> ${link}")
            list(APPEND queue ${link})
          endif()
        endif()
        if(test)
          string(APPEND found "\n  ${via} -> ${link}")
        endif()
      endforeach()
    endwhile()
  endforeach()
  if(found)
    message(FATAL_ERROR "installed targets link test code, which the build without the tests does not have:${found}")
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL qv_check_installed_links)
