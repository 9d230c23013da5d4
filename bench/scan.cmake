# Scan benchmark: simulated fleets announced by mDNS and scanned in the same
# process. It re-runs itself through tests/netns_run, never on the host's network.
add_executable(scan_bench ${CMAKE_CURRENT_LIST_DIR}/scan_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_namespace.cpp)
ov_warnings(scan_bench)
target_compile_definitions(scan_bench PRIVATE OV_NETNS_RUN="${PROJECT_SOURCE_DIR}/tests/netns_run")
target_link_libraries(scan_bench PRIVATE ov_sdk_client ov_device_sim_lib ov_fmt Threads::Threads)
