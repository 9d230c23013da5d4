# Start-up time and peak memory of whole ov_client processes, beside a
# trivial C++ program linked like ov_client (the shared C++ runtime) and a
# trivial C program, started the same way in the same run. It runs a scan, so
# it re-runs itself through tests/netns_run, never on the host's network.
add_executable(ov_bench_trivial ${CMAKE_CURRENT_LIST_DIR}/trivial.c)
ov_warnings(ov_bench_trivial)
add_executable(ov_bench_trivial_cpp ${CMAKE_CURRENT_LIST_DIR}/trivial.cpp)
ov_warnings(ov_bench_trivial_cpp)

add_executable(startup_bench ${CMAKE_CURRENT_LIST_DIR}/startup_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_namespace.cpp)
ov_warnings(startup_bench)
target_compile_definitions(startup_bench PRIVATE
  OV_NETNS_RUN="${PROJECT_SOURCE_DIR}/tests/netns_run"
  OV_CLIENT_PATH="$<TARGET_FILE:ov_client>"
  OV_TRIVIAL_PATH="$<TARGET_FILE:ov_bench_trivial>"
  OV_TRIVIAL_CPP_PATH="$<TARGET_FILE:ov_bench_trivial_cpp>")
target_link_libraries(startup_bench PRIVATE ov_fmt)
add_dependencies(startup_bench ov_client ov_bench_trivial ov_bench_trivial_cpp)
