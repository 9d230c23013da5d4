# ov_client serve over a thousand simulated devices: from a link change in
# the simulator to its event on the server's event stream, and the device
# list against the same bytes served by a bare cpp-httplib server. The fleet
# runs in the benchmark itself, which re-runs itself in a private network
# namespace.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
add_executable(serve_bench ${CMAKE_CURRENT_LIST_DIR}/serve_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_namespace.cpp)
ov_warnings(serve_bench)
target_compile_definitions(serve_bench PRIVATE
  OV_NETNS_RUN="${PROJECT_SOURCE_DIR}/tests/netns_run"
  OV_CLIENT_PATH="$<TARGET_FILE:ov_client>")
target_link_libraries(serve_bench PRIVATE ov_device_sim_lib ov_fmt nlohmann_json::nlohmann_json
  PkgConfig::HTTPLIB Threads::Threads)
add_dependencies(serve_bench ov_client ov_client_serve)
