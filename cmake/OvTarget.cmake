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

# ov_add_test(name SOURCES ... [LIBS ...] [LABELS ...] [NETNS] [CONCURRENCY])
# One GoogleTest program, one ctest entry. NETNS runs it inside a private
# network namespace (tests/netns_run); CONCURRENCY adds it to the TSan stage.
function(ov_add_test name)
  cmake_parse_arguments(T "NETNS;CONCURRENCY" "" "SOURCES;LIBS;LABELS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  ov_warnings(${name})
  # Helpers one suite shares with another are included as "dir/file.hpp".
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_link_libraries(${name} PRIVATE GTest::gtest_main GTest::gmock ${T_LIBS})
  set(cmd $<TARGET_FILE:${name}>)
  if(T_NETNS)
    set(cmd ${PROJECT_SOURCE_DIR}/tests/netns_run ${cmd})
  endif()
  add_test(NAME ${name} COMMAND ${cmd})
  set(labels ${T_LABELS})
  if(T_CONCURRENCY)
    list(APPEND labels concurrency)
    add_dependencies(ov_concurrency_targets ${name})
  endif()
  if(labels)
    set_tests_properties(${name} PROPERTIES LABELS "${labels}")
  endif()
endfunction()
