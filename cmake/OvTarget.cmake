# Project-wide settings applied to every target we write.

if(OV_SANITIZE)
  add_compile_options(-fsanitize=${OV_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=all)
  add_link_options(-fsanitize=${OV_SANITIZE})
endif()

# Our own code builds warning-free; third-party headers come in as system
# includes and are not held to it. Warnings stop the build only with
# OV_WERROR, as in CI.
function(ov_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra $<$<BOOL:${OV_WERROR}>:-Werror>)
endfunction()

# Built by the ThreadSanitizer stage of scripts/test: every test registered
# with CONCURRENCY joins it.
add_custom_target(ov_concurrency_targets)

# GoogleTest and the standard headers most suites include take seconds to
# parse; every suite reuses one precompiled header of them, built once per
# build tree. Built like a suite, a program with the same flags (-fPIE, not a
# library's -fPIC), which the compiler requires of a precompiled header it
# uses.
function(ov_test_precompiled_header target)
  if(NOT TARGET ov_test_pch)
    set(anchor ${CMAKE_BINARY_DIR}/ov_test_pch.cpp)
    file(CONFIGURE OUTPUT ${anchor}
      CONTENT "// The precompiled header's own program.\nint main() { return 0; }\n")
    add_executable(ov_test_pch ${anchor})
    ov_warnings(ov_test_pch)
    target_link_libraries(ov_test_pch PRIVATE GTest::gtest GTest::gmock ov_fmt)
    target_precompile_headers(ov_test_pch PRIVATE
      <gtest/gtest.h> <fmt/format.h>
      <algorithm> <array> <chrono> <cstdint> <cstring> <filesystem> <fstream>
      <functional> <memory> <optional> <string> <string_view> <thread> <vector>)
  endif()
  target_precompile_headers(${target} REUSE_FROM ov_test_pch)
  # A header the compiler cannot use would silently cost its parse again in
  # every file; with warnings as errors this stops the build instead.
  target_compile_options(${target} PRIVATE -Winvalid-pch)
endfunction()

# ov_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [NETNS] [CONCURRENCY]
#             [SHARDS n])
# One GoogleTest program, one ctest entry. NETNS runs it inside a private
# network namespace (tests/netns_run); CONCURRENCY adds it to the TSan stage.
# SHARDS n makes n entries, name_0 ... name_<n-1>, each running every n-th
# test through GoogleTest's own sharding: a long suite that mostly waits on
# programs and timeouts then runs beside itself instead of alone at the end.
function(ov_add_test name)
  cmake_parse_arguments(T "NETNS;CONCURRENCY" "SHARDS" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ov_warnings(${name})
  ov_test_precompiled_header(${name})
  # Helpers one suite shares with another are included as "dir/file.hpp".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  set(cmd $<TARGET_FILE:${name}>)
  if(T_NETNS)
    set(cmd ${PROJECT_SOURCE_DIR}/tests/netns_run ${cmd})
  endif()
  set(labels ${T_LABELS})
  if(T_CONCURRENCY)
    list(APPEND labels concurrency)
    add_dependencies(ov_concurrency_targets ${name})
  endif()
  if(NOT T_SHARDS)
    add_test(NAME ${name} COMMAND ${cmd})
    if(labels)
      set_tests_properties(${name} PROPERTIES LABELS "${labels}")
    endif()
    return()
  endif()
  math(EXPR last "${T_SHARDS} - 1")
  foreach(shard RANGE ${last})
    add_test(NAME ${name}_${shard} COMMAND ${cmd})
    set_tests_properties(${name}_${shard} PROPERTIES
      ENVIRONMENT "GTEST_TOTAL_SHARDS=${T_SHARDS};GTEST_SHARD_INDEX=${shard}")
    if(labels)
      set_tests_properties(${name}_${shard} PROPERTIES LABELS "${labels}")
    endif()
  endforeach()
endfunction()
