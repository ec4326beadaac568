# Shared compile settings for every target of the project.
set(QV_ROOT ${CMAKE_SOURCE_DIR})

add_library(qv_options INTERFACE)
target_compile_options(qv_options INTERFACE -Wall -Wextra)
if(QV_WERROR)
  target_compile_options(qv_options INTERFACE -Werror)
endif()
if(QV_SANITIZE)
  target_compile_options(qv_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer
                                              -fno-sanitize-recover=undefined)
  target_link_options(qv_options INTERFACE -fsanitize=address,undefined)
endif()
if(QV_TSAN)
  if(QV_SANITIZE)
    message(FATAL_ERROR "QV_TSAN and QV_SANITIZE exclude each other: use separate build folders")
  endif()
  target_compile_options(qv_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(qv_options INTERFACE -fsanitize=thread)
endif()
if(QV_FUZZ)
  # A fuzz build instruments all the code for libFuzzer's coverage and checks it with the address and
  # undefined-behaviour sanitizers, so the fuzzers are guided by the parsers' own branches and stop
  # at their first bad read or write.
  target_compile_options(qv_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined
                                              -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(qv_options INTERFACE -fsanitize=address,undefined)
endif()
target_include_directories(qv_options INTERFACE ${CMAKE_SOURCE_DIR})

# qv_library(NAME [SHARED] SOURCES ...): a library of the system linked with the common options.
function(qv_library name)
  cmake_parse_arguments(ARG "SHARED" "" "SOURCES;LIBS" ${ARGN})
  if(ARG_SHARED)
    add_library(${name} SHARED ${ARG_SOURCES})
  else()
    add_library(${name} STATIC ${ARG_SOURCES})
  endif()
  target_link_libraries(${name} PUBLIC qv_options ${ARG_LIBS})
  if(QV_SYSTEM_PCH)
    target_precompile_headers(${name} REUSE_FROM qv_system_pch)
  endif()
endfunction()

# The test programs' own sources compile without optimisation, whatever the build type: GoogleTest's
# macros make large functions that take the optimiser three times as long as the rest of the
# program, and the code under test keeps the build type's level. (The precompiled GoogleTest
# headers are made with the same level, or they would not be used.)
set(QV_TEST_SOURCE_OPTIONS -O0)

# A test program's sources compile as one translation unit per batch: each of them spends more time
# in the headers they share (GoogleTest, the standard library, the platform) than in its own code.
# A source that includes the host's socket headers stays on its own, since they declare what the
# platform's WinSock declares differently; a program whose sources cannot share a unit says
# NO_UNITY.
set(QV_TEST_UNITY_BATCH 8)
set(QV_HOST_SOCKET_INCLUDE "#include <(sys/socket|sys/un|netinet/[a-z]+|arpa/inet|netdb)\\.h>")

# qv_test(NAME SOURCES ... LIBS ... [NO_UNITY] [TIMEOUT s] [COST s]): a GoogleTest program
# registered with CTest. COST is the program's usual run time in seconds, for a program that runs
# long: a parallel pass starts it first instead of waiting on it at the end.
function(qv_test name)
  cmake_parse_arguments(ARG "NO_UNITY" "TIMEOUT;COST" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE qv_options qv_testsupport ${ARG_LIBS} GTest::gtest GTest::gmock)
  target_compile_options(${name} PRIVATE ${QV_TEST_SOURCE_OPTIONS})
  if(NOT ARG_NO_UNITY)
    set_target_properties(${name} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${QV_TEST_UNITY_BATCH})
  endif()
  # A source that includes the host's socket headers is compiled on its own and without the
  # precompiled headers: the platform's <windows.h> declares what they declare differently.
  foreach(source IN LISTS ARG_SOURCES)
    get_filename_component(path ${source} ABSOLUTE)
    if(path MATCHES "\\.(c|cc|cpp)$" AND EXISTS ${path})
      file(STRINGS ${path} hostSockets REGEX "${QV_HOST_SOCKET_INCLUDE}")
      if(hostSockets)
        set_source_files_properties(${source} TARGET_DIRECTORY ${name} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                                    SKIP_PRECOMPILE_HEADERS ON)
      endif()
    endif()
  endforeach()
  if(QV_TEST_PCH)
    target_precompile_headers(${name} REUSE_FROM qv_test_pch)
  endif()
  if(NOT ARG_TIMEOUT)
    set(ARG_TIMEOUT 300)
  endif()
  # Each program runs with a temporary folder of its own and fails when it leaves a platform root
  # there (tests/support/own-tmpdir).
  add_test(NAME ${name} COMMAND bash ${CMAKE_SOURCE_DIR}/tests/support/own-tmpdir $<TARGET_FILE:${name}>)
  set_tests_properties(${name} PROPERTIES TIMEOUT ${ARG_TIMEOUT})
  if(ARG_LABELS)
    set_tests_properties(${name} PROPERTIES LABELS "${ARG_LABELS}")
  endif()
  if(ARG_COST)
    set_tests_properties(${name} PROPERTIES COST ${ARG_COST})
  endif()
endfunction()

# qv_benchmark(NAME SOURCES ... LIBS ...): a Google Benchmark program; built, never run as a test.
function(qv_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;LIBS" ${ARGN})
  if(QV_BENCHMARKS)
    add_executable(${name} ${ARG_SOURCES})
    target_link_libraries(${name} PRIVATE qv_options ${ARG_LIBS} benchmark::benchmark)
  endif()
endfunction()

# What nearly every source of the system includes: the platform's <windows.h> and the standard
# library's common headers, precompiled once and reused by every library of the system.
option(QV_SYSTEM_PCH "Precompile the system's common headers once for every library" ON)
if(QV_SYSTEM_PCH)
  file(WRITE ${CMAKE_BINARY_DIR}/qv_system_pch.cpp "// The precompiled header's own unit.\n")
  add_library(qv_system_pch STATIC ${CMAKE_BINARY_DIR}/qv_system_pch.cpp)
  target_link_libraries(qv_system_pch PRIVATE qv_options)
  target_include_directories(qv_system_pch PRIVATE ${CMAKE_SOURCE_DIR}/platform/include)
  target_precompile_headers(qv_system_pch PRIVATE <windows.h> <string> <vector> <memory> <map> <mutex>
                            <atomic> <functional> <algorithm>)
endif()
