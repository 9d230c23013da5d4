# Request round trips and firmware throughput of the device client against
# the simulator, each beside a bare TCP baseline measured in the same run.
add_executable(exchange_bench ${CMAKE_CURRENT_LIST_DIR}/exchange_bench.cpp)
ov_warnings(exchange_bench)
target_link_libraries(exchange_bench PRIVATE ov_sdk_client ov_device_sim_lib Threads::Threads)
