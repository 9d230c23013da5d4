# Watching a thousand simulated devices with whole ov_client watch processes,
# beside a bare epoll poller sending the same frames. The fleets run in the
# benchmark itself; it re-runs itself in a private network namespace all the
# same.
add_executable(watch_bench ${CMAKE_CURRENT_LIST_DIR}/watch_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_namespace.cpp)
ov_warnings(watch_bench)
add_executable(watch_bare_client ${CMAKE_CURRENT_LIST_DIR}/watch_bare_client.cpp)
ov_warnings(watch_bare_client)
target_compile_definitions(watch_bench PRIVATE
  OV_NETNS_RUN="${PROJECT_SOURCE_DIR}/tests/netns_run"
  OV_CLIENT_PATH="$<TARGET_FILE:ov_client>"
  OV_WATCH_BARE_CLIENT_PATH="$<TARGET_FILE:watch_bare_client>")
target_link_libraries(watch_bench PRIVATE ov_device_sim_lib ov_fmt nlohmann_json::nlohmann_json Threads::Threads)
add_dependencies(watch_bench ov_client watch_bare_client)
