# Fleet operations through whole ov_client processes against the simulator
# (devices reached by --address; run in a private network namespace all the
# same).
add_executable(fleet_bench ${CMAKE_CURRENT_LIST_DIR}/fleet_bench.cpp
  ${CMAKE_CURRENT_LIST_DIR}/fleet_thousand.cpp
  ${CMAKE_CURRENT_LIST_DIR}/private_namespace.cpp)
ov_warnings(fleet_bench)
target_compile_definitions(fleet_bench PRIVATE
  OV_NETNS_RUN="${PROJECT_SOURCE_DIR}/tests/netns_run"
  OV_CLIENT_PATH="$<TARGET_FILE:ov_client>"
  OV_DEVICE_SIM_PATH="$<TARGET_FILE:ov_device_sim>")
target_link_libraries(fleet_bench PRIVATE ov_fmt)
add_dependencies(fleet_bench ov_client ov_device_sim)
add_executable(fleet_bare_client ${CMAKE_CURRENT_LIST_DIR}/fleet_bare_client.cpp)
ov_warnings(fleet_bare_client)
target_compile_definitions(fleet_bench PRIVATE OV_BARE_CLIENT_PATH="$<TARGET_FILE:fleet_bare_client>")
add_dependencies(fleet_bench fleet_bare_client)
